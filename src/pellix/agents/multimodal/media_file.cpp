/*
 * Loads an image or audio file into an input record whose format comes from the file's name, not
 * from its bytes. Both from_file functions run the same template and differ only in the record
 * type, the word used in messages and the parser for the extension. The template settles the
 * format first and reads the file second, and a failure in either returns before a record is
 * built.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/utf8.hpp"
#include "pellix/agents/multimodal/media_input.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

// The text after the last dot of the final path component, when there is one.
std::optional<std::string_view> extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in a slash leaves an empty name. ".." needs its own test, since its last dot is
  // at index 1 and would pass the leading-dot test below.
  if (file.empty() || file == "..") return std::nullopt;
  const auto dot = file.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", while "photo." gives an empty extension, which is still returned and
  // left to the format parser to judge.
  const std::string_view extension = file.substr(dot + 1);
  if (!core::utf8::is_valid(extension)) return std::nullopt;
  return extension;
}

Result<std::vector<std::uint8_t>, llm::AgentError> read_whole(const std::string& path, std::string_view media) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return unexpected(llm::AgentError::configuration("failed to read " + std::string(media) + " file " + path + ": " +
                                                     std::strerror(errno)));
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return unexpected(llm::AgentError::configuration("failed to read " + std::string(media) + " file " + path + ": " +
                                                     std::strerror(errno)));
  }
  return bytes;
}

template <class Input, class Parse>
Result<Input, llm::AgentError> input_from_file(const std::string& path, std::string_view media, Parse parse_format) {
  const auto extension = extension_of(path);
  if (!extension) {
    return unexpected(llm::AgentError::configuration("cannot determine " + std::string(media) +
                                                     " format: file has no extension: " + path));
  }
  // Parsing before reading means an unsupported extension is reported without opening the file,
  // even when the file does not exist.
  auto format = parse_format(*extension);
  if (!format) return unexpected(std::move(format.error()));
  auto bytes = read_whole(path, media);
  if (!bytes) return unexpected(std::move(bytes.error()));
  // Value-initialising leaves the optional description or language empty.
  Input input{};
  input.data = std::move(*bytes);
  input.format = *format;
  return input;
}

}  // namespace

Result<ImageInput, llm::AgentError> ImageInput::from_file(const std::string& path) {
  return input_from_file<ImageInput>(path, "image", image_format_from_str);
}

Result<AudioInput, llm::AgentError> AudioInput::from_file(const std::string& path) {
  return input_from_file<AudioInput>(path, "audio", audio_format_from_str);
}

}  // namespace verided::pellix::agents::multimodal

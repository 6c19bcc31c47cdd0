#include "pellix/agents/multimodal/media_format.hpp"

#include <array>
#include <string>

#include "core/case_mapping.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

template <class Format>
struct FormatRow {
  Format format;
  std::string_view name;
  std::string_view mime_type;
};

constexpr std::array<FormatRow<ImageFormat>, 4> kImageFormats = {{
    {ImageFormat::Png, "png", "image/png"},
    {ImageFormat::Jpeg, "jpeg", "image/jpeg"},
    {ImageFormat::Gif, "gif", "image/gif"},
    {ImageFormat::Webp, "webp", "image/webp"},
}};

constexpr std::array<FormatRow<AudioFormat>, 5> kAudioFormats = {{
    {AudioFormat::Mp3, "mp3", "audio/mpeg"},
    {AudioFormat::Wav, "wav", "audio/wav"},
    {AudioFormat::Ogg, "ogg", "audio/ogg"},
    {AudioFormat::Flac, "flac", "audio/flac"},
    {AudioFormat::M4a, "m4a", "audio/mp4"},
}};

template <class Format, std::size_t N>
const FormatRow<Format>& row_of(const std::array<FormatRow<Format>, N>& rows, Format format) {
  return rows[static_cast<std::size_t>(format)];
}

template <class Format, std::size_t N>
Result<Format, llm::AgentError> format_named(const std::array<FormatRow<Format>, N>& rows, std::string_view lowered,
                                             std::string_view kind) {
  for (const auto& row : rows) {
    if (row.name == lowered) return row.format;
  }
  return unexpected(llm::AgentError::configuration("unsupported " + std::string(kind) + " format: " + std::string(lowered)));
}

}  // namespace

std::string_view name(ImageFormat format) { return row_of(kImageFormats, format).name; }
std::string_view name(AudioFormat format) { return row_of(kAudioFormats, format).name; }
std::string_view mime_type(ImageFormat format) { return row_of(kImageFormats, format).mime_type; }
std::string_view mime_type(AudioFormat format) { return row_of(kAudioFormats, format).mime_type; }

Result<ImageFormat, llm::AgentError> image_format_from_str(std::string_view text) {
  const std::string lowered = core::case_mapping::lower_case(text);
  if (lowered == "jpg") return ImageFormat::Jpeg;
  return format_named(kImageFormats, lowered, "image");
}

Result<AudioFormat, llm::AgentError> audio_format_from_str(std::string_view text) {
  return format_named(kAudioFormats, core::case_mapping::lower_case(text), "audio");
}

}  // namespace verided::pellix::agents::multimodal

/*
 * Translates between the format enums and their text forms in both directions. Going out, name and
 * mime_type use the enum value as an index into a table of rows. Coming in, the two from_str
 * functions share format_named, which finds the text's position in a list of accepted names and
 * takes the format at the same position in a parallel array. The tables are compile-time
 * constants, so calls share no changing state.
 */
#include "pellix/agents/multimodal/media_format.hpp"

#include <array>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/case_mapping.hpp"
#include "core/setting_words.hpp"

namespace verided::pellix::agents::multimodal {

namespace {

template <class Format>
struct FormatRow {
  Format format;
  std::string_view name;
  std::string_view mime_type;
};

// Rows stand in the order the enum declares its values, because row_of finds them by position: Gif
// has the value 2 and so takes the third row.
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

// There is no range check, so format must be one of the declared enumerators.
template <class Format, std::size_t N>
const FormatRow<Format>& row_of(const std::array<FormatRow<Format>, N>& rows, Format format) {
  return rows[static_cast<std::size_t>(format)];
}

// A format name as people write it: case, white space around it and look-alike letters
// ("PNG", " png\n", fullwidth "ｐｎｇ") read as the name they pass for. Any other text is
// refused with the known names listed, never taken for some format.
template <class Format, std::size_t N>
Result<Format, llm::AgentError> format_named(std::string_view text, std::span<const std::string_view> known,
                                             const std::array<Format, N>& formats, std::string_view kind) {
  // "jpg" matches at index 2 of the image names and takes index 2 of the formats, which is Jpeg.
  // The type does not tie the length of known to N, so the two lists must be kept equal in length
  // and order by hand.
  if (auto at = core::setting_words::find(text, known)) return formats[*at];
  return unexpected(llm::AgentError::configuration(fmt::format("unsupported {} format: {}; the known formats are {}",
                                                               kind, core::case_mapping::lower_case(text),
                                                               core::setting_words::known_list(known))));
}

// The names read, in the order listed to a caller; "jpg" names JPEG too.
constexpr std::string_view kImageNames[] = {"png", "jpeg", "jpg", "gif", "webp"};
// Jpeg stands twice to pair with both "jpeg" and "jpg"; a new alias needs an entry at the same
// place in both lists.
constexpr std::array<ImageFormat, 5> kImageNamed = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Jpeg,
                                                    ImageFormat::Gif, ImageFormat::Webp};
constexpr std::string_view kAudioNames[] = {"mp3", "wav", "ogg", "flac", "m4a"};
constexpr std::array<AudioFormat, 5> kAudioNamed = {AudioFormat::Mp3, AudioFormat::Wav, AudioFormat::Ogg,
                                                    AudioFormat::Flac, AudioFormat::M4a};

}  // namespace

std::string_view name(ImageFormat format) { return row_of(kImageFormats, format).name; }
std::string_view name(AudioFormat format) { return row_of(kAudioFormats, format).name; }
std::string_view mime_type(ImageFormat format) { return row_of(kImageFormats, format).mime_type; }
std::string_view mime_type(AudioFormat format) { return row_of(kAudioFormats, format).mime_type; }

Result<ImageFormat, llm::AgentError> image_format_from_str(std::string_view text) {
  return format_named(text, kImageNames, kImageNamed, "image");
}

Result<AudioFormat, llm::AgentError> audio_format_from_str(std::string_view text) {
  return format_named(text, kAudioNames, kAudioNamed, "audio");
}

}  // namespace verided::pellix::agents::multimodal

// The image and audio formats the multimodal processors accept: the names read from callers
// (as people write them, "jpg" for JPEG too), the name written back into requests, results
// and events, and the MIME type sent to the LLM. Plain values; pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::pellix::agents::multimodal {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Webp };

enum class AudioFormat : std::uint8_t { Mp3, Wav, Ogg, Flac, M4a };

// "png", "jpeg", "gif", "webp" / "mp3", "wav", "ogg", "flac", "m4a": always lower case, and
// a JPEG image is "jpeg" whatever name it was read from. This is also the display text in
// diagnostic events.
std::string_view name(ImageFormat format);
std::string_view name(AudioFormat format);

// "image/png", "image/jpeg", "image/gif", "image/webp" / "audio/mpeg", "audio/wav",
// "audio/ogg", "audio/flac", "audio/mp4".
std::string_view mime_type(ImageFormat format);
std::string_view mime_type(AudioFormat format);

// The format the text reads as: in any letter case, with white space around it and with
// look-alike letters (fullwidth, another script's) read as the name they pass for. Any other
// text is the configuration error "unsupported image format: {lower-cased text}; the known
// formats are "png", "jpeg", "jpg", "gif", "webp"" (or the audio ones).
Result<ImageFormat, llm::AgentError> image_format_from_str(std::string_view text);
Result<AudioFormat, llm::AgentError> audio_format_from_str(std::string_view text);

}  // namespace verided::pellix::agents::multimodal

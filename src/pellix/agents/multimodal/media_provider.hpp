// The providers behind the vision and the audio processor, with the names their diagnostic
// events and errors show. These display names are brand-style and differ from the
// lower-case keys callers select a provider with: the Whisper service shows as
// "OpenAI Whisper", while the vision provider of the same company shows as "OpenAI".
#pragma once

#include <cstdint>
#include <string_view>

namespace verided::pellix::agents::multimodal {

enum class VisionProvider : std::uint8_t { OpenAI, Anthropic, Google };

// The speech-to-text provider of the audio processor.
enum class AudioProvider : std::uint8_t { OpenAIWhisper, Google };

// "OpenAI", "Anthropic", "Google".
std::string_view to_string(VisionProvider provider);
// "OpenAI Whisper", "Google".
std::string_view to_string(AudioProvider provider);

}  // namespace verided::pellix::agents::multimodal

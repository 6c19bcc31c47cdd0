/*
 * Maps each provider value to its display name by using the enumerator's number as an array index,
 * so the names must stay in the order the enums declare.
 */
#include "pellix/agents/multimodal/media_provider.hpp"

#include <array>

namespace verided::pellix::agents::multimodal {

std::string_view to_string(VisionProvider provider) {
  static constexpr std::array<std::string_view, 3> kNames = {"OpenAI", "Anthropic", "Google"};
  return kNames[static_cast<std::size_t>(provider)];
}

std::string_view to_string(AudioProvider provider) {
  static constexpr std::array<std::string_view, 2> kNames = {"OpenAI Whisper", "Google"};
  return kNames[static_cast<std::size_t>(provider)];
}

}  // namespace verided::pellix::agents::multimodal

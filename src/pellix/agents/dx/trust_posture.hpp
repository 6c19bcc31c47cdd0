// The developer trust posture: an advisory dial with three settings, from most to least
// restrictive. Nothing in the system grants or refuses anything by it. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::pellix::agents::dx {

enum class DxTrustPosture : std::uint8_t {
  Cautious = 0,
  Balanced = 1,
  Trusting = 2,
};

// "cautious", "balanced", "trusting": the posture's text wherever it is shown.
std::string_view name(DxTrustPosture posture);

// The score a posture starts from before capability bonuses: 0.3, 0.6, 0.9.
double base_score(DxTrustPosture posture);

// Reads a posture name in any letter case (the whole text lower-cased, nothing trimmed).
// Anything else is refused with "unknown trust posture: {lower-cased text}; expected
// "cautious", "balanced", or "trusting"".
Result<DxTrustPosture, std::string> dx_posture_from_str(std::string_view text);

}  // namespace verided::pellix::agents::dx

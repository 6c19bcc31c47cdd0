/*
 * Keeps each posture's name and base score in one table, which serves lookups by enum value and by
 * text.
 */
#include "pellix/agents/dx/trust_posture.hpp"

#include <array>

#include <fmt/format.h>

#include "core/case_mapping.hpp"

namespace verided::pellix::agents::dx {

namespace {

struct PostureRow {
  DxTrustPosture posture;
  std::string_view name;
  double base_score;
};

// Row order must follow the enum's numeric values, since row_of uses the value as an index.
constexpr std::array<PostureRow, 3> kPostures = {{
    {DxTrustPosture::Cautious, "cautious", 0.3},
    {DxTrustPosture::Balanced, "balanced", 0.6},
    {DxTrustPosture::Trusting, "trusting", 0.9},
}};

// The index is unchecked, so the posture must be one of the three enumerators.
const PostureRow& row_of(DxTrustPosture posture) { return kPostures[static_cast<std::size_t>(posture)]; }

}  // namespace

std::string_view name(DxTrustPosture posture) { return row_of(posture).name; }

double base_score(DxTrustPosture posture) { return row_of(posture).base_score; }

Result<DxTrustPosture, std::string> dx_posture_from_str(std::string_view text) {
  // "BALANCED" matches this way; the refusal below also quotes the lowered text.
  const std::string lowered = core::case_mapping::lower_case(text);
  for (const PostureRow& row : kPostures) {
    if (lowered == row.name) return row.posture;
  }
  return unexpected(
      fmt::format("unknown trust posture: {}; expected \"cautious\", \"balanced\", or \"trusting\"", lowered));
}

}  // namespace verided::pellix::agents::dx

/*
 * Turns a caller's posture name into a trust level by a linear search of one constant table, and
 * separately words the refusal for a rejected name. The two functions share no state, and the
 * refusal text does not check the name again.
 */
#include "dravel/posture_target.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/case_mapping.hpp"

namespace verided::dravel {

namespace posture_target_ops {

constexpr std::array<std::pair<std::string_view, vrix::TrustLevel>, 5> kTargetNames{{
    {"untrusted", vrix::TrustLevel::Untrusted},
    {"restricted", vrix::TrustLevel::Restricted},
    {"supervised", vrix::TrustLevel::Supervised},
    {"autonomous", vrix::TrustLevel::Autonomous},
    {"full", vrix::TrustLevel::Full},
}};

}  // namespace posture_target_ops

std::optional<vrix::TrustLevel> posture_target_level(std::string_view target) {
  using namespace posture_target_ops;
  // Lowered first because the table holds lower-case names only: "FULL" becomes "full" and
  // matches, while " full" keeps its space and gives none.
  const std::string lowered = core::case_mapping::lower_case(target);
  for (const auto& [name, level] : kTargetNames) {
    if (lowered == name) return level;
  }
  return std::nullopt;
}

std::string invalid_posture_target(std::string_view target) {
  return fmt::format("invalid trust level: '{}'; expected one of: untrusted, restricted, supervised, autonomous, full",
                     target);
}

}  // namespace verided::dravel

/*
 * Turns text into the three enumeration wrappers and back, and registers them as Python classes.
 * The makers follow different spelling rules: zones go through the shared parser, postures must
 * match a table exactly, and modes are lower-cased first. The getters, str and repr derive their
 * answers from the stored enumerator, so no text is kept in the object. Severity, rank and mode
 * name come from the enumerators' numeric values, which ties this code to their order.
 */
#include "bindings/python/zarn/zarn_enums.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "core/case_mapping.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace zarn_enums_ops {

using governance::EnforcementMode;
using governance::TrustPostureLevel;
using zarn::PyEnforcementMode;
using zarn::PyGradientZone;
using zarn::PyTrustPostureLevel;

constexpr const char* kZoneDoc =
    "The four-zone governance verification gradient.\n"
    "\n"
    "Zones: auto_approved (0), flagged (1), held (2), blocked (3).";

constexpr const char* kPostureDoc =
    "Trust posture level, from most restrictive to most permissive.\n"
    "\n"
    "- pseudo_agent: the agent acts only as directed.\n"
    "- supervised: operates under direct human supervision.\n"
    "- shared_planning: participates in planning alongside humans.\n"
    "- continuous_insight: provides continuous insight and recommendations.\n"
    "- delegated: operates with full delegation.";

constexpr const char* kModeDoc =
    "Governance enforcement mode: \"enforce\", \"audit\" or \"disabled\".\n"
    "\n"
    "Verdicts are binding only in enforce mode.";

// ---- ZarnGradientZone ----

Result<PyGradientZone, ErrorValue> make_zone(std::string_view name) {
  auto zone = zarn::parse_gradient_zone(name);
  if (!zone) return unexpected(std::move(zone.error()));
  return PyGradientZone{*zone};
}

std::string zone_text(const PyGradientZone& self) { return std::string(governance::zone_name(self.zone)); }
// The cast exposes the enumerator's own number. The documented range of 0 to 3 holds only while
// the enumerators keep those values, and renumbering them would change what Python callers compare
// against.
std::int64_t zone_severity(const PyGradientZone& self) { return static_cast<std::int64_t>(self.zone); }
// Held answers false just as blocked does, because a held action waits for review. Only severities
// 0 and 1 may proceed.
bool zone_is_allowed(const PyGradientZone& self) {
  return self.zone == governance::GradientZone::AutoApproved || self.zone == governance::GradientZone::Flagged;
}
std::string zone_repr(const PyGradientZone& self) {
  return fmt::format("ZarnGradientZone('{}', severity={})", governance::zone_name(self.zone), zone_severity(self));
}

// ---- TrustPostureLevel ----

// The constructor's own spelling rule: exact, and without the short "pseudo".
constexpr std::array<std::pair<std::string_view, TrustPostureLevel>, 8> kExactPostures{{
    {"pseudo_agent", TrustPostureLevel::PseudoAgent},
    {"pseudoagent", TrustPostureLevel::PseudoAgent},
    {"supervised", TrustPostureLevel::Supervised},
    {"shared_planning", TrustPostureLevel::SharedPlanning},
    {"sharedplanning", TrustPostureLevel::SharedPlanning},
    {"continuous_insight", TrustPostureLevel::ContinuousInsight},
    {"continuousinsight", TrustPostureLevel::ContinuousInsight},
    {"delegated", TrustPostureLevel::Delegated},
}};

Result<PyTrustPostureLevel, ErrorValue> make_posture(std::string_view level) {
  // The scan compares whole strings, case included: "sharedplanning" matches the fifth row and
  // gives SharedPlanning, while "Supervised" matches no row and falls through to the error.
  for (const auto& [name, value] : kExactPostures) {
    if (name == level) return PyTrustPostureLevel{value};
  }
  return unexpected(value_error(fmt::format(
      "unknown posture level: {}; expected pseudo_agent/supervised/shared_planning/continuous_insight/delegated",
      core::text_forms::string_debug(level))));
}

// The str, repr and text equality of a posture share this one lookup, so the text an object prints
// is also the text it compares equal to.
std::string_view posture_view(const PyTrustPostureLevel& self) { return governance::posture_name(self.level); }
std::string posture_text(const PyTrustPostureLevel& self) { return std::string(posture_view(self)); }
// Ranks count from 1 while the enumerators count from 0, so PseudoAgent gives 0 + 1 = 1 and
// Delegated gives 4 + 1 = 5.
std::int64_t posture_numeric(const PyTrustPostureLevel& self) { return static_cast<std::int64_t>(self.level) + 1; }
std::string posture_repr(const PyTrustPostureLevel& self) {
  return fmt::format("TrustPostureLevel('{}')", posture_view(self));
}

// ---- ZarnEnforcementMode ----

constexpr std::array<std::string_view, 3> kModeNames{"enforce", "audit", "disabled"};

Result<PyEnforcementMode, ErrorValue> make_mode(std::string_view name) {
  const std::string lowered = core::case_mapping::lower_case(name);
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    // The table index doubles as the enumerator's value: "AUDIT" is lowered to "audit", found at
    // index 1, and becomes the mode with value 1. kModeNames must therefore list the names in the
    // enumerators' order, or this line and mode_text would pair names with the wrong modes.
    if (kModeNames[i] == lowered) return PyEnforcementMode{static_cast<EnforcementMode>(i)};
  }
  // The message quotes the caller's own spelling, not the lowered copy.
  return unexpected(
      value_error(fmt::format("enforcement mode must be 'enforce', 'audit', or 'disabled', got '{}'", name)));
}

std::string mode_text(const PyEnforcementMode& self) {
  // Reverses the lookup of make_mode. The mode's value must be 0, 1 or 2, since it indexes a table
  // of three names.
  return std::string(kModeNames[static_cast<std::size_t>(self.mode)]);
}
bool mode_is_binding(const PyEnforcementMode& self) { return self.mode == EnforcementMode::Enforce; }
std::string mode_repr(const PyEnforcementMode& self) { return fmt::format("ZarnEnforcementMode('{}')", mode_text(self)); }

}  // namespace zarn_enums_ops

ClassDef<zarn::PyGradientZone> PyClass<zarn::PyGradientZone>::define() {
  using namespace zarn_enums_ops;
  return ClassDef<zarn::PyGradientZone>("ZarnGradientZone", kZoneDoc)
      .constructor<&make_zone>({"name"})
      .getter<&zone_text>("name", "The zone's text name.")
      .getter<&zone_severity>("severity", "The zone's severity, 0 (auto_approved) to 3 (blocked).")
      .getter<&zone_is_allowed>("is_allowed", "Whether an action in this zone may proceed.")
      .str<&zone_text>()
      .repr<&zone_repr>();
}

ClassDef<zarn::PyTrustPostureLevel> PyClass<zarn::PyTrustPostureLevel>::define() {
  using namespace zarn_enums_ops;
  // Of the three classes here, this is the one that registers text equality, so a posture can be
  // compared directly with a string.
  return ClassDef<zarn::PyTrustPostureLevel>("TrustPostureLevel", kPostureDoc)
      .constructor<&make_posture>({"level"})
      .getter<&posture_text>("value", "The posture's text name.")
      .getter<&posture_numeric>("numeric_level", "The posture's rank, 1 (pseudo_agent) to 5 (delegated).")
      .str<&posture_text>()
      .repr<&posture_repr>()
      .text_equality<&posture_view>();
}

ClassDef<zarn::PyEnforcementMode> PyClass<zarn::PyEnforcementMode>::define() {
  using namespace zarn_enums_ops;
  return ClassDef<zarn::PyEnforcementMode>("ZarnEnforcementMode", kModeDoc)
      .constructor<&make_mode>({"name"})
      .getter<&mode_text>("name", "The mode's text name.")
      .getter<&mode_is_binding>("is_binding", "Whether verdicts are binding (enforce mode only).")
      .str<&mode_text>()
      .repr<&mode_repr>();
}

}  // namespace verided::py

// The pieces of the governance data model's JSON that the engine's own types contribute:
// address segments (object {"node_type", "sequence"} or the two-element array, a zero
// sequence refused with the address error's text), and the expected outcome of a delegate
// conformance vector. The role and team lists of an organisation definition read through
// `RoleConfig` and `TeamConfig` (org_definition.hpp), the bridge enumerations through
// enums.hpp. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/record.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"

namespace verided::governance {

// What a conformance vector expects of the decision it pins.
enum class ExpectedOutcome : std::uint8_t { Accept, Reject, EscalateToHuman };

inline constexpr std::array<EnumName, 3> kExpectedOutcomeNames{{{"Accept", 0}, {"Reject", 1}, {"EscalateToHuman", 2}}};

// "Accept", "Reject", "EscalateToHuman".
std::string_view expected_outcome_name(ExpectedOutcome outcome);

template <>
struct EnumTable<ExpectedOutcome> {
  static constexpr std::span<const EnumName> names() { return kExpectedOutcomeNames; }
};

}  // namespace verided::governance

namespace verided::core::json {

template <>
struct EnumNames<::verided::governance::NodeType> {
  static constexpr std::array<std::string_view, 3> kNames{"Department", "Team", "Role"};
};

// One segment, refused at its own position when its sequence is 0.
template <>
struct FieldReader<::verided::governance::AddressSegment> {
  static bool read(Reader& r, ::verided::governance::AddressSegment& out);
};

}  // namespace verided::core::json

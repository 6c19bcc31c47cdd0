/*
 * Gives Python two read-only value classes: a vetting status, and a role's clearance, which
 * carries one. Names, capital forms and the permitted moves between states come from the
 * governance functions, so this code mainly selects a state and converts results to text and
 * lists. A status reaches Python from a named static method, from from_str or from a clearance's
 * getter. The one rule decided here is that only the active state grants access.
 */
#include "bindings/python/zarn/zarn_clearance.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_knowledge.hpp"
#include "core/case_mapping.hpp"

namespace verided::py {

namespace zarn_clearance_ops {

using governance::VettingStatus;
using zarn::PyRoleClearance;
using zarn::PyVettingStatus;

// The examples are part of the text Python shows for the class, so they must be kept true when a
// state or a permitted move changes.
constexpr const char* kVettingDoc =
    "Vetting status for a role's clearance.\n"
    "\n"
    "States: pending, active, suspended, expired, revoked. Only an active status grants\n"
    "access:\n"
    "\n"
    "    >>> ZarnVettingStatus.active().grants_access\n"
    "    True\n"
    "    >>> ZarnVettingStatus.suspended().grants_access\n"
    "    False\n"
    "    >>> ZarnVettingStatus.active().can_transition_to(ZarnVettingStatus.suspended())\n"
    "    True";
constexpr const char* kClearanceDoc = "A role's security clearance grant.";

// from_str searches this list, so a state left out of it could not be read by name, although the
// getters would still show it. A new state also needs a static method in define() and a place in
// the refusal text below.
constexpr std::array<VettingStatus, 5> kAllStates{VettingStatus::Pending, VettingStatus::Active,
                                                  VettingStatus::Suspended, VettingStatus::Expired,
                                                  VettingStatus::Revoked};

// ---- ZarnVettingStatus ----

template <VettingStatus S>
PyVettingStatus state_of() {
  // The state is a template argument, so each instantiation is a plain function without
  // parameters, whose address can be given to static_method<>.
  return PyVettingStatus{S};
}

// Compares with the same names the name getter returns, so that getter's output reads back to an
// equal status. "Suspended" is lowered to "suspended" and matches the third state. Spaces are not
// cut, and the refusal quotes the original text.
Result<PyVettingStatus, ErrorValue> vetting_from_str(std::string_view s) {
  const std::string lowered = core::case_mapping::lower_case(s);
  for (VettingStatus state : kAllStates) {
    if (governance::vetting_name(state) == lowered) return PyVettingStatus{state};
  }
  return unexpected(value_error(
      fmt::format("unknown vetting status: '{}' (expected: pending, active, suspended, expired, revoked)", s)));
}

std::string vetting_name(const PyVettingStatus& self) { return std::string(governance::vetting_name(self.status)); }
std::string vetting_caps(const PyVettingStatus& self) { return std::string(governance::vetting_caps(self.status)); }
// Tests for the one state that grants, not for those that refuse. Pending, suspended, expired and
// revoked all give false, and so would a state added later.
bool vetting_grants(const PyVettingStatus& self) { return self.status == VettingStatus::Active; }
// The order matters: the move is from this status to the target. Active to suspended being allowed
// says nothing about the way back.
bool vetting_can_move(const PyVettingStatus& self, const PyVettingStatus& target) {
  return governance::vetting_can_transition(self.status, target.status);
}
// Returns names, not status objects; pass one to from_str to get the object. A state with no
// permitted move gives an empty list, not None.
std::vector<std::string> vetting_targets(const PyVettingStatus& self) {
  std::vector<std::string> out;
  for (VettingStatus next : governance::vetting_transitions(self.status)) {
    out.emplace_back(governance::vetting_name(next));
  }
  return out;
}
std::string vetting_repr(const PyVettingStatus& self) {
  return fmt::format("ZarnVettingStatus('{}')", governance::vetting_name(self.status));
}

// ---- ZarnRoleClearance ----

std::string clearance_role_id(const PyRoleClearance& self) { return self.clearance.role_id; }
// The braces wrap the bare level in the Python class for classification levels, so callers get an
// object and not a number.
zarn::PyClassificationLevel clearance_max(const PyRoleClearance& self) { return {self.clearance.max_clearance}; }
// Copied into a new list in the record's own order, so editing the list in Python does not change
// what the role holds.
std::vector<std::string> clearance_compartments(const PyRoleClearance& self) {
  return {self.clearance.compartments.begin(), self.clearance.compartments.end()};
}
// A copy of the status at the time of the read, usable after the clearance object is gone.
PyVettingStatus clearance_vetting(const PyRoleClearance& self) { return {self.clearance.vetting_status}; }
bool clearance_nda(const PyRoleClearance& self) { return self.clearance.nda_signed; }
std::optional<std::string> clearance_granted_by(const PyRoleClearance& self) { return self.clearance.granted_by; }
// The level is cast to int because a scoped enum does not format by itself, so max shows the
// enumerator's number and not its name.
std::string clearance_repr(const PyRoleClearance& self) {
  return fmt::format("ZarnRoleClearance(role_id='{}', max={}, vetting={})", self.clearance.role_id,
                     static_cast<int>(self.clearance.max_clearance),
                     governance::vetting_caps(self.clearance.vetting_status));
}

}  // namespace zarn_clearance_ops

// Two text forms exist side by side: str() gives the capital form, while name and repr() use the
// lower-case name. Code that stores a status by name should use the name getter, which from_str is
// matched against.
ClassDef<zarn::PyVettingStatus> PyClass<zarn::PyVettingStatus>::define() {
  using namespace zarn_clearance_ops;
  return ClassDef<zarn::PyVettingStatus>("ZarnVettingStatus", kVettingDoc)
      .static_method<&state_of<VettingStatus::Pending>>("pending", "A new pending status.")
      .static_method<&state_of<VettingStatus::Active>>("active", "A new active status.")
      .static_method<&state_of<VettingStatus::Suspended>>("suspended", "A new suspended status.")
      .static_method<&state_of<VettingStatus::Expired>>("expired", "A new expired status.")
      .static_method<&state_of<VettingStatus::Revoked>>("revoked", "A new revoked status.")
      .static_method<&vetting_from_str>("from_str", "Reads a vetting status from its name (any letter case).", {"s"})
      .getter<&vetting_name>("name", "The status name, in lower case.")
      .getter<&vetting_grants>("grants_access", "Whether the status grants access (active only).")
      .method<&vetting_can_move>("can_transition_to", "Whether the status may move to `target`.", {"target"})
      .method<&vetting_targets>("valid_transitions", "The names of the statuses this one may move to.")
      .equality()
      .str<&vetting_caps>()
      .repr<&vetting_repr>();
}

// Only getters are registered, so a clearance can be read from Python but neither built nor
// changed there; a caller needing other values has to go through the code that issues clearances.
ClassDef<zarn::PyRoleClearance> PyClass<zarn::PyRoleClearance>::define() {
  using namespace zarn_clearance_ops;
  return ClassDef<zarn::PyRoleClearance>("ZarnRoleClearance", kClearanceDoc)
      .getter<&clearance_role_id>("role_id", "The config role id the clearance belongs to.")
      .getter<&clearance_max>("max_clearance", "The highest classification level the role may read.")
      .getter<&clearance_compartments>("compartments", "The compartments the role holds, ascending.")
      .getter<&clearance_vetting>("vetting_status", "The state of the role's vetting.")
      .getter<&clearance_nda>("nda_signed", "Whether the role has signed a non-disclosure agreement.")
      .getter<&clearance_granted_by>("granted_by", "Who granted the clearance, or None.")
      .repr<&clearance_repr>();
}

}  // namespace verided::py

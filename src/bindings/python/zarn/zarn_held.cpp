/*
 * Gives Python snapshots of held actions, their review states and an in-memory store to read them
 * from. The store's records are moved into wrappers that own them, and the getters for verdict and
 * state copy parts of a record into further wrappers. Listing and lookup share the native store
 * behind a shared pointer, while the snapshots are independent of it. All state names come from
 * one function, so name, str and repr agree.
 */
#include "bindings/python/zarn/zarn_held.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_verdict.hpp"

namespace verided::py {

namespace zarn_held_ops {

using zarn::PyApprovalState;
using zarn::PyHeldAction;
using zarn::PyMemoryHeldActionStore;

constexpr const char* kHeldDoc =
    "An action the engine held for human review: a read-only copy of its record.";
constexpr const char* kStateDoc = "Where a held action stands in review: pending, approved or rejected.";
constexpr const char* kStoreDoc =
    "An in-memory store of held actions, in ascending id order; its id counter starts at 1.";

// Pending is the fall-through case, so an alternative added to the variant would be named pending
// until it gets its own test here.
std::string_view state_name(const governance::ApprovalState& state) {
  if (std::holds_alternative<governance::ApprovalState::Approved>(state.value)) return "approved";
  if (std::holds_alternative<governance::ApprovalState::Rejected>(state.value)) return "rejected";
  return "pending";
}

// ---- ZarnHeldAction ----

std::uint64_t held_id(const PyHeldAction& self) { return self.record.action_id; }
std::string held_role(const PyHeldAction& self) { return self.record.role_address; }
std::string held_action(const PyHeldAction& self) { return self.record.action; }
// Builds a new dict on each call, so changes a Python caller makes to it do not reach the record.
// A null result means that a Python exception is pending.
PyRef held_context(const PyHeldAction& self) {
  PyRef dict = PyRef::steal(PyDict_New());
  // The creation failed with an exception already set, so the empty reference is returned as it
  // is.
  if (!dict) return dict;
  for (const auto& [key, value] : self.record.context) {
    PyRef number = PyRef::steal(PyFloat_FromDouble(value));
    PyRef name = PyRef::steal(ToPython<std::string_view>::convert(key));
    // PyDict_SetItem takes its own references and does not steal them, so number and name still
    // release theirs at the end of each pass. On failure the partly filled dict is released too,
    // and the caller gets null instead of an incomplete context.
    if (!number || !name || PyDict_SetItem(dict.get(), name.get(), number.get()) < 0) return PyRef();
  }
  return dict;
}
// The verdict is copied out of the const record, so the returned object stays valid after the held
// action is gone.
zarn::PyGovernanceVerdict held_verdict(const PyHeldAction& self) { return {self.record.original_verdict}; }
// This state is a copy as well and shows the review as it stood when the record was read.
PyApprovalState held_state(const PyHeldAction& self) { return {self.record.state}; }
std::string held_created_at(const PyHeldAction& self) { return zarn::instant_text(self.record.created_at); }
// Unlike the address texts of the envelope classes, an undeclared source stays an empty optional
// and reaches Python as None.
std::optional<std::string> held_source(const PyHeldAction& self) { return self.record.data_source; }
std::string held_repr(const PyHeldAction& self) {
  return fmt::format("ZarnHeldAction(id={}, action='{}', role='{}', state='{}')", self.record.action_id,
                     self.record.action, self.record.role_address, state_name(self.record.state));
}

// ---- ZarnApprovalState ----

PyApprovalState state_pending() { return {governance::ApprovalState{governance::ApprovalState::Pending{}}}; }
std::string state_text(const PyApprovalState& self) { return std::string(state_name(self.state)); }
bool state_is_pending(const PyApprovalState& self) { return self.state.is_pending(); }
bool state_is_approved(const PyApprovalState& self) {
  return std::holds_alternative<governance::ApprovalState::Approved>(self.state.value);
}
bool state_is_rejected(const PyApprovalState& self) {
  return std::holds_alternative<governance::ApprovalState::Rejected>(self.state.value);
}
std::string state_repr(const PyApprovalState& self) { return fmt::format("ZarnApprovalState('{}')", state_name(self.state)); }

// ---- ZarnMemoryHeldActionStore ----

PyMemoryHeldActionStore make_store() { return {std::make_shared<governance::MemoryHeldActionStore>()}; }

std::optional<PyHeldAction> store_get(const PyMemoryHeldActionStore& self, std::uint64_t action_id) {
  auto found = self.store->get(action_id);
  // Two layers are tested: the outcome of the call and the optional record inside it. Both must
  // hold a value before the double dereference below, and otherwise Python gets None.
  if (!found || !*found) return std::nullopt;
  return PyHeldAction{std::move(**found)};
}

// The one listing path behind list_pending and list_all, which differ only in the flag. A store
// error becomes a RuntimeError with the store's message, so it cannot be mistaken for an empty
// list.
Result<std::vector<PyHeldAction>, ErrorValue> store_list(const PyMemoryHeldActionStore& self, bool pending_only) {
  auto records = self.store->list(pending_only);
  if (!records) return unexpected(runtime_error(records.error().message()));
  std::vector<PyHeldAction> out;
  out.reserve(records->size());
  // The records are moved, not copied again, and keep the order in which the store listed them.
  for (auto& record : *records) out.push_back(PyHeldAction{std::move(record)});
  return out;
}
Result<std::vector<PyHeldAction>, ErrorValue> store_pending(const PyMemoryHeldActionStore& self) {
  return store_list(self, true);
}
Result<std::vector<PyHeldAction>, ErrorValue> store_all(const PyMemoryHeldActionStore& self) {
  return store_list(self, false);
}
// Counts held actions in all states, not just pending ones. A repr has no way to return an error
// here, so a failed listing prints as actions=0.
std::string store_repr(const PyMemoryHeldActionStore& self) {
  auto records = self.store->list(false);
  return fmt::format("ZarnMemoryHeldActionStore(actions={})", records ? records->size() : 0);
}

}  // namespace zarn_held_ops

// No constructor is registered, so Python can read held actions but not make one up.
ClassDef<zarn::PyHeldAction> PyClass<zarn::PyHeldAction>::define() {
  using namespace zarn_held_ops;
  return ClassDef<zarn::PyHeldAction>("ZarnHeldAction", kHeldDoc)
      .getter<&held_id>("action_id", "The number the store gave the action.")
      .getter<&held_role>("role_address", "The acting role's address.")
      .getter<&held_action>("action", "The action that was held.")
      .getter<&held_context>("context", "The numeric context of the verification, as a new dict.")
      .getter<&held_verdict>("original_verdict", "The verdict with which the action was held.")
      .getter<&held_state>("state", "The action's review state.")
      .getter<&held_created_at>("created_at", "When the action was held (RFC 3339).")
      .getter<&held_source>("data_source", "The data source declared when the action was held, or None.")
      .repr<&held_repr>();
}

// Pending is the only state Python can create directly. Approved and rejected states are seen by
// reading the state of a held action.
ClassDef<zarn::PyApprovalState> PyClass<zarn::PyApprovalState>::define() {
  using namespace zarn_held_ops;
  return ClassDef<zarn::PyApprovalState>("ZarnApprovalState", kStateDoc)
      .static_method<&state_pending>("pending", "A new Pending state.")
      .getter<&state_text>("name", "The state's name: pending, approved or rejected.")
      .getter<&state_is_pending>("is_pending", "True for Pending only.")
      .getter<&state_is_approved>("is_approved", "True for Approved only.")
      .getter<&state_is_rejected>("is_rejected", "True for Rejected only.")
      .str<&state_text>()
      .repr<&state_repr>();
}

ClassDef<zarn::PyMemoryHeldActionStore> PyClass<zarn::PyMemoryHeldActionStore>::define() {
  using namespace zarn_held_ops;
  // The constructor takes no arguments and gives each object a store of its own, so two stores
  // made in Python do not see each other's records.
  return ClassDef<zarn::PyMemoryHeldActionStore>("ZarnMemoryHeldActionStore", kStoreDoc)
      .constructor<&make_store>()
      .method<&store_get>("get", "The held action with that id, or None.", {"action_id"})
      .method<&store_pending>("list_pending", "Every pending held action, in ascending id order.")
      .method<&store_all>("list_all", "Every held action, in ascending id order.")
      .repr<&store_repr>();
}

}  // namespace verided::py

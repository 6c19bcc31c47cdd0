/*
 * Backs the two Python classes with free functions over the wrapped engine records, and registers
 * them in the two define() functions at the end. A bridge made by Python passes through
 * make_bridge, which turns texts into engine values. The getters return by value, so a caller
 * never holds a reference into the record, and the two path setters are the only functions that
 * change an existing bridge. Questions about usability, review and path scope are passed to the
 * record's own methods, so those rules have one home.
 */
#include "bindings/python/zarn/zarn_bridge.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/zarn/zarn_args.hpp"
#include "core/case_mapping.hpp"

namespace verided::py {

namespace zarn_bridge_ops {

using governance::BridgeApprovalStatus;
using governance::BridgeType;
using zarn::PyBridge;
using zarn::PyBridgeApprovalStatus;

constexpr const char* kBridgeDoc =
    "A cross-boundary access bridge between roles.\n"
    "\n"
    "Raises ValueError for an endpoint that is not a valid address, an unknown bridge type or\n"
    "an unknown classification level.";
constexpr const char* kStatusDoc =
    "The approval status of a bridge: pending, approved, or rejected with a reason.\n"
    "\n"
    "A bridge created through request_bridge() starts pending and needs explicit approval by a\n"
    "role at or above the lowest common ancestor of its two endpoints.";
// A string literal cannot be a template argument, so the name handed to property<> needs a named
// array with static storage.
constexpr char kPathsName[] = "paths";

// Keys must be lower case, since make_bridge lowers the input before comparing. "AdHoc" and
// "ad_hoc" both read as AdHoc, and type_label writes that back as "ad_hoc", which this table
// accepts again.
constexpr std::array<std::pair<std::string_view, BridgeType>, 4> kTypeSpellings{{
    {"standing", BridgeType::Standing},
    {"scoped", BridgeType::Scoped},
    {"adhoc", BridgeType::AdHoc},
    {"ad_hoc", BridgeType::AdHoc},
}};

// AdHoc leaves the switch and takes the final return, so every path yields a label. With no
// default case, a compiler that checks switches can point out a new enumerator; until it gets its
// own case it would be labelled "ad_hoc".
std::string_view type_label(BridgeType type) {
  switch (type) {
    case BridgeType::Standing: return "standing";
    case BridgeType::Scoped: return "scoped";
    case BridgeType::AdHoc: break;
  }
  return "ad_hoc";
}

// Keeps "not recorded" apart from any real instant: an empty optional reaches Python as None,
// never as a text for time zero.
std::optional<std::string> optional_instant(const std::optional<core::UtcNanos>& at) {
  if (!at) return std::nullopt;
  return zarn::instant_text(*at);
}

// ---- ZarnBridge ----

Result<PyBridge, ErrorValue> make_bridge(std::string id, std::string_view role_a_address,
                                         std::string_view role_b_address, std::string_view bridge_type,
                                         BoolArg bilateral, std::string_view max_classification) {
  // Arguments are read in the order first address, second address, type, level, and the first
  // failure ends the call, so a caller with two bad arguments hears of one. No record is built
  // until all four have been read. Endpoints go through the full address parser here, not
  // parse_address_arg, and its message is passed on as it stands.
  auto a = governance::Address::parse(role_a_address);
  if (!a) return unexpected(value_error(a.error().message()));
  auto b = governance::Address::parse(role_b_address);
  if (!b) return unexpected(value_error(b.error().message()));
  // Lowered once for the comparison, while the refusal below quotes the text as the caller wrote
  // it.
  const std::string lowered = core::case_mapping::lower_case(bridge_type);
  std::optional<BridgeType> type;
  // The loop has no early exit and needs none: the names are distinct, so at most one row matches.
  for (const auto& [name, value] : kTypeSpellings) {
    if (name == lowered) type = value;
  }
  if (!type) return unexpected(value_error(fmt::format("unknown bridge type: '{}'", bridge_type)));
  auto level = zarn::parse_classification_level(max_classification);
  // The level reader has already made a ValueError, which is passed on unchanged.
  if (!level) return unexpected(std::move(level.error()));
  // Fields not assigned below, such as the approver, the common ancestor and the path scopes, keep
  // the record's own defaults. A field added to the record needs a line here only if Python should
  // choose its value.
  governance::ZarnBridge bridge;
  bridge.id = std::move(id);
  bridge.role_a_address = std::move(*a);
  bridge.role_b_address = std::move(*b);
  bridge.bridge_type = *type;
  bridge.bilateral = bilateral.value;
  bridge.max_classification = *level;
  // The object starts active and approved, with no approver or approval time filled in by this
  // function. The pending start that kStatusDoc describes belongs to request_bridge(), not to this
  // constructor.
  bridge.active = true;
  bridge.approval_status = BridgeApprovalStatus::approved();
  return PyBridge{std::move(bridge)};
}

std::string bridge_id(const PyBridge& self) { return self.bridge.id; }
// The text is produced from the parsed address, not kept from the constructor argument.
std::string bridge_a(const PyBridge& self) { return self.bridge.role_a_address.text(); }
std::string bridge_b(const PyBridge& self) { return self.bridge.role_b_address.text(); }
bool bridge_bilateral(const PyBridge& self) { return self.bridge.bilateral; }
bool bridge_active(const PyBridge& self) { return self.bridge.active; }
std::string bridge_type_text(const PyBridge& self) { return std::string(type_label(self.bridge.bridge_type)); }
// The status is copied into an object of its own, so it stays valid after the bridge is gone.
PyBridgeApprovalStatus bridge_status(const PyBridge& self) { return {self.bridge.approval_status}; }
std::optional<std::string> bridge_approved_by(const PyBridge& self) { return self.bridge.approved_by; }
std::optional<std::string> bridge_approved_at(const PyBridge& self) { return optional_instant(self.bridge.approved_at); }
// Nothing in the constructor computes the ancestor; the getter only reports one the record already
// carries.
std::optional<std::string> bridge_lca(const PyBridge& self) {
  if (!self.bridge.lca_address) return std::nullopt;
  return self.bridge.lca_address->text();
}
// The list is a copy. In Python, bridge.read_paths.append("x") changes that copy only; to change
// the scope, assign a whole list to the property.
std::optional<std::vector<std::string>> bridge_read_paths(const PyBridge& self) { return self.bridge.read_paths; }
std::optional<std::vector<std::string>> bridge_write_paths(const PyBridge& self) { return self.bridge.write_paths; }
// The new value replaces the old scope entirely, and its patterns are not checked here. Assigning
// None removes the scope, while an empty list leaves a scope that admits nothing, so the two must
// not be merged.
void set_read_paths(PyBridge& self, std::optional<std::vector<std::string>> paths) {
  self.bridge.read_paths = std::move(paths);
}
void set_write_paths(PyBridge& self, std::optional<std::vector<std::string>> paths) {
  self.bridge.write_paths = std::move(paths);
}
bool bridge_one_time(const PyBridge& self) { return self.bridge.one_time_use; }
std::optional<std::uint32_t> bridge_review_days(const PyBridge& self) { return self.bridge.review_interval_days; }
std::optional<std::string> bridge_last_reviewed(const PyBridge& self) {
  return optional_instant(self.bridge.last_reviewed_at);
}
// This and the next four functions ask the record afresh on every call; the wrapper caches no
// answer that a path setter could make stale.
bool bridge_overdue(const PyBridge& self) { return self.bridge.is_review_overdue(); }
bool bridge_one_time_expired(const PyBridge& self) { return self.bridge.is_one_time_expired(); }
bool bridge_usable(const PyBridge& self) { return self.bridge.is_usable(); }
bool bridge_read_allowed(const PyBridge& self, std::string_view path) {
  return self.bridge.path_allowed_for_read(path);
}
bool bridge_write_allowed(const PyBridge& self, std::string_view path) {
  return self.bridge.path_allowed_for_write(path);
}
// The booleans come from bool_word, so the text reads active=true and not Python's True. The id is
// inserted as it stands, without escaping.
std::string bridge_repr(const PyBridge& self) {
  return fmt::format("ZarnBridge(id='{}', bilateral={}, active={}, status='{}')", self.bridge.id,
                     zarn::bool_word(self.bridge.bilateral), zarn::bool_word(self.bridge.active),
                     self.bridge.approval_status.text());
}

// ---- ZarnBridgeApprovalStatus ----

PyBridgeApprovalStatus status_pending() { return {BridgeApprovalStatus::pending()}; }
PyBridgeApprovalStatus status_approved() { return {BridgeApprovalStatus::approved()}; }
// The reason is moved in as given; an empty one is not refused here.
PyBridgeApprovalStatus status_rejected(std::string reason) { return {BridgeApprovalStatus::rejected(std::move(reason))}; }

// Rejected takes the final return, as AdHoc does in type_label, so a new kind would be named
// "rejected" until it has its own case.
std::string status_name(const PyBridgeApprovalStatus& self) {
  switch (self.status.kind) {
    case BridgeApprovalStatus::Kind::Pending: return "pending";
    case BridgeApprovalStatus::Kind::Approved: return "approved";
    case BridgeApprovalStatus::Kind::Rejected: break;
  }
  return "rejected";
}
// The kind decides, not the content of the reason, so a pending or approved status gives None
// whatever its reason field holds.
std::optional<std::string> status_reason(const PyBridgeApprovalStatus& self) {
  if (self.status.kind != BridgeApprovalStatus::Kind::Rejected) return std::nullopt;
  return self.status.reason;
}
// The three tests compare the kind alone: two rejections with different reasons both answer true
// to is_rejected.
bool status_is_pending(const PyBridgeApprovalStatus& self) { return self.status.kind == BridgeApprovalStatus::Kind::Pending; }
bool status_is_approved(const PyBridgeApprovalStatus& self) {
  return self.status.kind == BridgeApprovalStatus::Kind::Approved;
}
bool status_is_rejected(const PyBridgeApprovalStatus& self) {
  return self.status.kind == BridgeApprovalStatus::Kind::Rejected;
}
std::string status_text(const PyBridgeApprovalStatus& self) { return self.status.text(); }
std::string status_repr(const PyBridgeApprovalStatus& self) {
  return fmt::format("ZarnBridgeApprovalStatus('{}')", self.status.text());
}

}  // namespace zarn_bridge_ops

// The argument names pair with make_bridge's parameters by position, so reorder both together. The
// text defaults pass through the same readers as a caller's own values: a bridge made from an id
// and two addresses is standing, bilateral and limited to Confidential.
ClassDef<zarn::PyBridge> PyClass<zarn::PyBridge>::define() {
  using namespace zarn_bridge_ops;
  using T = zarn::PyBridge;
  return ClassDef<T>("ZarnBridge", kBridgeDoc)
      .constructor<&make_bridge>({"id", "role_a_address", "role_b_address", arg("bridge_type", "Standing"),
                                  arg("bilateral", true), arg("max_classification", "Confidential")})
      .getter<&bridge_id>("id", "The bridge id.")
      .getter<&bridge_a>("role_a_address", "The first endpoint's address, in canonical form.")
      .getter<&bridge_b>("role_b_address", "The second endpoint's address, in canonical form.")
      .getter<&bridge_bilateral>("bilateral", "Whether access runs both ways (else from A to B only).")
      .getter<&bridge_active>("active", "Whether the bridge is switched on.")
      .getter<&bridge_type_text>("bridge_type", "The bridge type: standing, scoped or ad_hoc.")
      .getter<&bridge_status>("approval_status", "The approval status of this bridge.")
      .getter<&bridge_approved_by>("approved_by", "The approver's address text as recorded, or None.")
      .getter<&bridge_approved_at>("approved_at", "When the bridge was approved (RFC 3339), or None.")
      .getter<&bridge_lca>("lca_address", "The lowest common ancestor of the endpoints, or None until computed.")
      .property<&bridge_read_paths, &set_read_paths, kPathsName>(
          "read_paths", "The glob patterns reads are limited to; None for no scope, [] for nothing.")
      .property<&bridge_write_paths, &set_write_paths, kPathsName>(
          "write_paths", "The glob patterns writes are limited to; None for no scope, [] for nothing.")
      .getter<&bridge_one_time>("one_time_use", "Whether the bridge may be used once only.")
      .getter<&bridge_review_days>("review_interval_days", "Days between periodic reviews, or None.")
      .getter<&bridge_last_reviewed>("last_reviewed_at", "The last review (RFC 3339), or None.")
      .method<&bridge_overdue>("is_review_overdue", "Whether the next review is set and already past.")
      .method<&bridge_one_time_expired>("is_one_time_expired", "Whether a one-time bridge has been used.")
      .method<&bridge_usable>("is_usable", "Whether the bridge can be used now.")
      .method<&bridge_read_allowed>("path_allowed_for_read", "Whether the read scope admits the path.", {"path"})
      .method<&bridge_write_allowed>("path_allowed_for_write", "Whether the write scope admits the path.", {"path"})
      .repr<&bridge_repr>();
}

// No constructor and no setter is registered, so Python gets a status from the three static
// methods or from a bridge, and cannot alter it. Equality uses the wrapper's defaulted comparison,
// which compares the whole status and not just its kind.
ClassDef<zarn::PyBridgeApprovalStatus> PyClass<zarn::PyBridgeApprovalStatus>::define() {
  using namespace zarn_bridge_ops;
  return ClassDef<zarn::PyBridgeApprovalStatus>("ZarnBridgeApprovalStatus", kStatusDoc)
      .static_method<&status_pending>("pending", "A new pending status.")
      .static_method<&status_approved>("approved", "A new approved status.")
      .static_method<&status_rejected>("rejected", "A new rejected status with the reason.", {"reason"})
      .getter<&status_name>("name", "pending, approved or rejected.")
      .getter<&status_reason>("reason", "The rejection reason, or None when not rejected.")
      .method<&status_is_pending>("is_pending", "Whether the status is pending.")
      .method<&status_is_approved>("is_approved", "Whether the status is approved.")
      .method<&status_is_rejected>("is_rejected", "Whether the status is rejected.")
      .equality()
      .str<&status_text>()
      .repr<&status_repr>();
}

}  // namespace verided::py

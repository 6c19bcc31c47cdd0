/*
 * Lets Python grant, narrow, revoke and check delegations on a native chain. The three grant
 * methods put their input into a `DelegationAsk` and pass it to `delegate_with_level`, which
 * checks it, derives the limits from the level and hands one request to the chain; they differ in
 * whether a parent or signer is set and whether the id or the whole record comes back. Both
 * revocation methods share `revoke_cascade_ids`. Errors travel as `ErrorValue` results, and the
 * first failing step ends the call. A sub-delegation needs the id of a delegation granted earlier.
 */
#include "bindings/python/vrix/vrix_delegation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "core/text_forms.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::vrix {

namespace vrix_delegation_ops {

constexpr const char* kChainDoc = "A delegation chain with constraint-tightening enforcement.";
constexpr const char* kScopeDoc = "Defines the operational scope of a delegation.";

constexpr const char* kDelegateDoc =
    "Creates a delegation from delegator to delegate and returns the delegation id as a string.";

constexpr const char* kDelegateRecordDoc =
    "Creates a delegation and returns the full signed record (L2 lineage parity) instead of the\n"
    "UUID string that `delegate` returns.\n"
    "\n"
    "The record is signed with the chain's root key passed explicitly as the signing key, so the\n"
    "delegator public key is embedded on the record: the returned `VrixDelegationRecord`\n"
    "re-verifies its own Ed25519 signature after a `from_dict(record.to_dict())` round trip\n"
    "without the chain that produced it. `delegate` is unchanged (L1).\n"
    "\n"
    "Args:\n"
    "    delegator: the agent id granting the delegation.\n"
    "    delegate: the agent id receiving it.\n"
    "    capabilities: capability names, each parsed by the capability parser.\n"
    "    level: the trust level (0-4).\n"
    "    scope: a `VrixDelegationScope`.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a malformed input, or a refused delegation.";

constexpr const char* kDelegateSubDoc =
    "Creates a sub-delegation linked to an existing parent delegation, which enables the\n"
    "cascade-revocation topology.\n"
    "\n"
    "Sub-delegations MUST be no wider than the parent: the chain enforces monotonic tightening\n"
    "before insertion. The new delegation forms a parent-child edge, so that `revoke` /\n"
    "`revoke_cascade` of the parent unwinds every descendant. `delegator` must match the parent\n"
    "delegation's `delegate`; `scope` must be a subset of the parent's scope;\n"
    "`parent_delegation_id` is the UUID string of the parent.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a malformed input, a sub-delegation that would widen the parent, or a\n"
    "        parent that is not found.";

constexpr const char* kRevokeDoc =
    "Revokes a delegation and all sub-delegations rooted at it (cascade revocation).\n"
    "\n"
    "Delegations form a tree in which each child inherits its parent's constraints under\n"
    "monotonic tightening; revoking a parent unconditionally revokes every descendant, since once\n"
    "the parent's authority is withdrawn no child can hold authority derived from it. This holds\n"
    "uniformly and is not opt-out. `revoke_cascade` gives the full list of revoked UUIDs; the\n"
    "count returned here serves call sites that only need the summary.\n"
    "\n"
    "Returns the number of delegations revoked (1 + descendant count).\n"
    "\n"
    "Raises:\n"
    "    ValueError: a malformed UUID, or a delegation that is not found.";

constexpr const char* kRevokeCascadeDoc =
    "Revokes a delegation and its whole subtree and returns the revoked UUIDs: every id that went\n"
    "from active to revoked in this call, the root followed by its descendants in pre-order (one\n"
    "already revoked is not listed again). Preferred when callers notify downstream consumers,\n"
    "write one audit row per revocation or correlate the cascade with outside systems.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a malformed UUID, or a delegation that is not found.";

constexpr const char* kLastRecordDoc =
    "Returns the most recently created delegation record of the chain as a full\n"
    "`VrixDelegationRecord`, or None if the chain is empty. \"Most recent\" is ordered by the\n"
    "record's `created_at`, falling back to the delegation id for a deterministic tie-break.";

// The key goes both to the native chain and to the wrapper, so `delegate_record` can name it as
// signer without asking the chain for it.
PyDelegationChain make_chain(const PyKeyPair& keypair) {
  return PyDelegationChain{native::DelegationChain(keypair.key), keypair.key};
}

// Grants a root delegation and keeps only the id of the stored record.
std::expected<std::string, ErrorValue> delegate(PyDelegationChain& self, std::string delegator,
                                                std::string delegate_to, std::vector<std::string> capabilities,
                                                std::uint8_t level, const PyDelegationScope& scope) {
  // The two empty braces are the parent and the signer: without a parent this is a root
  // delegation, and without a signer the record does not get the public key embedded.
  auto record = delegate_with_level(
      self.chain, DelegationAsk{std::move(delegator), std::move(delegate_to), std::move(capabilities), level, {}, {}},
      scope.scope);
  // The error is wrapped again because the two results hold different value types, a record there
  // and a string here.
  if (!record) return std::unexpected(std::move(record.error()));
  return record->delegation_id.to_string();
}

// Takes the same path and the same checks as `delegate`, but returns the whole record.
std::expected<PyDelegationRecord, ErrorValue> delegate_record(PyDelegationChain& self, std::string delegator,
                                                              std::string delegate_to,
                                                              std::vector<std::string> capabilities,
                                                              std::uint8_t level, const PyDelegationScope& scope) {
  // Passing `self.key` as signer is the one difference in the request; it puts the delegator's
  // public key on the record, so the signature can be checked without the chain.
  auto record = delegate_with_level(self.chain,
                                    DelegationAsk{std::move(delegator), std::move(delegate_to),
                                                  std::move(capabilities), level, {}, self.key},
                                    scope.scope);
  if (!record) return std::unexpected(std::move(record.error()));
  return PyDelegationRecord{std::move(*record)};
}

// Checks the input in the order a root delegation does and only then reads the parent id, so a
// call with several mistakes reports the same one first as `delegate` would.
std::expected<std::string, ErrorValue> delegate_sub(PyDelegationChain& self, std::string delegator,
                                                    std::string delegate_to, std::vector<std::string> capabilities,
                                                    std::uint8_t level, const PyDelegationScope& scope,
                                                    std::string parent_delegation_id) {
  // The parent stays empty until its text is parsed. The condition below must match the first
  // checks of `delegate_with_level`: it is called there just to produce their error, and reading
  // `error()` is valid only because that call is bound to fail before it reaches the chain.
  DelegationAsk ask{std::move(delegator), std::move(delegate_to), std::move(capabilities), level, {}, {}};
  // The parent is parsed after the other arguments were checked, as a root delegation checks them.
  if (ask.delegator.empty() || ask.delegate.empty() || level > 4)
    return std::unexpected(delegate_with_level(self.chain, std::move(ask), scope.scope).error());
  // The parsed values are dropped, since `delegate_with_level` parses the names again. This pass
  // exists for the order of errors: with an unknown capability and a malformed parent id, the
  // capability is reported.
  for (const auto& name : ask.capabilities)
    if (auto ok = parse_capability_name(name); !ok) return std::unexpected(std::move(ok.error()));
  // The separate prefix tells the caller which argument was malformed.
  auto parent = parse_uuid(parent_delegation_id, "invalid parent UUID: ");
  if (!parent) return std::unexpected(std::move(parent.error()));
  // From here on the ask describes a sub-delegation; leaving this out would store a root
  // delegation with no link to its parent.
  ask.parent = *parent;
  auto record = delegate_with_level(self.chain, std::move(ask), scope.scope);
  if (!record) return std::unexpected(std::move(record.error()));
  return record->delegation_id.to_string();
}

// The count is the length of the list that `revoke_cascade` would return for the same call, so the
// two methods cannot disagree: three revoked ids give 3.
std::expected<std::int64_t, ErrorValue> revoke(PyDelegationChain& self, std::string delegation_id) {
  auto ids = revoke_cascade_ids(self.chain, delegation_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return static_cast<std::int64_t>(ids->size());
}

std::expected<std::vector<std::string>, ErrorValue> revoke_cascade(PyDelegationChain& self,
                                                                  std::string delegation_id) {
  return revoke_cascade_ids(self.chain, delegation_id);
}

// Scans all records once and does not filter by state, so a revoked record can be the answer.
std::optional<PyDelegationRecord> last_delegation_record(const PyDelegationChain& self) {
  const native::delegation::DelegationRecord* last = nullptr;
  // The loop must bind by reference, because `last` keeps the address of a record beyond its
  // iteration.
  for (const auto& [id, record] : self.chain.records()) {
    // Tuples compare the time first and the id only when the times are equal, so the result does
    // not depend on the order of iteration. With times 10, 12 and 12, the record with the greater
    // id of the last two wins.
    if (last == nullptr || std::tie(record.created_at, record.delegation_id) >
                               std::tie(last->created_at, last->delegation_id))
      last = &record;
  }
  if (last == nullptr) return std::nullopt;
  // The record is copied out, so the Python object does not point into the chain and later grants
  // or revocations do not change it.
  return PyDelegationRecord{*last};
}

// There is no boolean result: a failed check comes back as an error, and success carries no value.
std::expected<void, ErrorValue> verify(const PyDelegationChain& self) { return plain(self.chain.verify()); }

// Counts stored records, whether or not they are active.
std::size_t chain_len(const PyDelegationChain& self) { return self.chain.records().size(); }
std::string chain_repr(const PyDelegationChain& self) {
  return fmt::format("VrixDelegationChain(delegations={})", chain_len(self));
}

// ---- VrixDelegationScope

PyDelegationScope make_scope(std::string domain, std::optional<std::vector<std::string>> operations,
                             std::optional<CountArg<std::uint64_t>> max_financial_cents) {
  // Omitted operations become an empty list, so None and [] make the same scope and the getter
  // returns a list in both cases. The financial limit stays optional, which keeps "no limit given"
  // apart from a limit of 0.
  return PyDelegationScope{native::DelegationScope{std::move(domain), operations.value_or(std::vector<std::string>{}),
                                                   max_financial_cents}};
}

// The direction matters: `self` is the narrower scope and the argument the wider one.
bool is_subset_of(const PyDelegationScope& self, const PyDelegationScope& parent) {
  return self.scope.is_subset_of(parent.scope);
}
std::string domain(const PyDelegationScope& self) { return self.scope.domain; }
std::vector<std::string> operations(const PyDelegationScope& self) { return self.scope.operations; }
std::optional<std::uint64_t> max_financial_cents(const PyDelegationScope& self) {
  return self.scope.max_financial_cents;
}
// The financial limit is not shown, so two scopes that differ only in it print alike.
std::string scope_repr(const PyDelegationScope& self) {
  return fmt::format("VrixDelegationScope(domain='{}', ops={})", self.scope.domain,
                     core::text_forms::string_list_debug(self.scope.operations));
}

}  // namespace vrix_delegation_ops

// The single way into the chain for all grants. Every check made here comes before the chain is
// called, so input refused by them leaves the chain unchanged. The ask is taken by value so that
// its strings and signer can be moved into the request.
std::expected<native::delegation::DelegationRecord, ErrorValue> delegate_with_level(
    native::DelegationChain& chain, DelegationAsk ask, const native::DelegationScope& scope) {
  if (auto ok = require_agent_id(ask.delegator); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = require_agent_id(ask.delegate); !ok) return std::unexpected(std::move(ok.error()));
  // Checked before the capability names, so level 9 together with an unknown name reports the
  // level.
  auto level = trust_level_of(ask.level);
  if (!level) return std::unexpected(std::move(level.error()));
  native::DelegationRequest request;
  // One bad name refuses the whole grant. Order and duplicates are passed on as given.
  for (const auto& name : ask.capabilities) {
    auto capability = parse_capability_name(name);
    if (!capability) return std::unexpected(std::move(capability.error()));
    request.capabilities.push_back(*capability);
  }
  // Moved only now because the checks above still read these strings.
  request.delegator = std::move(ask.delegator);
  request.delegate = std::move(ask.delegate);
  // Constraints and resource limits follow from the level alone; a caller can influence them only
  // by choosing another level.
  request.constraints = native::constraints_for_level(*level);
  request.resource_limits = native::limits_for_level(*level);
  // Copied, not moved, since the scope belongs to the caller and may be used for further grants.
  request.scope = scope;
  // Empty for a root delegation. The same native call at the end serves both kinds, and this field
  // tells them apart.
  request.parent_delegation_id = ask.parent;
  request.delegator_key = std::move(ask.signer);
  // The chain can still refuse the request, for example a scope wider than the parent's; `plain`
  // turns that refusal into the `ErrorValue` this function returns.
  return plain(chain.delegate_sub(request));
}

// Parses the id before touching the chain, so malformed text revokes nothing.
std::expected<std::vector<std::string>, ErrorValue> revoke_cascade_ids(native::DelegationChain& chain,
                                                                      std::string_view delegation_id) {
  auto id = parse_uuid(delegation_id, "invalid UUID: ");
  if (!id) return std::unexpected(std::move(id.error()));
  auto revoked = plain(chain.revoke_cascade(*id));
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  std::vector<std::string> ids;
  ids.reserve(revoked->size());
  // Keeps the order in which the chain lists the ids, which callers rely on to find the root
  // first.
  for (const auto& each : *revoked) ids.push_back(each.to_string());
  return ids;
}

// Uses the parser shared with the events bindings and changes only the start of its error message.
std::expected<core::Uuid, ErrorValue> parse_uuid(std::string_view text, std::string_view prefix) {
  auto id = events::parse_uuid_arg(text);
  if (id) return *id;
  // The reason is the shared UUID parser's, under this caller's prefix.
  constexpr std::string_view kShared = "invalid UUID: ";
  // With the prefix "invalid parent UUID: ", a message "invalid UUID: reason" becomes "invalid
  // parent UUID: reason". A message that starts differently is passed on unchanged.
  std::string message = std::move(id.error().message);
  if (message.starts_with(kShared)) message.replace(0, kShared.size(), prefix);
  // Built anew as a ValueError, so the kind of error does not depend on what the shared parser
  // returned.
  return std::unexpected(value_error(std::move(message)));
}

// Builds a plain summary without the signature, scope or limits; callers that need those use the
// full record.
PyRef delegation_summary_dict(const native::delegation::DelegationRecord& record) {
  std::vector<std::string> capabilities;
  for (auto capability : record.capabilities) capabilities.emplace_back(native::text_name(capability));
  // Stays empty for a root delegation, but the key is still added, so readers can look it up
  // without testing whether it exists.
  std::optional<std::string> parent;
  if (record.parent_delegation_id) parent = record.parent_delegation_id->to_string();
  DictBuilder dict;
  dict.add("delegation_id", record.delegation_id.to_string())
      .add("delegator", record.delegator)
      .add("delegate", record.delegate)
      .add("capabilities", std::move(capabilities))
      .add("active", record.is_active())
      .add("revoked", record.is_revoked())
      .add("created_at", instant_text(record.created_at))
      .add("parent_delegation_id", std::move(parent));
  return dict.finish();
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyDelegationChain> PyClass<vrix::PyDelegationChain>::define() {
  using namespace vrix::vrix_delegation_ops;
  // The names must follow the order of the C++ parameters after `self`, and they are also the
  // keywords Python callers use. `delegate_sub` takes the same five and then the parent id, hence
  // the extended copy.
  const std::vector<Param> grant{"delegator", "delegate", "capabilities", "level", "scope"};
  std::vector<Param> sub = grant;
  sub.emplace_back("parent_delegation_id");
  return ClassDef<vrix::PyDelegationChain>("VrixDelegationChain", kChainDoc)
      .constructor<&make_chain>({"keypair"})
      .method<&delegate>("delegate", kDelegateDoc, grant)
      .method<&delegate_record>("delegate_record", kDelegateRecordDoc, grant)
      .method<&delegate_sub>("delegate_sub", kDelegateSubDoc, sub)
      .method<&revoke>("revoke", kRevokeDoc, {"delegation_id"})
      .method<&revoke_cascade>("revoke_cascade", kRevokeCascadeDoc, {"delegation_id"})
      .method<&last_delegation_record>("last_delegation_record", kLastRecordDoc)
      .method<&verify>("verify", "Verifies all delegation signatures in the chain.")
      .len<&chain_len>()
      .repr<&chain_repr>();
}

// Only the domain is required; the other two arguments default to None, which `make_scope` turns
// into an empty operation list and an absent limit.
ClassDef<vrix::PyDelegationScope> PyClass<vrix::PyDelegationScope>::define() {
  using namespace vrix::vrix_delegation_ops;
  return ClassDef<vrix::PyDelegationScope>("VrixDelegationScope", kScopeDoc)
      .constructor<&make_scope>({"domain", arg("operations", none), arg("max_financial_cents", none)})
      .method<&is_subset_of>("is_subset_of", "Returns True if this scope is a subset of parent.", {"parent"})
      .getter<&domain>("domain")
      .getter<&operations>("operations")
      .getter<&max_financial_cents>("max_financial_cents")
      .repr<&scope_repr>();
}

}  // namespace verided::py

// `VrixTrustOperations`: one facade over the common trust operations. It owns no state but
// its delegation-depth ceiling and hands every call to the class bodies it mirrors, so the
// facade and the classes cannot drift apart.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bytes_arg.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/vrix/vrix_authority.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_delegation.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "bindings/python/vrix/vrix_operations.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "bindings/python/vrix/vrix_tracker.hpp"
#include "core/uuid.hpp"

namespace verided::py::vrix {

namespace vrix_operations_ops {

// Handed to `ClassDef` as the class documentation, so this text is what Python users read. The
// calls in its example have to keep matching the method names and argument order registered in
// `define()`.
constexpr const char* kFacadeDoc =
    "Facade for common VRIX trust operations.\n"
    "\n"
    "Groups the high-level entry points under one namespace. A pure router: it owns no state and\n"
    "hands every call to the trust types that are exposed one by one, so the source of truth\n"
    "stays in the protocol core.\n"
    "\n"
    "Example:\n"
    "    ops = VrixTrustOperations()\n"
    "    ops.verify(kp.public_key_hex(), b\"msg\", kp.sign(b\"msg\"))\n"
    "    ops.validate_delegation_chain(delegations)\n"
    "    authority = ops.establish(chain)\n"
    "    ops.audit(tracker, VrixActionType.llm_call(), {}, VrixActionOutcome.success(),\n"
    "              VrixResourceConsumption())";

// An empty optional means no ceiling at all; zero is a real ceiling and not another way to say
// unbounded. The stored type is `std::uint8_t`, so 255 is the largest ceiling that can be
// represented.
PyTrustOperations make_operations(std::optional<CountArg<std::uint8_t>> max_delegation_depth) {
  return PyTrustOperations{max_delegation_depth};
}

// Widening the stored 0 to 255 range to `std::int64_t` loses nothing. An unset ceiling goes back
// as `nullopt`, which keeps it distinct from a ceiling of 0.
std::optional<std::int64_t> max_delegation_depth(const PyTrustOperations& self) {
  if (!self.max_delegation_depth) return std::nullopt;
  return static_cast<std::int64_t>(*self.max_delegation_depth);
}

// Mirrors the constructor call: a ceiling of 3 prints as
// `VrixTrustOperations(max_delegation_depth=3)`, an unset one prints no argument. fmt formats
// `std::uint8_t` as a number, not as a character.
std::string operations_repr(const PyTrustOperations& self) {
  if (!self.max_delegation_depth) return "VrixTrustOperations()";
  return fmt::format("VrixTrustOperations(max_delegation_depth={})", *self.max_delegation_depth);
}

// A mismatch travels as the value `false` inside the `expected`, while the error side is kept for
// calls that reach no verdict. Collapsing the two would make a malformed key look like a bad
// signature.
std::expected<bool, ErrorValue> verify(const PyTrustOperations&, std::string_view public_key_hex, BytesArg message,
                                       const PySignature& signature) {
  return verify_generic_signature(signature.signature, public_key_hex, message.view());
}

// The chain is only read through a const reference, and a refusal by `authority_from_chain` is
// passed on unchanged as the error.
std::expected<PyOrganizationalAuthority, ErrorValue> establish(const PyTrustOperations&, const PyVessChain& chain) {
  return authority_from_chain(chain.chain);
}

// Unlike `establish`, this hands over the whole `PyVessChain` wrapper instead of its inner
// `chain`, since `chain_genesis_record` takes the wrapper.
std::expected<PyGenesisRecord, ErrorValue> establish_record(const PyTrustOperations&, const PyVessChain& chain) {
  return chain_genesis_record(chain);
}

// Adds no check of its own: the result or error of `record_evidence` goes back as it is, and the
// depth ceiling is not consulted.
std::expected<PyRef, ErrorValue> audit(const PyTrustOperations&, const PyTracker& tracker,
                                       const PyActionType& action_type, DictArg details,
                                       const PyActionOutcome& outcome, const PyResourceConsumption& resources) {
  return record_evidence(tracker, action_type, details, outcome, resources);
}

// Maps the Python token to the native enum by exact, case-sensitive comparison, so "success" is
// accepted and "Success" is an error. "undetermined" is a second spelling that yields the same
// `Unknown` value. A new enumerator needs both a branch here and a word in the error text below.
std::expected<native::audit::EventOutcome, ErrorValue> audit_outcome(std::string_view token) {
  using O = native::audit::EventOutcome;
  if (token == "success") return O::Success;
  if (token == "failure") return O::Failure;
  if (token == "held") return O::Held;
  if (token == "blocked") return O::Blocked;
  if (token == "unknown" || token == "undetermined") return O::Unknown;
  return std::unexpected(value_error(fmt::format(
      "unknown audit outcome '{}': expected one of success/failure/held/blocked/unknown", token)));
}

// Builds the event from the caller's strings plus a timestamp taken here, then has `mint` turn it
// into an anchor with the key pair's key. The caller has no way to set the time, and a supplied
// `event_id` is used exactly as given, without being parsed as a UUID.
std::expected<PyAuditAnchor, ErrorValue> audit_record(const PyTrustOperations&, const PyKeyPair& keypair,
                                                      std::string actor, std::string action, std::string resource,
                                                      std::string outcome, std::optional<std::string> event_id) {
  // The token is mapped before anything else, so an unknown outcome ends the call with no event
  // built and no key used.
  auto mapped = audit_outcome(outcome);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  native::audit::AuditEvent event;
  // Only an absent id gets a generated one. An empty string still counts as present and is kept,
  // because the test is on the optional and not on its content.
  event.event_id = event_id ? std::move(*event_id) : core::Uuid::new_v4().to_string();
  event.timestamp = utc_now();
  event.actor = std::move(actor);
  event.action = std::move(action);
  event.resource = std::move(resource);
  event.outcome = *mapped;
  // The event is moved into `mint` and must not be read afterwards; the anchor or the error is all
  // that remains of it.
  auto anchor = plain(native::AuditAnchor::mint(std::move(event), *keypair.key, native::default_alg_id()));
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  return PyAuditAnchor{std::move(*anchor)};
}

// A root delegation has depth 1; the ceiling, when set, bounds it.
std::expected<void, ErrorValue> check_depth(const PyTrustOperations& self, CountArg<std::uint64_t> depth) {
  // The empty-optional test has to come first, as it guards the dereference. The comparison is
  // strict, so the ceiling itself is allowed: with a ceiling of 3, depth 3 passes and depth 4 is
  // refused.
  if (self.max_delegation_depth && depth > *self.max_delegation_depth)
    return std::unexpected(value_error(fmt::format("delegation depth {} exceeds max_delegation_depth {}", depth,
                                                   *self.max_delegation_depth)));
  return {};
}

// Appends to the caller's chain in place and returns only the new id. `delegate_record` takes the
// same path but returns the whole record, and it fills the last field of `DelegationAsk` with
// `chain.key` where this one leaves it empty.
std::expected<std::string, ErrorValue> delegate(const PyTrustOperations& self, PyDelegationChain& chain,
                                                std::string delegator, std::string delegate_to,
                                                std::vector<std::string> capabilities, std::uint8_t level,
                                                const PyDelegationScope& scope) {
  // The depth passed is the constant 1, as this entry point creates root delegations only. A
  // ceiling of 0 therefore refuses the call (1 > 0), while a ceiling of 1 or more, or none, lets
  // it through. The check precedes the append, so a refused call leaves the chain untouched.
  if (auto ok = check_depth(self, 1); !ok) return std::unexpected(std::move(ok.error()));
  auto record = delegate_with_level(
      chain.chain, DelegationAsk{std::move(delegator), std::move(delegate_to), std::move(capabilities), level, {}, {}},
      scope.scope);
  if (!record) return std::unexpected(std::move(record.error()));
  return record->delegation_id.to_string();
}

// Takes the same parameters in the same order as `delegate`, which lets both share one parameter
// list in `define()`. A change to one signature has to be made in the other as well.
std::expected<PyDelegationRecord, ErrorValue> delegate_record(const PyTrustOperations& self, PyDelegationChain& chain,
                                                              std::string delegator, std::string delegate_to,
                                                              std::vector<std::string> capabilities,
                                                              std::uint8_t level, const PyDelegationScope& scope) {
  if (auto ok = check_depth(self, 1); !ok) return std::unexpected(std::move(ok.error()));
  // `DelegationAsk` is filled by position, so the order of the values matters: the delegator comes
  // before the delegate, and both are plain strings that the type system would not tell apart if
  // swapped.
  auto record = delegate_with_level(chain.chain,
                                    DelegationAsk{std::move(delegator), std::move(delegate_to),
                                                  std::move(capabilities), level, {}, chain.key},
                                    scope.scope);
  if (!record) return std::unexpected(std::move(record.error()));
  return PyDelegationRecord{std::move(*record)};
}

// Backs two Python methods, `revoke_delegation` and `revoke_cascade`, so a change here alters
// both. The id arrives as text and `revoke_cascade_ids` deals with it; the chain is modified in
// place.
std::expected<std::vector<std::string>, ErrorValue> revoke_delegation(const PyTrustOperations&,
                                                                     PyDelegationChain& chain,
                                                                     std::string delegation_id) {
  return revoke_cascade_ids(chain.chain, delegation_id);
}

// Works in two passes: first it collects the ids of the active delegations issued by this
// identity, then it revokes them one at a time. If a cascade fails, the call ends with that error
// in place of the list.
std::expected<std::vector<std::string>, ErrorValue> revoke_by_human(const PyTrustOperations&, PyDelegationChain& chain,
                                                                   std::string delegator_id) {
  // One instant serves both the selection and the later recheck, so a delegation cannot expire
  // between the two passes of this call.
  const core::UtcNanos now = utc_now();
  // Ids are copied out instead of revoking inside the loop over `records()`, because
  // `revoke_cascade` changes the chain that loop would still be walking.
  std::vector<core::Uuid> selected;
  for (const auto& [id, record] : chain.chain.records())
    if (record.delegator == delegator_id && record.is_active(now)) selected.push_back(id);
  std::vector<std::string> revoked;
  for (const auto& id : selected) {
    // An earlier cascade of this call may already have revoked it.
    const auto found = chain.chain.records().find(id);
    // Keeps ids from being handled twice. Suppose the identity issued both A and B, with B below
    // A: both are selected, revoking A takes B along, and when the loop reaches B it is no longer
    // active and is skipped, so B is listed once.
    if (found == chain.chain.records().end() || !found->second.is_active(now)) continue;
    auto ids = typed(chain.chain.revoke_cascade(id));
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (const auto& each : *ids) revoked.push_back(each.to_string());
  }
  return revoked;
}

// Builds a Python list holding one summary dict per record, in the order given; no records give an
// empty list. The pointers are only read here, so the chain that owns the records has to stay
// unchanged until this returns.
std::expected<PyRef, ErrorValue> summaries(const std::vector<const native::delegation::DelegationRecord*>& records) {
  // `PyList_New` returns a new reference, which `steal` takes over, so the list is released on
  // every early return.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto* record : records) {
    PyRef dict = delegation_summary_dict(*record);
    // `PyList_Append` takes its own reference to the dict, so the local `PyRef` can drop its one
    // at the end of each round. Both failures leave a Python exception set, which `pending_error`
    // picks up.
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Returns pointers into the chain's own records, not copies. They must be used before the chain is
// modified or destroyed; both callers finish with them inside a single call on a const chain.
std::vector<const native::delegation::DelegationRecord*> active_for(const native::DelegationChain& chain,
                                                                   std::string_view delegate_to) {
  const core::UtcNanos now = utc_now();
  std::vector<const native::delegation::DelegationRecord*> out;
  for (const auto& [id, record] : chain.records())
    if (record.delegate == delegate_to && record.is_active(now)) out.push_back(&record);
  return out;
}

// A delegate without active delegations gives an empty list, not an error; only an id refused by
// `require_agent_id` fails.
std::expected<PyRef, ErrorValue> get_delegation_chain(const PyTrustOperations&, const PyDelegationChain& chain,
                                                      std::string delegate_to) {
  if (auto ok = require_agent_id(delegate_to); !ok) return std::unexpected(std::move(ok.error()));
  return summaries(active_for(chain.chain, delegate_to));
}

// There is no boolean verdict: success carries no value, and a chain that does not verify comes
// back as the error.
std::expected<void, ErrorValue> validate_delegation_chain(const PyTrustOperations&, const PyDelegationChain& chain) {
  return typed(chain.chain.verify());
}

// Collects the union of capabilities over the active delegations and keeps the order of first
// appearance. Two records holding read, write and write, deploy give read, write, deploy.
std::expected<PyRef, ErrorValue> get_agent_capabilities(const PyTrustOperations&, const PyDelegationChain& chain,
                                                        std::string delegate_to) {
  if (auto ok = require_agent_id(delegate_to); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<native::Capability> held;
  for (const auto* record : active_for(chain.chain, delegate_to))
    for (auto capability : record->capabilities)
      if (std::find(held.begin(), held.end(), capability) == held.end()) held.push_back(capability);
  PyRef names = capability_names(held);
  if (!names) return std::unexpected(pending_error());
  return names;
}

// Separates two kinds of miss: text that is not a UUID is an error, whereas a well-formed id
// without active constraints gives None.
std::expected<PyRef, ErrorValue> get_agent_constraints(const PyTrustOperations&, const PyDelegationChain& chain,
                                                       std::string delegation_id) {
  auto id = parse_uuid(delegation_id, "invalid UUID: ");
  if (!id) return std::unexpected(std::move(id.error()));
  auto dimensions = chain.chain.active_constraints(*id);
  if (!dimensions) return PyRef::borrow(Py_None);
  // The dimensions reach Python by way of their JSON text, so the dict has the keys and value
  // types of that serialized form.
  PyRef dict = dict_from_json_text(dimensions->serialize());
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Filters by issuer alone. Unlike `active_for`, it does not ask `is_active`, which is why revoked
// and expired delegations stay in the result.
std::expected<PyRef, ErrorValue> find_delegations_by_human_origin(const PyTrustOperations&,
                                                                  const PyDelegationChain& chain,
                                                                  std::string delegator_id) {
  std::vector<const native::delegation::DelegationRecord*> out;
  for (const auto& [id, record] : chain.chain.records())
    if (record.delegator == delegator_id) out.push_back(&record);
  return summaries(out);
}

}  // namespace vrix_operations_ops

}  // namespace verided::py::vrix

namespace verided::py {

// Binds the functions above to their Python names. Each parameter list names the C++ parameters
// after `self`, in order, and these become the Python argument names: the C++ `delegate_to`, for
// instance, is called `delegate` in Python. Reordering a C++ signature without its list would
// attach names to the wrong values.
ClassDef<vrix::PyTrustOperations> PyClass<vrix::PyTrustOperations>::define() {
  using namespace vrix::vrix_operations_ops;
  // Shared by `delegate` and `delegate_record`; its six names match the six parameters that follow
  // `self` in both.
  const std::vector<Param> grant{"chain", "delegator", "delegate", "capabilities", "level", "scope"};
  return ClassDef<vrix::PyTrustOperations>("VrixTrustOperations", kFacadeDoc)
      .constructor<&make_operations>({arg("max_delegation_depth", none)})
      .getter<&max_delegation_depth>("max_delegation_depth",
                                     "Returns the configured delegation-depth ceiling, or ``None`` if unbounded.")
      .method<&verify>("verify",
                       "Verifies a GENERIC Ed25519 signature (made by `VrixKeyPair.sign`) against a public key\n"
                       "and a message. True and False are both determined verdicts; ValueError is raised when no\n"
                       "verdict can be reached (a key that is not hex, not 32 bytes, not a valid Ed25519\n"
                       "encoding, or a small-order point). A protocol signature is checked with\n"
                       "`VrixSignature.verify_protocol_message`. A failed verification is False, never\n"
                       "VrixAuthorityError.",
                       {"public_key_hex", "message", "signature"})
      .method<&establish>("establish",
                          "Establishes a `VrixOrganizationalAuthority` from a rooted VESS chain; the chain must\n"
                          "already have a genesis block, otherwise VrixAuthorityError.",
                          {"chain"})
      .method<&establish_record>("establish_record",
                                 "Projects the genesis block of a VESS chain into the L2 `VrixGenesisRecord`, signed\n"
                                 "with the chain's root key with the public key embedded, so that it re-verifies\n"
                                 "after a `from_dict(record.to_dict())` round trip without the chain. ValueError when\n"
                                 "the chain has no genesis block or the projection fails.",
                                 {"chain"})
      .method<&audit>("audit",
                      "Record an action into an `VrixTracker`, producing an evidence\n"
                      "record suitable for the audit ledger.\n"
                      "\n"
                      "This is the single entry point for audit emission — callers should\n"
                      "NOT bypass it by calling `tracker.record_action` directly, so that\n"
                      "future policy layers (rate limits, PII filters) can be inserted\n"
                      "here without touching every call site.",
                      {"tracker", "action_type", "details", "outcome", "resources"})
      .method<&audit_record>("audit_record",
                             "Creates a per-action audit event and projects it into the L2 `VrixAuditAnchor`, signed\n"
                             "with the given key pair (public key embedded). `outcome` is one of \"success\",\n"
                             "\"failure\", \"held\", \"blocked\"; `event_id` defaults to a fresh UUID. ValueError for\n"
                             "an unknown outcome token or a failed projection.",
                             {"keypair", "actor", "action", "resource", "outcome", arg("event_id", none)})
      .method<&delegate>("delegate",
                         "Appends a new root delegation to an existing chain and returns its id as a UUID string.\n\n"
                         "A delegation deeper than `max_delegation_depth` (a root has depth 1) is refused.",
                         grant)
      .method<&delegate_record>("delegate_record",
                                "Delegates and returns the full signed `VrixDelegationRecord` (L2 lineage parity);\n"
                                "it reuses `VrixDelegationChain.delegate_record` unchanged.",
                                grant)
      .method<&revoke_delegation>("revoke_delegation",
                                  "Revokes one delegation and all sub-delegations rooted at it (cascade) and returns\n"
                                  "every revoked id; the work is `VrixDelegationChain.revoke_cascade`.",
                                  {"chain", "delegation_id"})
      .method<&revoke_delegation>("revoke_cascade", "Alias of `revoke_delegation` naming the cascade explicitly.",
                                  {"chain", "delegation_id"})
      .method<&revoke_by_human>("revoke_by_human",
                                "Revokes every active delegation the identity issued on the chain, each cascading, and\n"
                                "returns all revoked ids.",
                                {"chain", "delegator_id"})
      .method<&get_delegation_chain>("get_delegation_chain",
                                     "Returns the active delegations held by a delegate as a list of dicts; a revoked\n"
                                     "one drops out (`find_delegations_by_human_origin` gives the full history).",
                                     {"chain", "delegate"})
      .method<&validate_delegation_chain>("validate_delegation_chain",
                                          "Validates a delegation chain with its own signature and constraint checks.",
                                          {"chain"})
      .method<&get_agent_capabilities>("get_agent_capabilities",
                                       "Returns the distinct capability names a delegate holds through active\n"
                                       "delegations.",
                                       {"chain", "delegate"})
      .method<&get_agent_constraints>("get_agent_constraints",
                                      "Returns the effective constraint dimensions of a delegation as a dict, or None\n"
                                      "if the delegation is unknown, revoked or expired.",
                                      {"chain", "delegation_id"})
      .method<&find_delegations_by_human_origin>("find_delegations_by_human_origin",
                                                 "Returns every delegation the identity issued, revoked ones included.",
                                                 {"chain", "delegator_id"})
      .repr<&operations_repr>();
}

}  // namespace verided::py

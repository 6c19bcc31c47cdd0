/*
 * Drives the audit chain and the lifecycle state machine from Python and converts between Python
 * objects and JSON values. A chain identity creates an audit chain, the chain's engine handle is
 * given to each lifecycle made from it, and both direct records and lifecycle transitions come
 * back through one wrapper as the same record class. Calls that touch the ledger fetch the shared
 * runtime and block on a native task; native failures there become DelegateError, or
 * DelegateLifecycleError for an illegal edge. State queries and the two transition-table functions
 * read values directly and need no runtime.
 */
#include "bindings/python/delegate/delegate_operations.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_ledger_classes.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/record_text.hpp"
#include "vrix/random_id.hpp"

namespace verided::py::delegate {

namespace delegate_operations_ops {

namespace audit = ::verided::delegate::audit;
namespace rt = ::verided::delegate::runtime;
namespace native_vrix = ::verided::vrix;

// ---- DelegateChainId

PyDelegateChainId make_chain_id(std::string spec_version, std::string tier) {
  return PyDelegateChainId{audit::make_chain_id(std::move(spec_version), tier)};
}

std::string chain_id_spec_version(const PyDelegateChainId& self) { return self.id.spec_version; }
std::string chain_id_major(const PyDelegateChainId& self) { return std::string(audit::major_version(self.id.spec_version)); }
bool chain_id_requires_reroot(const PyDelegateChainId& self, std::string target_spec_version) {
  return audit::requires_reroot(self.id, target_spec_version);
}

// Shared by both classes, so that a chain and its identity print the same two fields and differ
// only in the class name in front.
std::string identity_repr(std::string_view class_name, const audit::DelegateChainId& id) {
  return std::string(class_name) + "(spec_version=" + core::record_text::text(id.spec_version) +
         ", tier=" + core::record_text::text(audit::tier_text(id)) + ")";
}
std::string chain_id_repr(const PyDelegateChainId& self) { return identity_repr("DelegateChainId", self.id); }

// ---- DelegateAuditChain

PyDelegateAuditChain make_audit_chain(const PyDelegateChainId& chain_id) {
  // The engine is held by shared pointer to const: copies of the handle reach the same ledger, and
  // appending goes through the engine's const interface.
  return PyDelegateAuditChain{std::make_shared<const audit::AuditChainEngine>(chain_id.id)};
}

PyDelegateAuditChainRecord chain_record(native_vrix::LedgerEntry entry) {
  return PyDelegateAuditChainRecord{audit::AuditChainRecord{std::move(entry)}};
}

Result<PyDelegateAuditChainRecord, ErrorValue> chain_record_content(const PyDelegateAuditChain& self, PyRef content) {
  // Conversion comes first because it works on Python objects and so needs the interpreter lock,
  // which the wait below gives up. It also means that refused content returns before the chain is
  // touched.
  auto value = py_to_json_value(content.get());
  if (!value) return unexpected(std::move(value.error()));
  auto runtime = shared_runtime::delegate();
  if (!runtime) return unexpected(std::move(runtime.error()));
  native_vrix::LedgerContent evidence = native_vrix::LedgerEvidence{std::move(*value)};
  auto appended = block_on(**runtime, self.engine->append(std::move(evidence)));
  if (!appended) return unexpected(custom_error(kDelegateError, "audit record failed: " + appended.error().message()));
  return chain_record(std::move(*appended));
}

Result<std::optional<std::uint64_t>, ErrorValue> chain_head_sequence(const PyDelegateAuditChain& self) {
  auto runtime = shared_runtime::delegate();
  if (!runtime) return unexpected(std::move(runtime.error()));
  auto head = block_on(**runtime, self.engine->head());
  if (!head) return unexpected(custom_error(kDelegateError, "audit head read failed: " + head.error().message()));
  // An empty chain is a successful read without an entry, kept apart from the failed read above;
  // Python gets None, not a number standing for emptiness.
  if (!head->has_value()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*head)->sequence);
}

// The walk itself is synchronous; wrapping it in a coroutine lets block_on run it like the other
// ledger calls. The handle is taken by value because a coroutine copies such parameters into its
// frame, which keeps the engine alive until the walk ends; a reference would give no such hold.
async::Task<Result<native_vrix::LedgerIntegrity, native_vrix::VrixError>> walk_ledger(audit::ChainHandle engine) {
  co_return engine->ledger()->verify_integrity();
}

Result<vrix::PyLedgerIntegrity, ErrorValue> chain_verify_integrity(const PyDelegateAuditChain& self) {
  auto runtime = shared_runtime::delegate();
  if (!runtime) return unexpected(std::move(runtime.error()));
  auto verdict = block_on(**runtime, walk_ledger(self.engine));
  if (!verdict) {
    return unexpected(
        custom_error(kDelegateError, "audit integrity verification failed: " + verdict.error().message()));
  }
  return vrix::PyLedgerIntegrity{*verdict};
}

PyDelegateChainId chain_chain_id(const PyDelegateAuditChain& self) { return PyDelegateChainId{self.engine->chain_id()}; }
std::string audit_chain_repr(const PyDelegateAuditChain& self) {
  return identity_repr("DelegateAuditChain", self.engine->chain_id());
}

// ---- DelegateLifecycle

// The delegate id comes from the operating system's random source; a source that cannot
// deliver ends the call as an aborted operation (never a guessable id, never a dead process).
Result<PyDelegateLifecycle, ErrorValue> make_lifecycle(const PyDelegateAuditChain& audit) {
  // The id is drawn before the lifecycle is built, so a failed draw leaves no half-made object.
  // The lifecycle then receives the audit chain's own handle, which is how its transitions land on
  // that chain.
  auto id = native_vrix::random_uuid();
  if (!id) {
    // The pointer is null when the error is of another kind. An Internal error gives its bare
    // detail and others their full message, so the cause reaches the caller either way.
    const auto* internal = id.error().as<native_vrix::errors::Internal>();
    return unexpected(internal_fault(internal != nullptr ? internal->detail : id.error().message()));
  }
  return PyDelegateLifecycle{rt::DelegateLifecycle(audit.engine, *id)};
}

PyDelegateId lifecycle_delegate_id(const PyDelegateLifecycle& self) {
  return PyDelegateId{rt::DelegateId{self.lifecycle.delegate_id()}};
}
PyDelegateLifecycleState lifecycle_state(const PyDelegateLifecycle& self) {
  return PyDelegateLifecycleState{self.lifecycle.state()};
}
std::string lifecycle_repr(const PyDelegateLifecycle& self) {
  return "DelegateLifecycle(state=" + std::string(rt::name(self.lifecycle.state())) + ")";
}

// Exclusive for the whole call, the time without the interpreter lock included: a second
// transition of this object is refused at once rather than racing this one.
Result<PyDelegateAuditChainRecord, ErrorValue> lifecycle_transition(PyDelegateLifecycle& self,
                                                                    const PyDelegateLifecycleState& to) {
  auto runtime = shared_runtime::delegate();
  if (!runtime) return unexpected(std::move(runtime.error()));
  // Copied while the interpreter lock is held, so the task is given a value of its own and not a
  // field of the Python object `to`.
  const rt::LifecycleState target = to.record;
  auto moved = block_on(**runtime, self.lifecycle.transition(target));
  if (!moved) {
    // Two kinds of failure stay distinct in Python: an illegal edge is DelegateLifecycleError, and
    // any other failure of the transition is DelegateError.
    const bool illegal = moved.error().is_illegal_transition();
    return unexpected(custom_error(illegal ? kDelegateLifecycleError : kDelegateError, moved.error().message()));
  }
  return chain_record(std::move(*moved));
}

std::optional<PyDelegateLifecycleState> legal_next(const PyDelegateLifecycleState& state) {
  // A missing successor is passed on as nullopt, which Python sees as None, and not as an error. A
  // loop can therefore follow successors from `Proposed` until None: six states in one line give
  // five steps.
  const auto next = rt::legal_next(state.record);
  if (!next) return std::nullopt;
  return PyDelegateLifecycleState{*next};
}

// Only the table is consulted: a true answer says nothing of a given lifecycle's present state,
// which `transition` judges for itself when called.
bool is_legal_transition(const PyDelegateLifecycleState& from, const PyDelegateLifecycleState& to) {
  return rt::is_legal_transition(from.record, to.record);
}

constexpr const char kChainIdDoc[] = "The identity of one append-only audit chain: `(spec_version, tier)`.";
constexpr const char kAuditChainDoc[] =
    "The M4 append-only hash-chained audit engine (the audit-append factor).\n"
    "\n"
    "The same backing chain can be shared with any number of `DelegateLifecycle` objects:\n"
    "their transitions attest on this exact chain. The chain lives in memory only and keeps\n"
    "the newest 10,000 entries (each eviction is logged).";
constexpr const char kRecordDoc[] =
    "Append one Evidence record (`content` converted to canonical JSON) and return the\n"
    "composed audit-chain record.";
constexpr const char kHeadDoc[] =
    "The sequence number of the chain's newest entry (its head), or None for an empty chain.\n"
    "\n"
    "The head's identity and hash stay internal; the sequence is the stable value a Python\n"
    "consumer needs. It reads the whole chain.";
constexpr const char kVerifyDoc[] =
    "Verify the append-only hash chain end-to-end.\n"
    "\n"
    "Any tamper or integrity failure raises `DelegateError`. The verdict is \"verified\" with\n"
    "the number of entries it was earned over, or \"not_determined\" when the chain holds no\n"
    "entries: a walk that examined nothing is not a pass, and the verdict is then false in a\n"
    "truth test, so `if chain.verify_integrity():` fails closed.";
constexpr const char kLifecycleDoc[] =
    "The guarded Delegate lifecycle state machine (D3 — single linear chain).\n"
    "\n"
    "Seeded at `Proposed`. Every accepted transition appends exactly one audit entry to the\n"
    "given `DelegateAuditChain` before the state advances; every illegal edge raises a typed\n"
    "`DelegateLifecycleError` and emits no audit entry.";
constexpr const char kTransitionDoc[] =
    "Attempt the lifecycle transition to `to`.\n"
    "\n"
    "On the legal edge the call appends one audit entry, advances the state and returns the\n"
    "audit record; on an illegal edge it raises `DelegateLifecycleError` with no audit entry\n"
    "and the state unchanged.";

}  // namespace delegate_operations_ops

// The frame's conversion reports a refusal as a pending Python exception, and this turns it into
// an ErrorValue. For a NaN the pending ValueError becomes a DelegateError made of the fixed prefix
// and the ValueError's own words; for a set the pending TypeError goes on unchanged.
Result<core::json::Json, ErrorValue> py_to_json_value(PyObject* obj) {
  auto value = py_to_json(obj);
  if (value) return std::move(*value);
  // A number JSON cannot carry stays the delegate family's own refusal, now naming the field.
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return unexpected(pending_error());
  // The text is taken from the pending ValueError before the new error stands in for it. The match
  // above includes subclasses of ValueError, so those are reworded in the same way.
  return unexpected(custom_error(kDelegateError, "value is not JSON-serializable: " + take_pending_exception_str()));
}

Result<PyRef, ErrorValue> json_value_to_py(const core::json::Json& value) {
  // An empty reference means that a Python exception is pending, which is carried on as it stands.
  PyRef out = json_to_python(value);
  if (!out) return unexpected(pending_error());
  return out;
}

PyMethodDef* delegate_legal_next() {
  return function_def<&delegate_operations_ops::legal_next>(
      "delegate_legal_next",
      "The legal linear successor of `state`, or `None` if `state` is terminal.\n"
      "\n"
      "`None` is also the answer for an unrecognised state (fail-closed); a\n"
      "`DelegateLifecycleState` always holds one of the six states, so `None` comes only for\n"
      "`Archived`.",
      {"state"});
}

// `from` is a reserved word in Python, so a caller gives the first argument by position.
PyMethodDef* delegate_is_legal_transition() {
  return function_def<&delegate_operations_ops::is_legal_transition>(
      "delegate_is_legal_transition", "Whether `from → to` is the single legal forward edge in the D3 chain.",
      {"from", "to"});
}

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateChainId> PyClass<delegate::PyDelegateChainId>::define() {
  using namespace delegate::delegate_operations_ops;
  // `tier` may be left out and is then on_prem; `spec_version` has no default, so the caller must
  // name one.
  return ClassDef<delegate::PyDelegateChainId>("DelegateChainId", kChainIdDoc)
      .constructor<&make_chain_id>({"spec_version", arg("tier", "on_prem")})
      .method<&chain_id_spec_version>("spec_version", "The specification version this chain was rooted under.")
      .method<&chain_id_major>("major", "The major component of the spec version (used for re-root decisions).")
      .method<&chain_id_requires_reroot>(
          "requires_reroot",
          "Whether moving to `target_spec_version` needs a chain re-root: a major specification\n"
          "change does, a minor or patch upgrade happens in place.",
          {"target_spec_version"})
      .repr<&chain_id_repr>();
}

ClassDef<delegate::PyDelegateAuditChain> PyClass<delegate::PyDelegateAuditChain>::define() {
  using namespace delegate::delegate_operations_ops;
  // Python's `record` is bound to chain_record_content; the similarly named chain_record is the
  // internal wrapper and takes a native ledger entry.
  return ClassDef<delegate::PyDelegateAuditChain>("DelegateAuditChain", kAuditChainDoc)
      .constructor<&make_audit_chain>({"chain_id"})
      .method<&chain_record_content>("record", kRecordDoc, {"content"})
      .method<&chain_head_sequence>("head_sequence", kHeadDoc)
      .method<&chain_verify_integrity>("verify_integrity", kVerifyDoc)
      .method<&chain_chain_id>("chain_id", "The chain identity `(spec_version, tier)`.")
      .repr<&audit_chain_repr>();
}

ClassDef<delegate::PyDelegateLifecycle> PyClass<delegate::PyDelegateLifecycle>::define() {
  using namespace delegate::delegate_operations_ops;
  // An existing DelegateAuditChain is a required argument, so a lifecycle made from Python has a
  // chain to attest on from the start.
  return ClassDef<delegate::PyDelegateLifecycle>("DelegateLifecycle", kLifecycleDoc)
      .constructor<&make_lifecycle>({"audit"})
      .method<&lifecycle_delegate_id>("delegate_id", "This Delegate's opaque identity.")
      .method<&lifecycle_state>("state", "The current lifecycle state.")
      .method<&lifecycle_transition>("transition", kTransitionDoc, {"to"})
      .repr<&lifecycle_repr>();
}

}  // namespace verided::py

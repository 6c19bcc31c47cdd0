/*
 * Computes the effective envelope of a role chain for Python and wraps the result in a read-only
 * snapshot. `effective` unwraps the role records in order, adds the optional task and leaves the
 * intersection to the runtime; a failure becomes a Python exception and no partial snapshot is
 * returned. The other functions are views of the stored snapshot as text and change nothing in it.
 * Since the snapshot owns its result, later changes to the roles need a new computation to be
 * seen.
 */
#include "bindings/python/delegate/delegate_envelopes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/delegate/delegate_trust_error.hpp"
#include "bindings/python/delegate/delegate_records.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/time.hpp"
#include "delegate/runtime/effective_envelope.hpp"
#include "vrix/keys.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::py::delegate {

namespace delegate_envelopes_ops {

// Both parameters are taken by value, which lets the records be moved into the chain while the
// Python objects keep theirs.
Result<PyDelegateEffectiveEnvelopeSnapshot, ErrorValue> effective(std::vector<PyDelegateRoleEnvelope> roles,
                                                                  std::optional<PyDelegateTaskEnvelope> task) {
  // The runtime needs a contiguous list of its own record type. Order is kept, root first, because
  // the addresses and the version hash in the snapshot follow the order given. An empty list is
  // passed on as it is, for the runtime to refuse.
  std::vector<::verided::governance::RoleEnvelope> chain;
  chain.reserve(roles.size());
  for (auto& role : roles) chain.push_back(std::move(role.record));
  // The task is optional, and a null pointer tells the runtime that none was given. Otherwise the
  // pointer refers to this call's own parameter, which stays alive until the function returns.
  auto snapshot =
      ::verided::delegate::runtime::effective_multi_role_envelope(chain, task ? &task->record : nullptr);
  // Returns before the snapshot is dereferenced, so there is no path on which Python receives an
  // empty envelope in place of an error.
  if (!snapshot) return unexpected(delegate_error_to_py(snapshot.error()));
  return PyDelegateEffectiveEnvelopeSnapshot{std::move(*snapshot)};
}

// Writes only the envelope part. Callers that also need the chain, hash and time have to use
// `to_json`.
std::string envelope_to_json(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  return self.snapshot.envelope.to_json();
}

// One text per role, so the list has the length and order of the supplied chain; the task adds no
// entry. The texts are copies made for display.
std::vector<std::string> chain(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  std::vector<std::string> out;
  out.reserve(self.snapshot.chain.size());
  for (const auto& address : self.snapshot.chain) out.push_back(address.text());
  return out;
}

// Each byte becomes two digits, so the 32-byte hash gives 64 characters. `to_json` writes the same
// hash as a list of integers, and the two forms have to be converted before they are compared.
std::string version_hash_hex(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  return ::verided::vrix::keys::hash_to_hex(self.snapshot.version_hash);
}

// Spells the UTC offset as "+00:00", while `to_json` ends the same instant with "Z". Comparing the
// two as strings fails even though the time is equal, so parse them first.
std::string computed_at(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  return core::rfc3339_utc(core::UtcTime::from(self.snapshot.computed_at));
}

// Uses the serialiser of the envelope library instead of joining the views above, since the chain
// is written there as address objects and not as display texts.
std::string to_json(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  return ::verided::zarn::effective_snapshot_json(self.snapshot);
}

// Gives the chain's length and leaves out addresses and limits, so logging a snapshot stays short:
// three roles print as chain_len=3.
std::string snapshot_repr(const PyDelegateEffectiveEnvelopeSnapshot& self) {
  return fmt::format("DelegateEffectiveEnvelopeSnapshot(chain_len={}, computed_at=\"{}\")",
                     self.snapshot.chain.size(), computed_at(self));
}

constexpr const char kSnapshotDoc[] =
    "The effective constraint envelope of a chain of role envelopes, as\n"
    "`delegate_effective_multi_role_envelope` computed it: the per-dimension intersection\n"
    "(the tighter constraint wins on every dimension), the chain's addresses, a version hash\n"
    "and the computation time.\n"
    "\n"
    "Output only: there is no constructor and no `from_dict`/`from_json`. The chain carries\n"
    "address provenance, and a snapshot rebuilt from outside data could feed an authorisation\n"
    "or containment decision unvalidated; compute it again instead. The chain is shown only as\n"
    "display texts, which no operation accepts as an address. The version hash covers the\n"
    "version numbers of the chain that was supplied: informational, no freshness proof.";

}  // namespace delegate_envelopes_ops

PyMethodDef* delegate_effective_multi_role_envelope() {
  // `arg("task", none)` makes the argument optional. Leaving it out or passing None gives an empty
  // optional, which `effective` turns into the null pointer.
  return function_def<&delegate_envelopes_ops::effective>(
      "delegate_effective_multi_role_envelope",
      "The effective envelope of `roles` (a sequence of `DelegateRoleEnvelope`, root first),\n"
      "narrowed by `task` (a `DelegateTaskEnvelope`) when one is given.\n"
      "\n"
      "The chain is intersected pairwise in the order given, never united: on every dimension\n"
      "the tighter constraint wins. A task may only tighten: it is checked against the chain's\n"
      "result, then intersected in. Fails closed: an empty chain, a widening task and every\n"
      "other failure raise `DelegateEnvelopeError`; the result is never empty or None.",
      {"roles", arg("task", none)});
}

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateEffectiveEnvelopeSnapshot> PyClass<delegate::PyDelegateEffectiveEnvelopeSnapshot>::define() {
  using namespace delegate::delegate_envelopes_ops;
  // Neither a constructor nor a reader is registered, so for Python the one source of snapshots is
  // the computing function. Adding a reader would let a hand-written envelope pass as a computed
  // one.
  return ClassDef<delegate::PyDelegateEffectiveEnvelopeSnapshot>("DelegateEffectiveEnvelopeSnapshot", kSnapshotDoc)
      .not_instantiable()
      .method<&envelope_to_json>("envelope_to_json",
                                 "The effective envelope as JSON text, in the form of\n"
                                 "`DelegateZarnConstraintEnvelope.to_json`; its `dimensions` hold the tightest\n"
                                 "constraint of each dimension.")
      .method<&chain>("chain", "The address of each role envelope, in the order given, as display texts (D1-R1).")
      .method<&version_hash_hex>("version_hash_hex", "The version hash as 64 lower-case hexadecimal digits.")
      .method<&computed_at>("computed_at", "When the snapshot was computed (RFC 3339, \"+00:00\").")
      .method<&to_json>("to_json",
                        "The whole snapshot as JSON text without spaces: `envelope`, `chain` (address\n"
                        "objects), `version_hash` (32 integers) and `computed_at` (RFC 3339 with \"Z\").")
      .repr<&snapshot_repr>();
}

}  // namespace verided::py

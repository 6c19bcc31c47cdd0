/*
 * Wraps three signed or constraining trust records for Python: a capability attestation, a
 * constraint envelope and the lineage aggregate that holds both next to delegations and audit
 * anchors. Input comes in as a dict, is read into a JSON value and then into a native record;
 * output goes the other way, with the JSON text derived from the dict so that both forms agree. A
 * lineage is re-verified when it is read, and again by `verified_children` before a count or a
 * folded envelope is handed out. Failures found here become ValueError, with a prefix that tells
 * which step refused.
 */
#include "bindings/python/vrix/vrix_lineage.hpp"

#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "core/json/writer.hpp"
#include "vrix/record_dicts.hpp"

namespace verided::py::vrix {

namespace vrix_lineage_ops {

// The four texts are matched to the members of `WireTexts` by position, so their order must not
// change: swapped entries still compile and only show up as wrong error messages. The same holds
// for the two tables below.
constexpr WireTexts kAttestationTexts{"invalid attestation dict: ", "attestation dict must be a JSON object",
                                      "attestation", "cannot deserialize capability attestation: "};
constexpr WireTexts kEnvelopeTexts{"invalid envelope dict: ", "envelope dict must be a JSON object", "envelope",
                                   "cannot deserialize constraint envelope: "};
constexpr WireTexts kLineageTexts{"invalid lineage dict: ", "lineage dict must be a JSON object", "lineage",
                                  "cannot deserialize lineage chain: "};

// Used as the error text when a lineage has no agent-scoped children; the calling method puts its
// own prefix in front. From `verify_all` the message thus starts `aggregate verify_all failed:
// signature verification failed: lineage verification is NOT DETERMINED`.
constexpr std::string_view kNotDetermined =
    "signature verification failed: lineage verification is NOT DETERMINED: the chain carries zero agent-scoped "
    "children (no capability attestation, no delegation, no audit anchor), so re-verification established nothing "
    "about this agent — an empty basis is not a pass";

// Builds a new Python list by passing each native item through `wrap`, which chooses the Python
// class. An empty `PyRef` means failure, and the list filled so far is released. Since the list is
// new on each call, appending to it or removing from it in Python leaves the native collection as
// it was.
template <class Items, class Wrap>
PyRef list_of(const Items& items, Wrap wrap) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const auto& item : items) {
    // The type returned by `wrap` selects the `ToPython` conversion, so the same loop serves
    // delegations, attestations and anchors. The converted object is owned by `object`, and the
    // append adds a reference for the list.
    PyRef object = PyRef::steal(ToPython<decltype(wrap(item))>::convert(wrap(item)));
    if (!object || PyList_Append(list.get(), object.get()) < 0) return {};
  }
  return list;
}

// ---- VrixCapabilityAttestation

std::expected<PyCapabilityAttestation, ErrorValue> attestation_from_dict(DictArg data) {
  // Reading and checking both happen inside `read_signed_record`; its error is already a finished
  // `ErrorValue` and is passed on unchanged. The Python object is made only after success, so a
  // refused dict never yields a half-filled attestation.
  auto record = read_signed_record<native::CapabilityAttestation>(data, kAttestationTexts);
  if (!record) return std::unexpected(std::move(record.error()));
  return PyCapabilityAttestation{std::move(*record)};
}

PyRef attestation_to_dict(const PyCapabilityAttestation& self) {
  return written_dict(self.attestation);
}
// Serialises the dict from `attestation_to_dict` instead of the native record, so a change to the
// dict form reaches the JSON string without a second edit.
PyRef attestation_to_json(const PyCapabilityAttestation& self) { return json_text_of(attestation_to_dict(self)); }
std::string att_alg_id(const PyCapabilityAttestation& self) { return self.attestation.alg_id.text(); }
std::string att_agent_id(const PyCapabilityAttestation& self) { return self.attestation.agent_id; }
// Returns a copy of the list, so changes made in Python do not reach the signed record.
std::vector<std::string> att_capabilities(const PyCapabilityAttestation& self) {
  return self.attestation.capabilities;
}
// Takes a detour through JSON text: the entries go into a `JsonObject`, are written out and then
// read back as a Python dict. Nested values are converted by the same `dict_from_json_text` that
// serves the envelope. The result is a fresh dict each time, so editing it cannot alter the
// attestation; an attestation without constraints gives an empty object.
PyRef att_constraints(const PyCapabilityAttestation& self) {
  core::json::JsonObject map;
  for (const auto& [key, value] : self.attestation.constraints) map.insert(key, value);
  return dict_from_json_text(core::json::to_text(core::json::Json(std::move(map))));
}
std::string att_issuer(const PyCapabilityAttestation& self) { return self.attestation.issuer; }
std::string att_valid_from(const PyCapabilityAttestation& self) { return instant_text(self.attestation.valid_from); }
std::string att_valid_until(const PyCapabilityAttestation& self) {
  return instant_text(self.attestation.valid_until);
}
std::string att_signer(const PyCapabilityAttestation& self) { return self.attestation.signer_public_key; }
std::string att_signature(const PyCapabilityAttestation& self) { return self.attestation.signature.to_hex(); }

// Shows how many capabilities there are, not which: an attestation with two of them prints
// `capabilities=2`. The values are put between quotes without escaping, so the text is meant for
// people, not for parsing.
std::string attestation_repr(const PyCapabilityAttestation& self) {
  return fmt::format("VrixCapabilityAttestation(agent_id='{}', capabilities={}, alg_id='{}')",
                     self.attestation.agent_id, self.attestation.capabilities.size(), self.attestation.alg_id.text());
}

// ---- VrixConstraintEnvelope

std::expected<PyConstraintEnvelope, ErrorValue> envelope_from_dict(DictArg data) {
  // `read_wire_dict` reports its own failures as an `ErrorValue`, whereas the native conversion
  // after it returns a plain message that still has to be wrapped by `value_error`. That is why
  // the two error branches differ.
  auto value = read_wire_dict(data, kEnvelopeTexts);
  if (!value) return std::unexpected(std::move(value.error()));
  // The JSON value is moved in and must not be used after this call; the lineage reader passes its
  // value without moving it.
  auto envelope = native::envelope_from_dict_value(std::move(*value));
  if (!envelope) return std::unexpected(value_error(std::move(envelope.error())));
  return PyConstraintEnvelope{std::move(*envelope)};
}

// The native projection is written to JSON text and read back as Python objects, where the
// attestation and the lineage use `written_dict`. `envelope_to_json` builds on this result, so
// both outputs follow the one projection.
PyRef envelope_to_dict(const PyConstraintEnvelope& self) {
  return dict_from_json_text(core::json::to_text(native::envelope_to_dict_value(self.envelope)));
}
PyRef envelope_to_json(const PyConstraintEnvelope& self) { return json_text_of(envelope_to_dict(self)); }
std::string envelope_id(const PyConstraintEnvelope& self) { return self.envelope.envelope_id.to_string(); }
std::string version(const PyConstraintEnvelope& self) { return self.envelope.version; }
std::string issuer(const PyConstraintEnvelope& self) { return self.envelope.issuer; }
std::string subject_id(const PyConstraintEnvelope& self) { return self.envelope.subject.id; }
// An envelope without a context gives None, which stays distinct from a context that is present
// but empty.
std::optional<std::string> context(const PyConstraintEnvelope& self) { return self.envelope.context; }
std::string envelope_repr(const PyConstraintEnvelope& self) {
  return fmt::format("VrixConstraintEnvelope(envelope_id='{}', version='{}', issuer='{}')",
                     self.envelope.envelope_id.to_string(), self.envelope.version, self.envelope.issuer);
}

// ---- VrixTrustLineageChain

std::expected<PyTrustLineageChain, ErrorValue> lineage_from_dict(DictArg data) {
  // Three gates in fixed order: the dict must be readable as wire data, then deserialise as a
  // lineage, then pass re-verification. Each later step relies on the result of the one before,
  // and each has its own message prefix, so a caller can tell a malformed dict from a child that
  // fails its check.
  auto value = read_wire_dict(data, kLineageTexts);
  if (!value) return std::unexpected(std::move(value.error()));
  auto lineage = native::TrustLineageChain::deserialize(*value);
  if (!lineage)
    return std::unexpected(value_error(std::string(kLineageTexts.deserialize_prefix) + lineage.error().to_string()));
  // Only a failed verification is refused here; the `not_determined` flag of a successful result
  // is not consulted. A lineage with no agent-scoped children can therefore be loaded and
  // inspected, and is turned away later by `verify_all` and `effective_constraints`. Adding that
  // test here would make such lineages unreadable from Python.
  if (auto ok = lineage->verify_all(); !ok)
    return std::unexpected(value_error("aggregate child re-verification failed: " + ok.error().message()));
  return PyTrustLineageChain{std::move(*lineage)};
}

PyRef lineage_to_dict(const PyTrustLineageChain& self) { return written_dict(self.lineage); }
PyRef lineage_to_json(const PyTrustLineageChain& self) { return json_text_of(lineage_to_dict(self)); }

// The gate both methods pass: every child verified; an empty basis is refused.
std::expected<std::uint64_t, std::string> verified_children(const native::TrustLineageChain& lineage) {
  // Verification runs anew on each call and nothing is cached, so the cost grows with repeated
  // use. The result is a plain string error, because the two callers each add their own prefix
  // before making a ValueError.
  auto verified = lineage.verify_all();
  if (!verified) return std::unexpected(verified.error().message());
  // Must stay ahead of the return: the native call counts an empty basis as success with a flag,
  // so without this test the caller would get a child count that looks like a pass.
  if (verified->not_determined) return std::unexpected(std::string(kNotDetermined));
  return verified->children;
}

// The returned number is the native count of verified children, and an empty basis raises instead
// of returning 0. Callers may therefore treat a normal return as a verification that covered
// something.
std::expected<std::uint64_t, ErrorValue> verify_all(const PyTrustLineageChain& self) {
  auto count = verified_children(self.lineage);
  if (!count) return std::unexpected(value_error("aggregate verify_all failed: " + count.error()));
  return *count;
}

// Computes the narrowed envelope only after `verified_children` accepts the lineage; the count
// itself is not needed and is dropped. Moving the fold before the gate would let unverified
// delegations shape the result. The two failure prefixes separate a refusal at the gate from an
// error in the fold.
std::expected<PyConstraintEnvelope, ErrorValue> effective_constraints(const PyTrustLineageChain& self) {
  if (auto count = verified_children(self.lineage); !count)
    return std::unexpected(value_error("effective_constraints gated verify_all failed: " + count.error()));
  // The current time is passed in because the set of active delegations depends on it, so two
  // calls on the same lineage can return different envelopes once a delegation starts or expires.
  // The cast fixes the resolution at nanoseconds, since the tick of `system_clock` differs between
  // standard libraries.
  auto envelope = self.lineage.effective_constraints(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  if (!envelope) return std::unexpected(value_error("effective_constraints failed: " + envelope.error().message()));
  return PyConstraintEnvelope{std::move(*envelope)};
}

std::string lin_alg_id(const PyTrustLineageChain& self) { return self.lineage.alg_id.text(); }
std::string lin_agent_id(const PyTrustLineageChain& self) { return self.lineage.agent_id; }
PyGenesisRecord lin_genesis(const PyTrustLineageChain& self) { return PyGenesisRecord{self.lineage.genesis}; }
// The lambda wraps each native delegation in its Python-facing type, and `list_of` does the rest.
// The attestation and anchor getters follow the same pattern, and each gives an empty list when
// there is nothing to show.
PyRef lin_delegations(const PyTrustLineageChain& self) {
  return list_of(self.lineage.delegations, [](const auto& d) { return PyDelegationRecord{d}; });
}
// This is the base envelope, before any delegation narrows it, and it is returned without passing
// the gate. For an authority decision the folded result of `effective_constraints` is the one that
// counts.
PyConstraintEnvelope lin_envelope(const PyTrustLineageChain& self) {
  return PyConstraintEnvelope{self.lineage.envelope};
}
PyRef lin_attestations(const PyTrustLineageChain& self) {
  return list_of(self.lineage.attestations, [](const auto& a) { return PyCapabilityAttestation{a}; });
}
PyRef lin_audit_anchors(const PyTrustLineageChain& self) {
  return list_of(self.lineage.audit_anchors, [](const auto& a) { return PyAuditAnchor{a}; });
}
// Decides by counting alone and cannot raise a verification error. Genesis and the base envelope
// are left out of the sum on purpose of the rule in `kNotDetermined`, which names the same three
// collections; a new kind of agent-scoped child has to be added to both, and to the native check,
// or the answers will disagree.
std::string verification_status(const PyTrustLineageChain& self) {
  const auto& l = self.lineage;
  // The additions are done before the comparison, and the comparison before the choice. One
  // delegation and nothing else gives 1 and so "verified"; with all three collections empty the
  // sum is 0 and the answer is "not_determined".
  return l.delegations.size() + l.attestations.size() + l.audit_anchors.size() == 0 ? "not_determined" : "verified";
}
// Prints sizes instead of contents and runs no verification, so it works on a lineage that
// `verify_all` would refuse. A lineage with two delegations, one attestation and no anchors shows
// `delegations=2, attestations=1, audit_anchors=0`.
std::string lineage_repr(const PyTrustLineageChain& self) {
  const auto& l = self.lineage;
  return fmt::format("VrixTrustLineageChain(agent_id='{}', delegations={}, attestations={}, audit_anchors={}, "
                     "alg_id='{}')",
                     l.agent_id, l.delegations.size(), l.attestations.size(), l.audit_anchors.size(), l.alg_id.text());
}

// Shared by the attestation and the envelope, so its wording has to stay true for both; the
// lineage gives its own `to_dict` text because its children are written recursively. The `to_json`
// text below serves all three classes.
constexpr const char* kToDictDoc =
    "Returns a Python dict in the cross-SDK wire form; the `alg_id` member is a top-level field\n"
    "of the projection (default \"vrix-v1\").";
constexpr const char* kToJsonDoc = "Serialize to a JSON string (cross-SDK wire form, with ``alg_id``).";

constexpr const char* kAttestationDoc =
    "A signed VRIX capability attestation (L2 parity, VRIX-07 Element 4).\n"
    "\n"
    "A per-agent declaration of the capabilities an agent holds and the constraints that\n"
    "govern them: the whole `capabilities` list for one `agent_id`, not one capability per\n"
    "grant, with a top-level `alg_id` (default \"vrix-v1\") and an Ed25519 signature over the\n"
    "canonical projection. `from_dict` rejects a missing `alg_id` and re-verifies the signature\n"
    "over the canonical pre-image with the embedded signer key. Reasoning traces do not attach\n"
    "to attestations.";

constexpr const char* kAttestationFromDictDoc =
    "Reads an attestation from its wire dict and re-verifies it.\n"
    "\n"
    "Re-verification confirms that the embedded `signer_public_key` signed the payload; it does\n"
    "not establish that the signer may attest for the agent or organisation (an attestation has\n"
    "no self-signing binding: the issuing authority, an independent role, signs it), so anchor\n"
    "`signer_public_key` and `issuer` against a trusted root out of band.\n"
    "\n"
    "Raises:\n"
    "    ValueError: `alg_id` missing or not an active token, a dict that is not a capability\n"
    "        attestation, or a signature that does not verify.";

constexpr const char* kEnvelopeDoc =
    "An VRIX constraint envelope (L2 parity).\n"
    "\n"
    "Wraps the native constraint envelope; reachable as the `constraints` member of a\n"
    "`VrixDelegationRecord`. The wire dict carries a top-level `alg_id` string (default\n"
    "\"vrix-v1\"); `from_dict` rejects a missing `alg_id`.";

constexpr const char* kEnvelopeFromDictDoc =
    "Reads an envelope from its wire dict.\n"
    "\n"
    "Raises:\n"
    "    ValueError: `alg_id` missing or not an active token, or a dict that cannot be read as\n"
    "        an envelope.";

constexpr const char* kLineageDoc =
    "An agent-keyed VRIX trust-lineage chain aggregate (L2 parity, VRIX-07\n"
    "five-element composition).\n"
    "\n"
    "Composes the five elements for one `agent_id` (genesis record, delegation records,\n"
    "constraint envelope, capability attestations, audit anchors) plus a top-level `alg_id`.\n"
    "Produced by `VrixVessChain.lineage` from the chain's per-agent state and the delegations\n"
    "and audit anchors the caller supplies. `to_dict` and `from_dict` recurse into every child,\n"
    "and `from_dict` re-verifies the Ed25519 signature of every embedded child, so one tampered\n"
    "child fails the whole reconstruction. This is NOT an aggregate-hash check.\n"
    "`effective_constraints` returns the monotonically tightened fold, which can only narrow\n"
    "authority.\n"
    "\n"
    "Note: `from_dict` proves that each embedded signer signed its child but establishes no\n"
    "authority: anchor the roots (`genesis.public_key_hex`, the `signer_public_key` of\n"
    "attestations and anchors) against a trusted root out of band.";

constexpr const char* kVerifyAllDoc =
    "Re-verifies every agent-scoped child and returns how many were verified.\n"
    "\n"
    "A genesis-only lineage establishes nothing and is not a pass: it raises ValueError. The\n"
    "`verification_status` getter answers the same question without exceptions.";

constexpr const char* kEffectiveDoc =
    "Returns the base envelope narrowed by every active delegation, after `verify_all`.\n"
    "\n"
    "Caution: a delegation's constraints, resource limits and scope count only as far as its\n"
    "signed pre-image covers them. The base envelope is signed and caps every dimension it\n"
    "constrains, so the residual exposure is limited to dimensions the base leaves\n"
    "unconstrained; for authorisation decisions anchor delegation constraints against the\n"
    "chain rather than trust the constraint members of a delegation read from a dict.";

}  // namespace vrix_lineage_ops

}  // namespace verided::py::vrix

namespace verided::py {

// Registers getters but no setters and no constructor: from Python, an attestation is made by
// `from_dict` or comes out of a lineage. The list `{"data"}` names the single argument of
// `from_dict`, so changing it affects callers who pass it by keyword.
ClassDef<vrix::PyCapabilityAttestation> PyClass<vrix::PyCapabilityAttestation>::define() {
  using namespace vrix::vrix_lineage_ops;
  return ClassDef<vrix::PyCapabilityAttestation>("VrixCapabilityAttestation", kAttestationDoc)
      .getter<&att_alg_id>("alg_id", "The algorithm identifier token (default ``\"vrix-v1\"``).")
      .getter<&att_agent_id>("agent_id", "The agent this attestation declares capabilities for.")
      .getter<&att_capabilities>("capabilities", "The capability LIST the agent holds (per-agent-set, not per-grant).")
      .getter<&att_constraints>("constraints",
                                  "The constraint map governing the capabilities (canonical §4 Constraint\n"
                                  "List), as a Python dict.")
      .getter<&att_issuer>("issuer",
                              "The issuing authority (link to Genesis Record / parent — canonical §4\n"
                              "Issuer Reference).")
      .getter<&att_valid_from>("valid_from", "Validity period start (ISO-8601).")
      .getter<&att_valid_until>("valid_until", "Validity period end (ISO-8601).")
      .getter<&att_signer>("signer_public_key", "The Ed25519 public key of the attestation signer, hex-encoded.")
      .getter<&att_signature>("signature", "The Ed25519 signature over the canonical projection, hex-encoded.")
      .method<&attestation_to_dict>("to_dict", kToDictDoc)
      .method<&attestation_to_json>("to_json", kToJsonDoc)
      .static_method<&attestation_from_dict>("from_dict", kAttestationFromDictDoc, {"data"})
      .repr<&attestation_repr>();
}

// The `using namespace` is kept inside the function because the helper names, such as `version`,
// `issuer` and `context`, are too general to bring into the whole `verided::py` namespace. Here
// too there is no constructor, so an envelope comes from `from_dict`, from a lineage or from other
// native code.
ClassDef<vrix::PyConstraintEnvelope> PyClass<vrix::PyConstraintEnvelope>::define() {
  using namespace vrix::vrix_lineage_ops;
  return ClassDef<vrix::PyConstraintEnvelope>("VrixConstraintEnvelope", kEnvelopeDoc)
      .getter<&envelope_id>("envelope_id", "The unique envelope identifier (UUID string).")
      .getter<&version>("version", "The specification version (e.g. ``\"1.0\"``).")
      .getter<&issuer>("issuer", "The entity that issued this envelope.")
      .getter<&subject_id>("subject_id", "The subject id this envelope constrains.")
      .getter<&context>("context", "Optional human-readable context for this envelope.")
      .method<&envelope_to_dict>("to_dict", kToDictDoc)
      .method<&envelope_to_json>("to_json", kToJsonDoc)
      .static_method<&envelope_from_dict>("from_dict", kEnvelopeFromDictDoc, {"data"})
      .repr<&envelope_repr>();
}

// The getters read the stored lineage as it is, while `verify_all` and `effective_constraints` go
// through the gate and may raise. A new method that hands out authority derived from the children
// belongs in the second group and should call `verified_children` first.
ClassDef<vrix::PyTrustLineageChain> PyClass<vrix::PyTrustLineageChain>::define() {
  using namespace vrix::vrix_lineage_ops;
  return ClassDef<vrix::PyTrustLineageChain>("VrixTrustLineageChain", kLineageDoc)
      .getter<&lin_alg_id>("alg_id", "The algorithm identifier token (default ``\"vrix-v1\"``).")
      .getter<&lin_agent_id>("agent_id", "The agent this lineage is keyed on.")
      .getter<&lin_genesis>("genesis", "Element 1 — the chain's signed genesis record.")
      .getter<&lin_delegations>("delegations", "Element 2 — the delegation records whose delegate is this agent.")
      .getter<&lin_envelope>("envelope", "Element 3 — the base constraint envelope governing this agent.")
      .getter<&lin_attestations>("attestations", "Element 4 — the per-agent capability attestation(s).")
      .getter<&lin_audit_anchors>("audit_anchors", "Element 5 — the per-action audit anchor(s) for this agent.")
      .getter<&verification_status>(
          "verification_status",
          "The verification BASIS as a string, without exception flow: either\n"
          "\"verified\" or \"not_determined\".\n"
          "\n"
          "\"not_determined\" means the lineage carries zero agent-scoped children, so\n"
          "re-verification would establish nothing about this agent. It is neither a pass\n"
          "nor a failure: a new agent and a dict whose children were stripped look the same\n"
          "here. This reports the basis only and does not re-run the child signature checks;\n"
          "call `verify_all` for that.")
      .method<&lineage_to_dict>("to_dict",
                                "Returns a Python dict in the cross-SDK wire form; `alg_id` is a top-level field\n"
                                "and every child sub-collection is serialised recursively.")
      .method<&lineage_to_json>("to_json", kToJsonDoc)
      .static_method<&lineage_from_dict>("from_dict", "Reads a lineage from its wire dict, re-verifying every child.",
                                         {"data"})
      .method<&verify_all>("verify_all", kVerifyAllDoc)
      .method<&effective_constraints>("effective_constraints", kEffectiveDoc)
      .repr<&lineage_repr>();
}

}  // namespace verided::py

/*
 * Turns wire dicts from Python into verified lineage records, and records back into dicts and JSON
 * text. Reading runs through `read_wire_dict`, then a native reader, then a signature check, and
 * the Python wrapper is made last, so a refused record does not become an object. Writing goes the
 * other way: native JSON text is parsed by Python into a dict, and the JSON string is dumped from
 * that dict. Two ways of reporting failure meet here: `std::expected` carries an `ErrorValue`,
 * while a null `PyRef` means that a Python exception is already pending. The `define` functions
 * bind the free functions to the three classes.
 */
#include "bindings/python/vrix/vrix_records.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_lineage.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "vrix/legacy.hpp"
#include "vrix/record_dicts.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::vrix {

namespace vrix_records_ops {

using core::json::Json;

// The texts fill `WireTexts` by position. The views point at string literals, which live as long
// as the program, so these constants can be passed around by reference freely.
constexpr WireTexts kDelegationTexts{"invalid record dict: ", "record dict must be a JSON object", "record",
                                     "cannot deserialize delegation record: "};
// The third text is put into the message for a missing identifier: with "anchor" it reads "missing
// alg_id: every L2 anchor dict must carry a top-level alg_id", followed by the rule's name.
constexpr WireTexts kAnchorTexts{"invalid anchor dict: ", "anchor dict must be a JSON object", "anchor",
                                 "cannot deserialize audit anchor: "};
// The first three texts equal the delegation ones, so a malformed genesis dict and a malformed
// delegation dict give the same wording until the native reader runs.
constexpr WireTexts kGenesisTexts{"invalid record dict: ", "record dict must be a JSON object", "record",
                                  "cannot deserialize genesis record: "};

// Takes ownership of the result of a Python call, so the reference is released on each path out. A
// null result and a result that does not load as a string both end as the pending Python
// exception; on success the text is returned as a C++ string that no longer depends on the Python
// object.
std::expected<std::string, ErrorValue> text_of_result(PyRef text) {
  if (!text) return std::unexpected(pending_error());
  Loader<std::string> loaded;
  if (!loaded.load(text.get())) return std::unexpected(pending_error());
  return loaded.get();
}

std::string uuid_text(const core::Uuid& id) { return id.to_string(); }
// An absent identifier stays an empty optional and is not turned into an empty string, so a getter
// can tell "no parent" from a parent.
std::optional<std::string> optional_uuid_text(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}
// The `repr` text uses these lower-case words, so a record prints `revoked=false`, not Python's
// `False`.
std::string_view flag(bool value) { return value ? "true" : "false"; }

// ---- VrixDelegationRecord

std::expected<PyDelegationRecord, ErrorValue> delegation_from_dict(DictArg data) {
  // Delegations do not go through `read_signed_record`: they have their own reader, which reports
  // errors as plain text, and their own standalone verification. The wire checks come first, so a
  // dict with a bad `alg_id` is refused before its fields are interpreted.
  auto value = read_wire_dict(data, kDelegationTexts);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = native::delegation_from_dict_value(std::move(*value));
  if (!record) return std::unexpected(value_error(std::move(record.error())));
  // Verification must come before the wrapper is made, because the getters later serve the fields
  // without checking them again. The native error is mapped by `into_pyerr`, so it does not carry
  // the `kReverifyPrefix` text that anchors and genesis records use.
  if (auto verified = record->verify_standalone(); !verified) return std::unexpected(into_pyerr(verified.error()));
  return PyDelegationRecord{std::move(*record)};
}

// Uses the delegation's own dict writer, where the other two classes use `written_dict`. The dict
// is parsed anew on each call, so changes Python makes to it do not reach the record.
PyRef delegation_to_dict(const PyDelegationRecord& self) {
  return dict_from_json_text(core::json::to_text(native::delegation_to_dict_value(self.record)));
}
// The dict may be null here; `json_text_of` checks for that and leaves the first exception in
// place.
PyRef delegation_to_json(const PyDelegationRecord& self) { return json_text_of(delegation_to_dict(self)); }

std::string delegation_id(const PyDelegationRecord& self) { return uuid_text(self.record.delegation_id); }
std::string delegator(const PyDelegationRecord& self) { return self.record.delegator; }
std::string delegate(const PyDelegationRecord& self) { return self.record.delegate; }
PyRef delegation_capabilities(const PyDelegationRecord& self) { return capability_names(self.record.capabilities); }
// The record keeps constraints and resource limits apart, and the migration merges them into one
// envelope. It can fail, so reading this attribute from Python can raise, unlike the plain field
// getters.
std::expected<PyConstraintEnvelope, ErrorValue> delegation_constraints(const PyDelegationRecord& self) {
  auto envelope = plain(native::migrate_legacy_constraints(self.record.constraints, self.record.resource_limits));
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return PyConstraintEnvelope{std::move(*envelope)};
}
bool revoked(const PyDelegationRecord& self) { return self.record.is_revoked(); }
std::optional<std::string> parent_delegation_id(const PyDelegationRecord& self) {
  return optional_uuid_text(self.record.parent_delegation_id);
}
std::string delegation_signature(const PyDelegationRecord& self) { return self.record.signature.to_hex(); }
// Takes the version from the serialized record, not from a field, so the getter costs one full
// serialization per read.
std::expected<std::string, ErrorValue> signing_payload_version(const PyDelegationRecord& self) {
  // Through the same writer as the dict, so the two never differ.
  const Json written = self.record.to_value();
  // The pointer refers into `written`, so the text has to be copied into a `std::string` before
  // that local is destroyed.
  const Json* version = written.find("signing_payload_version");
  // A missing or non-text member would be a failure of the native writer and not of the caller's
  // input, hence a RuntimeError where the reading paths raise ValueError.
  if (version == nullptr || !version->is_string())
    return std::unexpected(runtime_error("signing_payload_version did not serialize to a string"));
  return std::string(version->as_string());
}

std::string delegation_repr(const PyDelegationRecord& self) {
  return fmt::format("VrixDelegationRecord(delegation_id='{}', delegator='{}', delegate='{}', revoked={})",
                     uuid_text(self.record.delegation_id), self.record.delegator, self.record.delegate,
                     flag(self.record.is_revoked()));
}

// ---- VrixAuditAnchor and VrixGenesisRecord: read with their own readers, verified whole

std::expected<PyAuditAnchor, ErrorValue> anchor_from_dict(DictArg data) {
  // The template argument selects both the reader and the verification, and `kAnchorTexts`
  // supplies the wording. The error comes back finished, so it is passed on unchanged.
  auto anchor = read_signed_record<native::AuditAnchor>(data, kAnchorTexts);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  return PyAuditAnchor{std::move(*anchor)};
}

// Can return null with an exception pending if parsing the text in Python fails, which
// `anchor_to_json` depends on.
PyRef anchor_to_dict(const PyAuditAnchor& self) { return written_dict(self.anchor); }
PyRef anchor_to_json(const PyAuditAnchor& self) { return json_text_of(anchor_to_dict(self)); }
std::string anchor_alg_id(const PyAuditAnchor& self) { return self.anchor.alg_id.text(); }
std::string event_id(const PyAuditAnchor& self) { return self.anchor.event.event_id; }
std::string actor(const PyAuditAnchor& self) { return self.anchor.event.actor; }
std::string action(const PyAuditAnchor& self) { return self.anchor.event.action; }
std::string resource(const PyAuditAnchor& self) { return self.anchor.event.resource; }
// Empty for an event without a predecessor, which Python sees as None.
std::optional<std::string> prev_hash(const PyAuditAnchor& self) { return self.anchor.event.prev_hash; }
std::optional<std::string> reasoning_trace_hash(const PyAuditAnchor& self) {
  return self.anchor.reasoning_trace_hash;
}
// The key carried in the record itself, the one its signature was checked against on reading. It
// says who signed, not whether that signer has authority over the chain.
std::string anchor_signer(const PyAuditAnchor& self) { return self.anchor.signer_public_key; }
std::string anchor_signature(const PyAuditAnchor& self) { return self.anchor.signature.to_hex(); }
std::string anchor_repr(const PyAuditAnchor& self) {
  return fmt::format("VrixAuditAnchor(event_id='{}', action='{}', alg_id='{}')", self.anchor.event.event_id,
                     self.anchor.event.action, self.anchor.alg_id.text());
}

// Same path as `anchor_from_dict`. The binding of signer to chain owner, described in the class
// texts, belongs to the record's own `verify`, so no separate comparison is made here.
std::expected<PyGenesisRecord, ErrorValue> genesis_from_dict(DictArg data) {
  auto record = read_signed_record<native::GenesisRecord>(data, kGenesisTexts);
  if (!record) return std::unexpected(std::move(record.error()));
  return PyGenesisRecord{std::move(*record)};
}

PyRef genesis_to_dict(const PyGenesisRecord& self) { return written_dict(self.record); }
PyRef genesis_to_json(const PyGenesisRecord& self) { return json_text_of(genesis_to_dict(self)); }
std::string genesis_alg_id(const PyGenesisRecord& self) { return self.record.alg_id.text(); }
std::string org_id(const PyGenesisRecord& self) { return self.record.org_id; }
std::string public_key_hex(const PyGenesisRecord& self) { return self.record.public_key_hex; }
std::string created_at(const PyGenesisRecord& self) { return instant_text(self.record.created_at); }
PyRef genesis_capabilities(const PyGenesisRecord& self) { return capability_names(self.record.capabilities); }
// For a record that came through `from_dict` this equals `public_key_hex`, since a differing
// signer is refused during verification.
std::string genesis_signer(const PyGenesisRecord& self) { return self.record.signer_public_key; }
std::string genesis_signature(const PyGenesisRecord& self) { return self.record.signature.to_hex(); }
std::string genesis_repr(const PyGenesisRecord& self) {
  return fmt::format("VrixGenesisRecord(org_id='{}', alg_id='{}')", self.record.org_id, self.record.alg_id.text());
}

// Shared by all three classes, so the wording has to stay true of the delegation, anchor and
// genesis dicts alike.
constexpr const char* kToDictDoc =
    "Returns a Python dict in the cross-SDK wire form, with a top-level `alg_id` string member\n"
    "(default \"vrix-v1\").";
constexpr const char* kToJsonDoc = "Serializes to a JSON string in the cross-SDK wire form, with `alg_id`.";

constexpr const char* kDelegationDoc =
    "A signed VRIX delegation lineage record (L2 parity).\n"
    "\n"
    "Wraps the native delegation record: field readers give typed access, and `to_dict`,\n"
    "`to_json` and `from_dict` the cross-SDK wire form. The wire dict carries a top-level\n"
    "`alg_id` string (default \"vrix-v1\"); `from_dict` rejects a dict without it and\n"
    "re-verifies the Ed25519 signature over the canonical pre-image.";

constexpr const char* kDelegationFromDictDoc =
    "Reads a record from its wire dict and re-verifies it.\n"
    "\n"
    "The re-verification authenticates the delegation grant (delegator, delegate,\n"
    "capabilities, scope) as signed at delegation time, not `revoked`. `alg_id` is metadata\n"
    "of the L2 envelope outside the delegation signature; the verifier is Ed25519 whatever\n"
    "the token says. Verification is the standalone one (`verify_standalone`): a record\n"
    "signed under the legacy pre-image is refused (re-sign as \"v2-complete\"), and so is a\n"
    "forged reasoning trace (content changed, hash and signature intact).\n"
    "\n"
    "Raises:\n"
    "    ValueError: `alg_id` missing or not an active token, a dict that is not a\n"
    "        delegation record, or a record that does not verify.";

constexpr const char* kAnchorDoc =
    "A signed VRIX per-action audit anchor (L2 parity).\n"
    "\n"
    "Projects the native audit event faithfully (every field of the event surfaces, nothing\n"
    "is lost) and adds a top-level `alg_id` plus an Ed25519 signature over the canonical\n"
    "projection. The event's own algorithm identifier lives on the sealing layer, so the\n"
    "anchor surfaces one top-level `alg_id` and does not repeat it on the inner event.\n"
    "`from_dict` rejects a dict without `alg_id` and re-verifies the signature.";

constexpr const char* kAnchorFromDictDoc =
    "Reads an anchor from its wire dict and re-verifies its signature with the embedded\n"
    "`signer_public_key`.\n"
    "\n"
    "This proves only that the embedded key signed the payload, not that the signer is\n"
    "authorised for the chain or organisation: an audit anchor has no self-signing binding\n"
    "(a delegated audit key may sign it rather than the chain owner), so anchor\n"
    "`signer_public_key` against a trusted root out of band.\n"
    "\n"
    "Raises:\n"
    "    ValueError: `alg_id` missing or not an active token, a dict that is not an audit\n"
    "        anchor, or a signature that does not verify.";

constexpr const char* kGenesisDoc =
    "A signed VRIX genesis lineage record (L2 parity).\n"
    "\n"
    "Projects the chain's genesis block faithfully (every field surfaces, nothing is lost)\n"
    "and adds a top-level `alg_id` plus an Ed25519 signature over the canonical projection.\n"
    "Field readers give typed access, and `to_dict`, `to_json` and `from_dict` the cross-SDK\n"
    "wire form. `from_dict` rejects a dict without `alg_id` and re-verifies the signature over\n"
    "the canonical pre-image using the embedded signer key.";

constexpr const char* kGenesisFromDictDoc =
    "Reads a genesis record from its wire dict and re-verifies it.\n"
    "\n"
    "`signer_public_key` must equal `public_key_hex`: this closes the forge-any-organisation\n"
    "path (a record minted for an arbitrary organisation and signed with another key is\n"
    "refused, since that key differs from the claimed `public_key_hex`). Verification does\n"
    "not establish that the organisation or chain is one to trust: anchor `public_key_hex`\n"
    "against your trust root out of band.\n"
    "\n"
    "Raises:\n"
    "    ValueError: `alg_id` missing or not an active token, a dict that is not a genesis\n"
    "        record, a signer that is not the chain owner, or a signature that does not verify.";

}  // namespace vrix_records_ops

// The checks run in a fixed order and the first failure decides the message: conversion, object,
// `alg_id` present, `alg_id` a string, token active. For example, `{}` fails as missing,
// `{"alg_id": 5}` as not a string, and an unregistered token as unsupported. The signature is not
// looked at here; callers must verify the record they build from the result.
std::expected<core::json::Json, ErrorValue> read_wire_dict(const DictArg& data, const WireTexts& texts) {
  using namespace vrix_records_ops;
  // By the one JSON conversion: a signed record's integers stay exact, whatever their size.
  auto value = [&]() -> std::expected<Json, ErrorValue> {
    // The direct conversion is tried first; an empty result is not an error but means the dict
    // holds something it does not cover, and the general conversion takes over.
    if (auto plain = plain_json_value(data.dict.get())) return std::move(*plain);
    auto converted = py_to_json(data.dict.get());
    if (converted) return std::move(*converted);
    // A ValueError is about the content of the dict, so it is reworded with the record's prefix.
    // Other exception types, such as a TypeError for an object JSON cannot express, go out as they
    // are. The test needs an exception to be set, which holds because a failed conversion leaves
    // one pending.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return std::unexpected(pending_error());
    // The pending exception is taken and its text reused, so the caller gets one ValueError, for
    // example "invalid anchor dict: " followed by the original message.
    return std::unexpected(value_error(std::string(texts.invalid_prefix) + take_pending_exception_str()));
  }();
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(value_error(std::string(texts.not_object)));
  // `alg` points into `value`, so it may be used only until `value` is moved out at the end. The
  // token is copied to a string of its own before that.
  const Json* alg = value->find("alg_id");
  if (alg == nullptr)
    return std::unexpected(value_error(fmt::format(
        "missing alg_id: every L2 {} dict must carry a top-level alg_id (VRIX-08 v1.1 D2a strict)", texts.what)));
  // A null or numeric `alg_id` is present but not text, so it gets this message and not the one
  // for a missing member.
  if (!alg->is_string()) return std::unexpected(value_error("alg_id must be a string"));
  // Every status but active is refused the same way, the empty token (unregistered) included.
  const std::string token(alg->as_string());
  // The status found by the lookup goes into the refusal, so the message can be built from both
  // the token and the reason it was not accepted.
  if (const auto status = native::AlgorithmId::lookup(token); status != native::AlgorithmStatus::Active) {
    const native::AlgorithmIdError refusal{native::AlgorithmIdError::Kind::Unsupported, token, status};
    return std::unexpected(value_error(refusal.message()));
  }
  return std::move(*value);
}

PyRef dict_from_json_text(const std::string& text) {
  return pycall::json_loads(text);  // the record's own text, its members in their order
}

// Uses Python's own `json` module and not the native writer, so spacing and escaping are those of
// `json.dumps`. For example, a member is written as `"a": 1`, with a space after the colon.
std::expected<std::string, ErrorValue> json_dumps(PyObject* dict) {
  using namespace vrix_records_ops;
  return text_of_result(pycall::json_call("dumps", dict));
}

// Crosses from one way of reporting failure to the other: it takes a possibly null reference and
// returns one, but calls `json_dumps`, which returns an `ErrorValue`.
PyRef json_text_of(PyRef dict) {
  // Null means the step that made the dict has already set an exception. Returning null at once
  // keeps that exception; going on would call into Python with an error pending.
  if (!dict) return {};
  auto text = json_dumps(dict.get());
  if (!text) {
    // The `ErrorValue` has to become a pending exception again, because a null result without one
    // would surface in Python as a SystemError.
    text.error().raise();
    return {};
  }
  // The conversion result is a new reference, so it is stolen and not counted a second time. If it
  // is null, the null passes through to the caller.
  return PyRef::steal(ToPython<std::string>::convert(std::move(*text)));
}

// Builds a new Python list on each call, in the vector's order and with any duplicates kept; an
// empty vector gives an empty list. Changing the list in Python leaves the record as it was.
PyRef capability_names(const std::vector<native::Capability>& capabilities) {
  std::vector<std::string> names;
  names.reserve(capabilities.size());
  for (auto capability : capabilities) names.emplace_back(native::text_name(capability));
  return PyRef::steal(ToPython<std::vector<std::string>>::convert(std::move(names)));
}

}  // namespace verided::py::vrix

namespace verided::py {

// No constructor is bound, so in this class `from_dict` is the way for Python to make a record,
// and it verifies. Unlike the other two classes there is no `alg_id` getter; the token is found in
// the dict form. Getters whose functions return `std::expected`, here `constraints` and
// `signing_payload_version`, can raise.
ClassDef<vrix::PyDelegationRecord> PyClass<vrix::PyDelegationRecord>::define() {
  using namespace vrix::vrix_records_ops;
  return ClassDef<vrix::PyDelegationRecord>("VrixDelegationRecord", kDelegationDoc)
      .getter<&delegation_id>("delegation_id", "The delegation's UUID, lower-case hyphenated.")
      .getter<&delegator>("delegator", "The agent granting the delegation.")
      .getter<&delegate>("delegate", "The agent receiving the delegation.")
      .getter<&delegation_capabilities>("capabilities", "The granted capability kinds, in record order.")
      .getter<&delegation_constraints>(
          "constraints",
          "The record's constraint dimensions and resource limits as a new `VrixConstraintEnvelope`\n"
          "(for example `record.constraints.to_dict()` on the result of `delegate_record`).")
      .getter<&revoked>("revoked",
                        "The record's revocation flag.\n\n"
                        "Not authenticated by the delegation signature: it is set at the chain level after\n"
                        "the grant is signed, so a standalone record's value reflects projection-time state\n"
                        "only. The `VrixDelegationChain` is the authoritative source; consult it before an\n"
                        "access decision.")
      .getter<&parent_delegation_id>("parent_delegation_id", "The parent's UUID, or None for a root delegation.")
      .getter<&delegation_signature>("signature", "The Ed25519 signature as 128 lower-case hex characters.")
      .getter<&signing_payload_version>(
          "signing_payload_version",
          "The pre-image shape the record was signed under (\"v1-legacy\", \"v2-complete\" or\n"
          "\"v3-complete\"); equals the top-level member of the same name in `to_dict`.")
      .method<&delegation_to_dict>("to_dict", kToDictDoc)
      .method<&delegation_to_json>("to_json", kToJsonDoc)
      .static_method<&delegation_from_dict>("from_dict", kDelegationFromDictDoc, {"data"})
      .repr<&delegation_repr>();
}

// The event's fields are offered flat on the anchor, although the native record nests them under
// `event`. As with delegations no constructor is bound, and `from_dict` is static because it makes
// the object. A getter added here exposes a value; it does not make that value part of the signed
// content.
ClassDef<vrix::PyAuditAnchor> PyClass<vrix::PyAuditAnchor>::define() {
  using namespace vrix::vrix_records_ops;
  return ClassDef<vrix::PyAuditAnchor>("VrixAuditAnchor", kAnchorDoc)
      .getter<&anchor_alg_id>("alg_id", "The record's algorithm identifier token (default \"vrix-v1\").")
      .getter<&event_id>("event_id", "The audited event's identifier.")
      .getter<&actor>("actor", "The actor that performed the audited action.")
      .getter<&action>("action", "The audited action.")
      .getter<&resource>("resource", "The resource the action was performed on.")
      .getter<&prev_hash>("prev_hash", "The hash of the previous audit event, or None for the first event.")
      .getter<&reasoning_trace_hash>(
          "reasoning_trace_hash",
          "The reasoning-trace integrity hash bound to the anchor (\"sha256:\" and 64 hex digits),\n"
          "or None when the action had no reasoning trace. Always part of the signed pre-image\n"
          "(null when absent), so tampering with it or stripping it breaks re-verification.")
      .getter<&anchor_signer>("signer_public_key", "The anchor signer's Ed25519 public key, hex-encoded.")
      .getter<&anchor_signature>("signature", "The Ed25519 signature as 128 lower-case hex characters.")
      .method<&anchor_to_dict>("to_dict", kToDictDoc)
      .method<&anchor_to_json>("to_json", kToJsonDoc)
      .static_method<&anchor_from_dict>("from_dict", kAnchorFromDictDoc, {"data"})
      .repr<&anchor_repr>();
}

// `public_key_hex` and `signer_public_key` are separate getters because they are separate members
// of the record, one naming the chain owner and one the signer. The names "to_dict", "to_json" and
// "from_dict" match those of the other record classes, so Python code can treat the three alike.
ClassDef<vrix::PyGenesisRecord> PyClass<vrix::PyGenesisRecord>::define() {
  using namespace vrix::vrix_records_ops;
  return ClassDef<vrix::PyGenesisRecord>("VrixGenesisRecord", kGenesisDoc)
      .getter<&genesis_alg_id>("alg_id", "The record's algorithm identifier token (default \"vrix-v1\").")
      .getter<&org_id>("org_id", "The organisation that owns the chain.")
      .getter<&public_key_hex>("public_key_hex", "The chain owner's public key in hex, as in the genesis block.")
      .getter<&created_at>("created_at", "When the genesis block was created (RFC 3339, UTC, \"+00:00\").")
      .getter<&genesis_capabilities>("capabilities", "The initial capability kinds granted by the chain.")
      .getter<&genesis_signer>("signer_public_key", "The Ed25519 public key of the record's signer, hex-encoded.")
      .getter<&genesis_signature>("signature", "The Ed25519 signature as 128 lower-case hex characters.")
      .method<&genesis_to_dict>("to_dict", kToDictDoc)
      .method<&genesis_to_json>("to_json", kToJsonDoc)
      .static_method<&genesis_from_dict>("from_dict", kGenesisFromDictDoc, {"data"})
      .repr<&genesis_repr>();
}

}  // namespace verided::py

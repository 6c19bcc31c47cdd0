/*
 * Writes delegation records and their scopes as JSON, reads them back, and signs and verifies both
 * a record and its revocation. Signing and verifying rebuild the same canonical text from the
 * record's current members, so a change to a covered member after signing makes the signature
 * fail. The JSON forms are separate from that signed text and render some members differently. A
 * revocation is a second signature that covers the first, so a record is signed before it is
 * revoked. The scope check tells whether a child grant stays within its parent.
 */
#include "vrix/delegation.hpp"

#include <algorithm>

#include "core/result_try.hpp"
#include "vrix/canonical.hpp"
#include "vrix/evidence.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// The scope is a std::set, so names come out once each and in enumeration order. Equal scopes thus
// give equal arrays, which signing_preimage depends on.
Json delegation_dimension_scope(const DimensionScope& scope) {
  Json::Array out;
  for (DimensionName name : scope) out.emplace_back(json_name(name));
  return Json(std::move(out));
}

// Takes the writer by reference so that it can be given the result of w.key(...) directly, as
// write_json does for the trace digest.
void delegation_write_numbers(RecordText& w, const std::array<std::uint8_t, 32>& bytes) {
  w.raw("[");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) w.raw(",");
    w.unsigned_int(bytes[i]);
  }
  w.raw("]");
}

VrixError delegation_serialization(std::string text) { return errors::Serialization{std::move(text)}; }

}  // namespace

// ---- scope ----

Json DelegationScope::to_value() const {
  return Json(JsonObject{
      {"domain", domain},
      {"max_financial_cents", max_financial_cents ? Json(*max_financial_cents) : Json()},
      {"operations", text_list_value(operations)},
  });
}

void DelegationScope::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("domain").string(domain);
  w.key("operations").strings(operations);
  w.key("max_financial_cents");
  if (max_financial_cents) {
    w.unsigned_int(*max_financial_cents);
  } else {
    w.null();
  }
  w.close();
}

Result<DelegationScope, core::json::Error> DelegationScope::from_value(const Json& value) {
  return core::json::read_document<DelegationScope>(value);
}

bool DelegationScope::is_subset_of(const DelegationScope& parent) const {
  // Domains are compared as whole strings; a child domain that merely extends the parent's name
  // does not match.
  if (domain != parent.domain) return false;
  // An empty list leaves the operations open, as an envelope's empty allow-list does. An
  // open parent holds every list, so any child narrows it; under a parent that names its
  // operations, a child must name its own, each among the parent's: an open child would widen.
  if (!parent.operations.empty()) {
    if (operations.empty()) return false;
    for (const auto& op : operations) {
      if (std::find(parent.operations.begin(), parent.operations.end(), op) == parent.operations.end()) return false;
    }
  }
  // A parent without a limit accepts any child limit, none included. Under a parent limit of 5000,
  // a child with 5000 passes, while 5001 fails and so does a child with no limit, since that would
  // be unbounded.
  if (!parent.max_financial_cents) return true;
  return max_financial_cents && *max_financial_cents <= *parent.max_financial_cents;
}

// The enumerator's number is the index, so V2Complete (1) gives "v2-complete". The names must stay
// in enumerator order, and the value must be one of the enumerators because the index is not
// checked.
std::string_view json_name(SigningPayloadVersion version) {
  return kSigningPayloadVersionNames[static_cast<std::size_t>(version)];
}

Result<SigningPayloadVersion, core::json::Error> signing_payload_version_from_value(const Json& value) {
  return core::json::read_document<SigningPayloadVersion>(value);
}

namespace delegation {

// ---- record ----

Json DelegationRecord::to_value() const {
  JsonObject out{
      {"capabilities", capabilities_to_value(capabilities)},
      {"constraints", constraints.to_value()},
      {"created_at", json_instant(created_at)},
      {"delegate", delegate},
      {"delegation_id", delegation_id.to_string()},
      {"delegator", delegator},
      {"expires_at", expires_at ? Json(json_instant(*expires_at)) : Json()},
      {"parent_delegation_id", parent_delegation_id ? Json(parent_delegation_id->to_string()) : Json()},
      {"resource_limits", resource_limits.to_value()},
      {"revoked", revoked},
      {"scope", scope.to_value()},
      {"signature", signature.to_hex()},
      {"signing_payload_version", json_name(signing_payload_version)},
  };
  if (delegator_public_key) out.insert("delegator_public_key", write_key_hex(*delegator_public_key));
  if (reasoning_trace) out.insert("reasoning_trace", reasoning_trace->to_value());
  if (reasoning_trace_hash) out.insert("reasoning_trace_hash", digest_value(*reasoning_trace_hash));
  if (reasoning_signature) out.insert("reasoning_signature", reasoning_signature->to_hex());
  if (multi_sig_policy) out.insert("multi_sig_policy", multi_sig_policy->to_value());
  if (multi_sig_bundle) out.insert("multi_sig_bundle", multi_sig_bundle->to_value());
  if (dimension_scope) out.insert("dimension_scope", delegation_dimension_scope(*dimension_scope));
  // The two revocation members are written independently, so a record holding just one of them
  // keeps that state in its JSON, and verify_revocation can still report it as incomplete.
  if (revoked_at) out.insert("revoked_at", json_instant(*revoked_at));
  if (revocation_signature) out.insert("revocation_signature", revocation_signature->to_hex());
  return Json(std::move(out));
}

void DelegationRecord::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("delegation_id").string(delegation_id.to_string());
  w.key("delegator").string(delegator);
  w.key("delegate").string(delegate);
  w.key("capabilities").raw("[");
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(json_name(capabilities[i]));
  }
  w.raw("]");
  w.key("constraints");
  constraints.write_text(out);
  w.key("resource_limits");
  resource_limits.write_text(out);
  w.key("scope");
  scope.write_json(out);
  w.key("created_at").string(json_instant(created_at));
  w.key("expires_at");
  if (expires_at) {
    w.string(json_instant(*expires_at));
  } else {
    w.null();
  }
  w.key("revoked").boolean(revoked);
  w.key("signature").string(signature.to_hex());
  w.key("parent_delegation_id");
  if (parent_delegation_id) {
    w.string(parent_delegation_id->to_string());
  } else {
    w.null();
  }
  if (delegator_public_key) w.key("delegator_public_key").string(write_key_hex(*delegator_public_key));
  if (reasoning_trace) {
    w.key("reasoning_trace");
    reasoning_trace->write_json(out);
  }
  if (reasoning_trace_hash) delegation_write_numbers(w.key("reasoning_trace_hash"), *reasoning_trace_hash);
  if (reasoning_signature) w.key("reasoning_signature").string(reasoning_signature->to_hex());
  if (multi_sig_policy) {
    w.key("multi_sig_policy");
    multi_sig_policy->write_json(out);
  }
  if (multi_sig_bundle) {
    w.key("multi_sig_bundle");
    multi_sig_bundle->write_json(out);
  }
  if (dimension_scope) {
    w.key("dimension_scope").raw("[");
    // A set has no index to test, so a flag tracks whether a comma is due. An engaged but empty
    // scope writes [], which differs from leaving the member out.
    bool first = true;
    for (DimensionName name : *dimension_scope) {
      if (!first) w.raw(",");
      first = false;
      w.string(json_name(name));
    }
    w.raw("]");
  }
  w.key("signing_payload_version").string(json_name(signing_payload_version));
  if (revoked_at) w.key("revoked_at").string(json_instant(*revoked_at));
  if (revocation_signature) w.key("revocation_signature").string(revocation_signature->to_hex());
  w.close();
}

// The flag is settled only after the whole record is read, because is_revoked looks at three
// members. A failed read is returned as it is.
Result<DelegationRecord, core::json::Error> DelegationRecord::from_value(const Json& value) {
  auto record = core::json::read_document<DelegationRecord>(value);
  // A stored flag edited back to false does not outvote the revocation the record carries.
  if (record) record->revoked = record->is_revoked();
  return record;
}

// Builds the text that sign and verify_signature share. The signature itself, the revoked flag and
// the revocation members are not part of it, so a signed record can be revoked later without
// breaking its signature.
Result<std::string, VrixError> DelegationRecord::signing_preimage() const {
  // Instants go through preimage_instant here but through json_instant in the JSON forms. Swapping
  // one for the other could change the signed bytes and with them the validity of existing
  // signatures.
  JsonObject pre{
      {"capabilities", capabilities_to_value(capabilities)},
      {"created_at", preimage_instant(created_at)},
      {"delegate", delegate},
      {"delegation_id", delegation_id.to_string()},
      {"delegator", delegator},
      {"expires_at", expires_at ? Json(preimage_instant(*expires_at)) : Json()},
      {"parent_delegation_id", parent_delegation_id ? Json(parent_delegation_id->to_string()) : Json()},
  };
  // The member is either true or absent, not false, so a record without a policy has the same
  // bytes as if the member did not exist. The policy's contents enter only under V3Complete.
  if (multi_sig_policy) pre.insert("multi_sig", true);
  if (dimension_scope) pre.insert("dimension_scope", delegation_dimension_scope(*dimension_scope));
  // A V1Legacy text does not name its version. Adding the version or the other members there would
  // change the bytes that existing signatures of that kind cover.
  if (signing_payload_version != SigningPayloadVersion::V1Legacy) {
    pre.insert("signing_payload_version", json_name(signing_payload_version));
    pre.insert("constraints", constraints.to_value());
    pre.insert("resource_limits", resource_limits.to_value());
    pre.insert("scope", scope.to_value());
    // An absent digest is signed as null, although the JSON forms leave the member out, and a
    // present one is signed as prefixed hex instead of an array of numbers. Both differences are
    // part of the signed bytes.
    pre.insert("reasoning_trace_hash",
               reasoning_trace_hash ? Json("sha256:" + keys::hash_to_hex(*reasoning_trace_hash)) : Json());
  }
  if (signing_payload_version == SigningPayloadVersion::V3Complete) {
    // Both signing and verifying pass through here, so a V3Complete record without a policy can do
    // neither and yields this error instead of a text lacking the threshold and signers.
    if (!multi_sig_policy) {
      return unexpected(delegation_serialization("V3Complete signing pre-image requires a multi_sig_policy; none supplied"));
    }
    std::vector<std::string> signers;
    for (const auto& key : multi_sig_policy->authorized_signers()) signers.push_back(keys::to_hex(key));
    // Sorting the hex strings makes the signed bytes independent of the order in which the policy
    // gives its keys: signers starting b2 and 0a are listed with 0a first.
    std::sort(signers.begin(), signers.end());
    pre.insert("multi_sig_threshold", static_cast<std::uint64_t>(multi_sig_policy->threshold()));
    pre.insert("multi_sig_authorized_signers", text_list_value(signers));
  }
  return canonical::canonicalize(Json(std::move(pre)));
}

// Set the covered members, version included, before calling this. If the text cannot be built, the
// previous signature stays in place.
Result<void, VrixError> DelegationRecord::sign(const KeyPair& key) {
  VERIDED_TRY(pre, signing_preimage());
  signature = keys::sign_message(key, *pre);
  return {};
}

// Checks against the key the caller passes, not the delegator_public_key the record may carry.
// Whether that key has authority is for the caller to settle.
Result<void, VrixError> DelegationRecord::verify_signature(const PublicKey& key) const {
  VERIDED_TRY(pre, signing_preimage());
  return keys::verify_signature(signature, key, *pre);
}

// The record's own signed text is a JSON object and starts with a brace, so with this tag in front
// a signature over one kind of message cannot serve for the other.
inline constexpr std::string_view kRevocationTag = "VRIX-REVOCATION-v1:";

Result<std::string, VrixError> DelegationRecord::revocation_message() const {
  if (!revoked_at) return unexpected(errors::Serialization{"revocation message requires revoked_at"});
  // Including the record's signature ties the revocation to this signed state. If the record's
  // signature changes later, the revocation no longer verifies and has to be signed anew.
  JsonObject message{
      {"delegation_id", delegation_id.to_string()},
      {"revoked_at", preimage_instant(*revoked_at)},
      {"signature", signature.to_hex()},
  };
  VERIDED_TRY(canonical_text, canonical::canonicalize(Json(std::move(message))));
  return std::string(kRevocationTag) + *canonical_text;
}

Result<void, VrixError> DelegationRecord::sign_revocation(const KeyPair& key, core::UtcNanos at) {
  // The message needs revoked_at, so it is built on a copy. Should that fail, this record is left
  // untouched; otherwise the flag, instant and signature are set together. A second call replaces
  // the earlier instant and signature.
  DelegationRecord revoked_copy = *this;
  revoked_copy.revoked_at = at;
  VERIDED_TRY(message, revoked_copy.revocation_message());
  revoked = true;
  revoked_at = at;
  revocation_signature = keys::sign_message(key, *message);
  return {};
}

// Success means that no faulty revocation was found, not that the record is still in force: a
// valid revocation passes, and so does a record with neither member, even when its flag is set.
// Ask is_revoked for the state itself.
Result<void, std::string> DelegationRecord::verify_revocation(const PublicKey& key) const {
  if (!revoked_at && !revocation_signature) return {};
  if (!revoked_at || !revocation_signature) {
    return unexpected(std::string("incomplete revocation (revoked_at and revocation_signature must be both present)"));
  }
  auto message = revocation_message();
  if (!message) return unexpected(message.error().message());
  // Whatever error the key check gives is replaced by this one text, so callers cannot tell the
  // causes apart.
  if (!keys::verify_signature(*revocation_signature, key, *message)) return unexpected(std::string("revocation signature invalid"));
  return {};
}

}  // namespace delegation

}  // namespace verided::vrix

namespace verided::core::json {

// Reads into a list first and replaces `out` only on success, so a failed read leaves the caller's
// scope as it was. The order in the text is lost, as the set sorts by enumerator.
bool FieldReader<vrix::DimensionScope>::read(Reader& r, vrix::DimensionScope& out) {
  std::vector<vrix::DimensionName> names;
  if (!read_field(r, names)) return false;
  out = vrix::DimensionScope(names.begin(), names.end());
  return true;
}

}  // namespace verided::core::json

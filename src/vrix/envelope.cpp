/*
 * Writes a constraint envelope as JSON text or as a value tree, reads it back, signs it and
 * verifies it. Signing and verification both start from to_value: signing_message drops the
 * signature members and puts the canonical form of the rest behind the tag, and the key functions
 * work on those bytes. The member order of write_json therefore has no effect on signatures, while
 * a change to to_value alters the bytes that existing ones must match. After a covered member
 * changes, sign() must be called again, because nothing here refreshes the signature.
 */
#include "vrix/envelope.hpp"

#include "core/result_try.hpp"
#include "vrix/canonical.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

Json envelope_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

void envelope_write_optional_text(RecordText& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// One JSON number per byte, not hex or base64 text: the bytes 1 and 255 become [1,255].
Json envelope_bytes_value(const std::vector<std::uint8_t>& bytes) {
  Json::Array out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.emplace_back(static_cast<std::uint64_t>(b));
  return Json(std::move(out));
}

VrixError envelope_verification(std::string text) { return errors::SignatureVerification{std::move(text)}; }

}  // namespace

std::string_view json_name(SubjectType type) { return kSubjectTypeNames[static_cast<std::size_t>(type)]; }

Json Subject::to_value() const {
  return Json(JsonObject{{"id", id}, {"name", envelope_optional_text(name)}, {"subject_type", json_name(subject_type)}});
}

void Subject::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("subject_type").string(json_name(subject_type));
  w.key("id").string(id);
  w.key("name");
  envelope_write_optional_text(w, name);
  w.close();
}

namespace constraints {

Json ConstraintEnvelope::to_value() const {
  JsonObject out{
      {"chain_ref", envelope_optional_text(chain_ref)},
      {"context", envelope_optional_text(context)},
      {"dimensions", dimensions.to_value()},
      {"envelope_id", envelope_id.to_string()},
      {"expires_at", expires_at ? Json(json_instant(*expires_at)) : Json()},
      {"issued_at", json_instant(issued_at)},
      {"issuer", issuer},
      {"subject", subject.to_value()},
      {"version", version},
  };
  // From here on an absent member has no key at all, unlike chain_ref or context, which show null.
  // The signed bytes follow this: setting posture_ceiling, for example, adds a key to them.
  if (reasoning_trace) out.insert("reasoning_trace", reasoning_trace->to_value());
  if (signed_by) out.insert("signed_by", *signed_by);
  if (signed_at) out.insert("signed_at", json_instant(*signed_at));
  if (signature) out.insert("signature", envelope_bytes_value(*signature));
  if (gradient_thresholds) out.insert("gradient_thresholds", gradient_thresholds->to_value());
  if (posture_ceiling) out.insert("posture_ceiling", json_name(*posture_ceiling));
  return Json(std::move(out));
}

void ConstraintEnvelope::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("envelope_id").string(envelope_id.to_string());
  w.key("version").string(version);
  w.key("issued_at").string(json_instant(issued_at));
  w.key("expires_at");
  if (expires_at) {
    w.string(json_instant(*expires_at));
  } else {
    w.null();
  }
  w.key("issuer").string(issuer);
  w.key("subject");
  subject.write_json(out);
  w.key("dimensions");
  dimensions.write_json(out);
  w.key("chain_ref");
  envelope_write_optional_text(w, chain_ref);
  w.key("context");
  envelope_write_optional_text(w, context);
  if (reasoning_trace) {
    w.key("reasoning_trace");
    reasoning_trace->write_json(out);
  }
  if (signed_by) w.key("signed_by").string(*signed_by);
  if (signed_at) w.key("signed_at").string(json_instant(*signed_at));
  if (signature) {
    // Written by hand to match envelope_bytes_value. A present but empty signature gives [], while
    // an absent one leaves out the key.
    w.key("signature").raw("[");
    for (std::size_t i = 0; i < signature->size(); ++i) {
      if (i > 0) w.raw(",");
      w.unsigned_int((*signature)[i]);
    }
    w.raw("]");
  }
  if (gradient_thresholds) {
    w.key("gradient_thresholds");
    gradient_thresholds->write_json(out);
  }
  if (posture_ceiling) w.key("posture_ceiling").string(json_name(*posture_ceiling));
  w.close();
}

std::string ConstraintEnvelope::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// Works on the finished compact text, so members and their order come from write_json alone.
std::string ConstraintEnvelope::to_json_pretty() const { return indent_json_text(to_json()); }

Result<ConstraintEnvelope, core::json::Error> ConstraintEnvelope::from_value(const Json& value) {
  return core::json::read_document<ConstraintEnvelope>(value);
}

Result<ConstraintEnvelope, core::json::Error> ConstraintEnvelope::deserialize(std::string_view text) {
  return core::json::read<ConstraintEnvelope>(text);
}

Result<std::string, VrixError> ConstraintEnvelope::signing_message() const {
  // The erasures below act on this temporary tree, so the envelope keeps its signature. Dropping
  // the three members gives sign() and verify_signature() the same bytes, before and after
  // signing.
  Json value = to_value();
  auto& members = value.as_object();
  members.erase("signed_by");
  members.erase("signed_at");
  members.erase("signature");
  VERIDED_TRY(canonical, canonical::canonicalize(value));
  std::string out(kEnvelopeSigningTag);
  out += *canonical;
  return out;
}

Result<void, VrixError> ConstraintEnvelope::sign(const KeyPair& key, std::optional<std::string> signer,
                                                 std::optional<core::UtcNanos> at) {
  // Built before any member is assigned, so a failure here returns with the earlier signature,
  // signer and time untouched.
  VERIDED_TRY(message, signing_message());
  const Signature sig = keys::sign_message(key, *message);
  signature = std::vector<std::uint8_t>(sig.bytes().begin(), sig.bytes().end());
  // Both are overwritten even when not given: signing again with the defaults clears an earlier
  // signer and time.
  signed_by = std::move(signer);
  signed_at = at;
  return {};
}

Result<void, VrixError> ConstraintEnvelope::verify_signature(const PublicKey& public_key) const {
  // Checked on the whole tree, signature members included, so an envelope over the limits gets
  // that error even if it is also unsigned.
  if (auto limits = canonical::check_digest_limits(to_value()); !limits) return limits;
  if (!signature) {
    return unexpected(envelope_verification("constraint envelope carries no signature; enforcement fails closed"));
  }
  // The JSON form admits any length, so this must come before the copy below: 65 bytes would
  // overrun the array, and 63 would leave a zero at its end.
  if (signature->size() != 64) {
    return unexpected(envelope_verification("constraint envelope signature is not 64 bytes"));
  }
  VERIDED_TRY(message, signing_message());
  std::array<std::uint8_t, 64> bytes{};
  std::copy(signature->begin(), signature->end(), bytes.begin());
  return keys::verify_signature(Signature(bytes), public_key, *message);
}

}  // namespace constraints

}  // namespace verided::vrix

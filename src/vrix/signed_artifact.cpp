/*
 * Signs a payload into a self-describing record and verifies such a record against a public key.
 * Both directions go through canonical_payload, which rebuilds the signed bytes from the fields,
 * so a change to its members or their text form invalidates signatures made before. The signature
 * itself stays outside those bytes. Verification runs from the cheap checks on the fields to the
 * cryptographic one and stops at the first failure, which comes back as an ArtifactError whose
 * kind tells the step.
 */
#include "vrix/signed_artifact.hpp"

#include "core/result_try.hpp"
#include "vrix/canonical.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Part of the signed bytes: signing and verifying must print the same instant identically, down to
// the nanosecond.
std::string timestamp_text(core::UtcNanos t) { return core::iso8601_nanos_z(core::UtcTime::from(t)); }

ArtifactError artifact_error(ArtifactError::Kind kind, std::string text) {
  ArtifactError e{kind, std::move(text)};
  return e;
}

// The reason a canonical encoding failed, as the encoder words it.
std::string reason_of(const VrixError& e) {
  if (const auto* s = e.as<errors::Serialization>()) return s->text;
  return e.message();
}

// Only version 1 is accepted. For version 2 the error has empty text and carries the number in
// found.
Result<void, ArtifactError> check_version(std::uint32_t version) {
  if (version == 1) return {};
  ArtifactError e = artifact_error(ArtifactError::Kind::UnsupportedVersion, {});
  e.found = version;
  return unexpected(std::move(e));
}

// The identifier must be registered as active before it is compared with the expected one, so an
// inactive identifier is reported as unsupported even when it equals expected. Without an expected
// value any active algorithm passes.
Result<void, ArtifactError> check_algorithm(const std::string& alg_id, const std::optional<AlgorithmId>& expected) {
  const AlgorithmStatus status = AlgorithmId::lookup(alg_id);
  if (status != AlgorithmStatus::Active) {
    // An empty token is looked up like any other: unregistered, not a shape fault.
    ArtifactError e = artifact_error(ArtifactError::Kind::Algorithm, {});
    e.algorithm = AlgorithmIdError{AlgorithmIdError::Kind::Unsupported, alg_id, status};
    return unexpected(std::move(e));
  }
  if (expected && expected->text() != alg_id) {
    ArtifactError e = artifact_error(ArtifactError::Kind::AlgorithmMismatch, alg_id);
    e.expected = expected->text();
    return unexpected(std::move(e));
  }
  return {};
}

// Translates the encoder's limit error into one that keeps the resource name, the limit in found
// and the amount used. Any other failure is reported as a canonicalization error.
Result<void, ArtifactError> check_limits(const Json& value) {
  auto checked = canonical::check_digest_limits(value);
  if (checked) return {};
  if (const auto* limit = checked.error().as<errors::ResourceLimitExceeded>()) {
    ArtifactError e = artifact_error(ArtifactError::Kind::ResourceLimitExceeded, limit->resource);
    e.found = limit->limit;
    e.used = limit->used;
    return unexpected(std::move(e));
  }
  return unexpected(artifact_error(ArtifactError::Kind::Canonicalization, reason_of(checked.error())));
}

}  // namespace

SignedArtifact SignedArtifact::sign(std::string_view payload, const KeyPair& key, const AlgorithmId& alg_id,
                                    std::string key_id, core::UtcNanos now) {
  SignedArtifact artifact;
  artifact.alg_id = alg_id.text();
  artifact.key_id = std::move(key_id);
  artifact.timestamp = now;
  // The payload is stored as hex text, and it is this text, not the raw bytes, that gets signed.
  // All fields except signature must be set before canonical_payload is called.
  artifact.payload = keys::to_hex(payload);
  // Five short strings and a number: within every depth and size bound, so this cannot fail.
  const std::string message = artifact.canonical_payload().value();
  artifact.signature = keys::sign_message(key, message).to_hex();
  return artifact;
}

// Covers five members and leaves out signature, which cannot cover itself. It reads the current
// fields on each call, so altering any of the five after signing makes verify fail.
Result<std::string, ArtifactError> SignedArtifact::canonical_payload() const {
  const Json value(JsonObject{{"alg_id", alg_id},
                              {"key_id", key_id},
                              {"payload", payload},
                              {"timestamp", timestamp_text(timestamp)},
                              {"version", std::uint64_t{version}}});
  auto bytes = canonical::canonicalize(value);
  if (!bytes) return unexpected(artifact_error(ArtifactError::Kind::Canonicalization, reason_of(bytes.error())));
  return std::move(*bytes);
}

// The full record with all six members. verify applies the size limits to this form, so an
// oversized signature string counts too, although it is absent from the signed bytes.
Json SignedArtifact::to_value() const {
  return Json(JsonObject{{"alg_id", alg_id},
                         {"key_id", key_id},
                         {"payload", payload},
                         {"signature", signature},
                         {"timestamp", timestamp_text(timestamp)},
                         {"version", std::uint64_t{version}}});
}

// The order decides which error a caller sees: a record with version 2 and a broken signature
// reports UnsupportedVersion. The limits are checked before the canonical bytes are built and the
// signature is parsed.
Result<void, ArtifactError> SignedArtifact::verify(const PublicKey& public_key,
                                                   const std::optional<AlgorithmId>& expected) const {
  if (auto r = check_version(version); !r) return r;
  if (auto r = check_algorithm(alg_id, expected); !r) return r;
  if (auto r = check_limits(to_value()); !r) return r;
  VERIDED_TRY(message, canonical_payload());
  // Text that does not parse as a signature gives InvalidSignature, whereas a well-formed
  // signature that does not verify gives SignatureVerification, so callers can tell damage from
  // mismatch.
  auto parsed = Signature::from_hex(signature);
  if (!parsed) return unexpected(artifact_error(ArtifactError::Kind::InvalidSignature, std::move(parsed.error())));
  auto verified = keys::verify_signature(*parsed, public_key, *message);
  if (!verified) {
    // "signature error: <reason>", without the VrixError's own prefix.
    const auto& text = verified.error().as<errors::SignatureVerification>()->text;
    return unexpected(artifact_error(ArtifactError::Kind::SignatureVerification, text));
  }
  return {};
}

}  // namespace verided::vrix

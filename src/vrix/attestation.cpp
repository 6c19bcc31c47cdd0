/*
 * Signs a digest as an artifact and verifies it, with both directions fixed to the default
 * algorithm.
 */
#include "vrix/attestation.hpp"

namespace verided::vrix {

SignedArtifact attest_digest(std::string_view digest, const KeyPair& key, std::string key_id, core::UtcNanos now) {
  return SignedArtifact::sign(digest, key, AlgorithmId::default_id(), std::move(key_id), now);
}

Result<void, AttestationError> verify_attested_digest(const SignedArtifact& artifact, std::string_view digest,
                                                      const PublicKey& public_key) {
  // The payload is compared with the hex form, so pass the digest as given to attest_digest, not
  // already converted.
  if (artifact.payload != keys::to_hex(digest)) return unexpected(AttestationError(PayloadMismatch{}));
  auto verified = artifact.verify(public_key, AlgorithmId::default_id());
  if (!verified) return unexpected(AttestationError(std::move(verified.error())));
  return {};
}

}  // namespace verided::vrix

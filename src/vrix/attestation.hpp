// Attestation of a digest that another component computed over its own records (usage
// roll-ups, for one): the digest text is the payload of a signed artifact under the active
// algorithm, and verification checks that the artifact still carries that digest before it
// checks the signature. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/signed_artifact.hpp"

namespace verided::vrix {

// The artifact's payload is not the digest it was checked against.
struct PayloadMismatch {};

using AttestationError = std::variant<PayloadMismatch, ArtifactError>;

SignedArtifact attest_digest(std::string_view digest, const KeyPair& key, std::string key_id, core::UtcNanos now);

Result<void, AttestationError> verify_attested_digest(const SignedArtifact& artifact, std::string_view digest,
                                                      const PublicKey& public_key);

}  // namespace verided::vrix

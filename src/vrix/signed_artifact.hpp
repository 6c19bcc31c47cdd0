// SignedArtifact: the protocol's envelope for signing an arbitrary payload under a key and
// an algorithm identifier. Verification refuses a wrong version or algorithm before any
// digest work, an oversized artifact before its canonical form is built, and only then
// checks the Ed25519 signature over the canonical payload. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/algorithm_id.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

struct SignedArtifact {
  std::uint32_t version = 1;
  std::string alg_id;     // as received; looked up only when verifying
  std::string key_id;
  core::UtcNanos timestamp{};
  std::string payload;    // lower-case hex of the payload bytes
  std::string signature;  // 128 lower-case hex digits

  // Version 1 over `payload`, signed at `now`.
  static SignedArtifact sign(std::string_view payload, const KeyPair& key, const AlgorithmId& alg_id,
                             std::string key_id, core::UtcNanos now);

  // The signed bytes: canonical JSON of alg_id, key_id, payload, timestamp (nine fraction
  // digits and Z) and version; the signature is not part of them.
  Result<std::string, ArtifactError> canonical_payload() const;

  // The whole artifact as a document, signature included.
  core::json::Json to_value() const;

  // Nothing when the artifact is version 1 under the active algorithm (and `expected`, when
  // given), within the digest limits, and its signature verifies with `public_key`.
  Result<void, ArtifactError> verify(const PublicKey& public_key,
                                     const std::optional<AlgorithmId>& expected = std::nullopt) const;
};

}  // namespace verided::vrix

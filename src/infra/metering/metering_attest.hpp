// Signed usage roll-ups: the totals of one tenant and period, a canonical hash over them
// and an Ed25519 signature over an artifact whose payload is that hash. A biller checks
// with the signer's public key alone that neither totals, hash nor payload changed.
//
// The signed artifact here is the small part of the trust protocol that roll-ups need
// (algorithm "vrix-v1", Ed25519 through the crypto component); the trust-protocol component
// takes it over when it lands, keeping the canonical signed bytes.
//
// Pure values and functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "infra/metering/metering.hpp"

namespace verided::infra::metering {

inline constexpr std::string_view kRollupAlgorithm = "vrix-v1";

using Ed25519KeyPair = crypto::Ed25519KeyPair;

struct SignedArtifact {
  std::uint32_t version = 1;
  std::string alg_id;
  std::string key_id;
  Timestamp timestamp{};
  std::string payload;    // lower-case hex of the signed bytes
  std::string signature;  // lower-case hex of the 64-byte signature

  // Canonical JSON of the signed part (every field but the signature), keys sorted.
  std::string canonical_payload() const;
  // Succeeds when the artifact claims `expected_alg` (an active algorithm) and its
  // signature verifies over the canonical payload with `public_key`; the error says why not.
  Result<void, std::string> verify(const std::array<std::uint8_t, 32>& public_key, std::string_view expected_alg) const;
};

std::string to_hex(std::string_view bytes);

struct AttestedRollup {
  std::string tenant_id;
  PeriodBucket period;
  std::vector<MeterTotal> totals;  // sorted by meter
  std::string canonical_hash;
  SignedArtifact artifact;
};

// SHA-256 canonical record of tenant, period label, meter count, window start and one
// "quantity:unit" member per meter. Billing disputes re-derive it: it must never change.
Result<std::string, MeteringError> rollup_canonical_hash(const std::string& tenant_id, const PeriodBucket& period,
                                                         const std::vector<MeterTotal>& totals);

Result<AttestedRollup, MeteringError> attest_rollup_record(std::string tenant_id, PeriodBucket period,
                                                           std::vector<MeterTotal> totals, const Ed25519KeyPair& key,
                                                           std::string key_id, Timestamp now);

// The first inconsistency among data, stored hash, payload and signature, as an
// attestation failure.
Result<void, MeteringError> verify_attested_rollup(const AttestedRollup& rollup,
                                                   const std::array<std::uint8_t, 32>& public_key);


}  // namespace verided::infra::metering

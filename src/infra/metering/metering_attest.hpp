// Signed usage roll-ups: the totals of one tenant and period, a canonical hash over them
// and an Ed25519 signature over an artifact whose payload is that hash. A biller checks
// with the signer's public key alone that neither totals, hash nor payload changed.
//
// The artifact is the trust protocol's signed artifact over the roll-up's canonical hash;
// the hash itself, which billing disputes re-derive, stays here.
//
// Pure values and functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "infra/metering/metering.hpp"
#include "vrix/attestation.hpp"

namespace verided::infra::metering {

using Ed25519KeyPair = vrix::KeyPair;
using SignedArtifact = vrix::SignedArtifact;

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

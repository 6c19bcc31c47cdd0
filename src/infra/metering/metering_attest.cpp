/*
 * Condenses a tenant's period totals into one canonical hash, signs that hash and later checks the
 * result. Signing and verification share the same hash function, so a verifier derives the hash
 * again from the roll-up's data before looking at the signature. Each error built here is an
 * attestation failure.
 */
#include "infra/metering/metering_attest.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"

namespace verided::infra::metering {

Result<std::string, MeteringError> rollup_canonical_hash(const std::string& tenant_id, const PeriodBucket& period,
                                                         const std::vector<MeterTotal>& totals) {
  auto start = period.window_start();
  // A label such as "2026-02-30" names no real day, so it stops here and nothing is hashed or
  // signed.
  if (!start) return unexpected(MeteringError::attestation_failure("period bucket has no valid window start"));
  CanonicalRecord r;
  r.fields = {tenant_id,
              std::string(64, '0'),
              "verided-metering",
              "ROLLUP",
              "USAGE_ROLLUP",
              period.label,
              fmt::format("meters={}", totals.size()),
              micros_rfc3339(*start)};
  // Without totals the metadata stays unset, and the pre-image ends at the window start with no
  // JSON object.
  if (!totals.empty()) {
    TextMap members;
    // Quantity 42 in unit "req" becomes "42:req", and without a unit "42:". The map sorts by
    // meter, so the order of the rows does not affect the hash.
    for (const MeterTotal& t : totals) members[t.meter] = fmt::format("{}:{}", t.quantity, t.unit.value_or(""));
    r.metadata = std::move(members);
  }
  return canonical_record_hash(r);
}

Result<AttestedRollup, MeteringError> attest_rollup_record(std::string tenant_id, PeriodBucket period,
                                                           std::vector<MeterTotal> totals, const Ed25519KeyPair& key,
                                                           std::string key_id, Timestamp now) {
  VERIDED_TRY(hash, rollup_canonical_hash(tenant_id, period, totals));
  // Must precede the return, which moves the hash away.
  SignedArtifact artifact = vrix::attest_digest(*hash, key, std::move(key_id), now);
  return AttestedRollup{std::move(tenant_id), std::move(period), std::move(totals), std::move(*hash),
                        std::move(artifact)};
}

Result<void, MeteringError> verify_attested_rollup(const AttestedRollup& rollup,
                                                   const std::array<std::uint8_t, 32>& public_key) {
  VERIDED_TRY(hash, rollup_canonical_hash(rollup.tenant_id, rollup.period, rollup.totals));
  if (*hash != rollup.canonical_hash)
    return unexpected(MeteringError::attestation_failure("rollup data does not match its canonical hash (tamper)"));
  auto checked = vrix::verify_attested_digest(rollup.artifact, *hash, public_key);
  if (checked) return {};
  if (const auto* refused = std::get_if<vrix::ArtifactError>(&checked.error())) {
    return unexpected(MeteringError::attestation_failure(refused->message()));
  }
  return unexpected(MeteringError::attestation_failure("signed payload does not match the rollup canonical hash"));
}

}  // namespace verided::infra::metering

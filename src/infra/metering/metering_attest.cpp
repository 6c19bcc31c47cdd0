#include "infra/metering/metering_attest.hpp"

#include <fmt/format.h>

namespace verided::infra::metering {

namespace {

bool algorithm_active(std::string_view id) { return id == kRollupAlgorithm; }

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string SignedArtifact::canonical_payload() const {
  return fmt::format("{{\"alg_id\":{},\"key_id\":{},\"payload\":{},\"timestamp\":{},\"version\":{}}}",
                     canonical_json_string(alg_id), canonical_json_string(key_id), canonical_json_string(payload),
                     canonical_json_string(micros_rfc3339(timestamp)), version);
}

Result<void, std::string> SignedArtifact::verify(const std::array<std::uint8_t, 32>& public_key,
                                                 std::string_view expected_alg) const {
  if (!algorithm_active(alg_id)) return unexpected(fmt::format("unknown algorithm id: {}", alg_id));
  if (alg_id != expected_alg)
    return unexpected(fmt::format("algorithm mismatch: artifact claims {}, expected {}", alg_id, expected_alg));
  auto sig = from_hex(signature);
  if (!sig || sig->size() != 64) return unexpected(std::string("signature is not 64 bytes of hex"));
  const std::string message = canonical_payload();
  if (!crypto::ed25519_verify_strict(public_key, crypto::Ed25519Signature(sig->data(), 64), message))
    return unexpected(std::string("signature verification failed"));
  return {};
}

Result<std::string, MeteringError> rollup_canonical_hash(const std::string& tenant_id, const PeriodBucket& period,
                                                         const std::vector<MeterTotal>& totals) {
  auto start = period.window_start();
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
  if (!totals.empty()) {
    TextMap members;
    for (const MeterTotal& t : totals) members[t.meter] = fmt::format("{}:{}", t.quantity, t.unit.value_or(""));
    r.metadata = std::move(members);
  }
  return canonical_record_hash(r);
}

Result<AttestedRollup, MeteringError> attest_rollup_record(std::string tenant_id, PeriodBucket period,
                                                           std::vector<MeterTotal> totals, const Ed25519KeyPair& key,
                                                           std::string key_id, Timestamp now) {
  auto hash = rollup_canonical_hash(tenant_id, period, totals);
  if (!hash) return unexpected(std::move(hash.error()));
  SignedArtifact artifact;
  artifact.version = 1;
  artifact.alg_id = std::string(kRollupAlgorithm);
  artifact.key_id = std::move(key_id);
  artifact.timestamp = now;
  artifact.payload = to_hex(*hash);
  const auto sig = key.sign(artifact.canonical_payload());
  artifact.signature = to_hex(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  return AttestedRollup{std::move(tenant_id), std::move(period), std::move(totals), std::move(*hash),
                        std::move(artifact)};
}

Result<void, MeteringError> verify_attested_rollup(const AttestedRollup& rollup,
                                                   const std::array<std::uint8_t, 32>& public_key) {
  auto hash = rollup_canonical_hash(rollup.tenant_id, rollup.period, rollup.totals);
  if (!hash) return unexpected(std::move(hash.error()));
  if (*hash != rollup.canonical_hash)
    return unexpected(MeteringError::attestation_failure("rollup data does not match its canonical hash (tamper)"));
  if (to_hex(*hash) != rollup.artifact.payload)
    return unexpected(MeteringError::attestation_failure("signed payload does not match the rollup canonical hash"));
  auto checked = rollup.artifact.verify(public_key, kRollupAlgorithm);
  if (!checked) return unexpected(MeteringError::attestation_failure(std::move(checked.error())));
  return {};
}

}  // namespace verided::infra::metering

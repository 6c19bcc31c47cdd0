#include "infra/metering/metering_attest.hpp"

#include <sodium.h>

#include <stdexcept>

#include <fmt/format.h>

namespace verided::infra::metering {

namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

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

Ed25519KeyPair Ed25519KeyPair::generate() {
  ensure_sodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  Ed25519KeyPair kp = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return kp;
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const std::array<std::uint8_t, 32>& seed) {
  ensure_sodium();
  Ed25519KeyPair kp;
  crypto_sign_seed_keypair(kp.public_.data(), kp.secret_.data(), seed.data());
  return kp;
}

std::array<std::uint8_t, 64> Ed25519KeyPair::sign(std::string_view message) const {
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return sig;
}

std::string SignedArtifact::canonical_payload() const {
  return fmt::format("{{\"alg_id\":{},\"key_id\":{},\"payload\":{},\"timestamp\":{},\"version\":{}}}",
                     canonical_json_string(alg_id), canonical_json_string(key_id), canonical_json_string(payload),
                     canonical_json_string(micros_rfc3339(timestamp)), version);
}

Result<void, std::string> SignedArtifact::verify(const std::array<std::uint8_t, 32>& public_key,
                                                 std::string_view expected_alg) const {
  ensure_sodium();
  if (!algorithm_active(alg_id)) return unexpected(fmt::format("unknown algorithm id: {}", alg_id));
  if (alg_id != expected_alg)
    return unexpected(fmt::format("algorithm mismatch: artifact claims {}, expected {}", alg_id, expected_alg));
  auto sig = from_hex(signature);
  if (!sig || sig->size() != 64) return unexpected(std::string("signature is not 64 bytes of hex"));
  const std::string message = canonical_payload();
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  public_key.data()) != 0)
    return unexpected(std::string("signature verification failed"));
  return {};
}

bool is_valid_ed25519_public_key(const std::array<std::uint8_t, 32>& key) {
  ensure_sodium();
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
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

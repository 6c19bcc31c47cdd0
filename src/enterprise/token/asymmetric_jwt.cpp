#include "enterprise/token/asymmetric_jwt.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>

#include "auth/jwt.hpp"
#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/jws_header.hpp"
#include "enterprise/token/jwt_payload.hpp"

namespace verided::enterprise::token {

namespace {

constexpr std::string_view kSpkiBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemParseFailed = "invalid key material: PEM parse failed";
constexpr std::string_view kEs256Refusal = "invalid key material: ES256 requires a P-256 key";
constexpr std::string_view kVerifyFailed = "asymmetric JWT verification failed";
constexpr int kRsaFloorBits = 2048;
constexpr std::int64_t kExpiryLeewaySecs = 60;

struct AsymPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, AsymPkeyFree>;

crypto::jws::Alg jws_alg(Algorithm alg) {
  return alg == Algorithm::RS256 ? crypto::jws::Alg::RS256 : crypto::jws::Alg::ES256;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One PEM block under exactly the SubjectPublicKeyInfo label.
PkeyPtr read_spki(std::string_view pem) {
  if (count_of(pem, "-----BEGIN ") != 1 || pem.find(kSpkiBegin) == std::string_view::npos) return nullptr;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return nullptr;
  return PkeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) != 1) return false;
  return std::string_view(group, len) == "prime256v1";
}

// The private-key labels each algorithm accepts.
bool private_label_fits(Algorithm alg, std::string_view pem) {
  if (count_of(pem, "-----BEGIN ") != 1) return false;
  if (pem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos) return true;
  return alg == Algorithm::RS256 && pem.find("-----BEGIN RSA PRIVATE KEY-----") != std::string_view::npos;
}

Result<void, EnterpriseError> check_public_key(Algorithm alg, std::string_view pem) {
  return alg == Algorithm::RS256 ? check_rs256_public_key(pem) : check_es256_public_key(pem);
}

Result<crypto::jws::Key, EnterpriseError> load_verifying_key(Algorithm alg, std::string_view public_pem) {
  auto key = crypto::jws::load_public_pem(jws_alg(alg), public_pem);
  if (!key) return std::unexpected(EnterpriseError::token(std::string(kPemParseFailed)));
  return std::move(*key);
}

TokenConfig asymmetric_defaults(Algorithm alg) {
  TokenConfig config;
  config.algorithm = alg;
  return config;
}

Result<TokenConfig, EnterpriseError> signing_config(Algorithm alg, std::string_view private_pem_in,
                                                    std::string_view public_pem) {
  std::string private_pem(private_pem_in);
  auto wipe_and = [&](auto result) {
    core::secure_wipe(private_pem);
    return result;
  };
  if (auto ok = check_public_key(alg, public_pem); !ok)
    return wipe_and(Result<TokenConfig, EnterpriseError>(std::unexpected(ok.error())));
  std::optional<crypto::jws::Key> signing;
  if (private_label_fits(alg, private_pem)) {
    if (auto key = crypto::jws::load_private_pem(jws_alg(alg), private_pem)) signing = std::move(*key);
  }
  if (!signing)
    return wipe_and(Result<TokenConfig, EnterpriseError>(
        std::unexpected(EnterpriseError::token(std::string(kPemParseFailed)))));
  auto verifying = load_verifying_key(alg, public_pem);
  if (!verifying) return wipe_and(Result<TokenConfig, EnterpriseError>(std::unexpected(verifying.error())));
  TokenConfig config = asymmetric_defaults(alg);
  config.signing_key = std::move(signing);
  config.verifying_key = std::move(*verifying);
  return wipe_and(Result<TokenConfig, EnterpriseError>(std::move(config)));
}

Result<TokenConfig, EnterpriseError> verify_only_config(Algorithm alg, std::string_view public_pem) {
  if (auto ok = check_public_key(alg, public_pem); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(verifying, load_verifying_key(alg, public_pem));
  TokenConfig config = asymmetric_defaults(alg);
  config.verifying_key = std::move(*verifying);
  return config;
}

std::string asym_b64(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}
std::optional<std::string> asym_b64_decode(std::string_view text) {
  return core::base64::decode_unpadded(text, core::base64::Alphabet::Url);
}

// The decoded JSON header object of a JWT piece, when it is one with a text "alg".
std::optional<core::json::Json> read_jwt_header(std::string_view piece) {
  auto bytes = asym_b64_decode(piece);
  if (!bytes) return std::nullopt;
  auto doc = core::json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const core::json::Json* alg = doc->find("alg");
  if (alg == nullptr || !alg->is_string()) return std::nullopt;
  return std::move(*doc);
}

struct KeyChoice {
  std::optional<crypto::jws::Key> key;
  std::string reason;
};

KeyChoice choose_jwks_key(const auth::JwkSet& set, Algorithm alg, std::string_view token) {
  const std::size_t last = token.rfind('.');
  const std::size_t before = last == 0 || last == std::string_view::npos ? std::string_view::npos
                                                                         : token.rfind('.', last - 1);
  std::optional<core::json::Json> header;
  if (before != std::string_view::npos) header = read_jwt_header(token.substr(0, before));
  if (!header) return {std::nullopt, "token header parse failed"};
  const core::json::Json* kid = header->find("kid");
  if (kid == nullptr || kid->is_null()) return {std::nullopt, "token header has no 'kid'; cannot select a JWKS verification key"};
  if (!kid->is_string()) return {std::nullopt, "token header parse failed"};
  const std::string kid_text(kid->as_string());
  for (const auth::Jwk& k : set.keys()) {
    if (!k.kid || *k.kid != kid_text) continue;
    if (auto usable = auth::jwks::check_key_use(k, jws_alg(alg)); !usable) return {std::nullopt, usable.error().to_string()};
    if (!k.key) return {std::nullopt, "failed to build decoding key from JWK '" + kid_text + "'"};
    return {*k.key, {}};
  }
  return {std::nullopt, "no JWKS key matches kid '" + kid_text + "' (key rotation? re-fetch the JWKS and retry)"};
}

KeyChoice choose_key(const TokenConfig& config, std::string_view token) {
  if (config.jwks) return choose_jwks_key(*config.jwks, config.algorithm, token);
  if (!config.verifying_key) return {std::nullopt, "asymmetric config has no verifying key material"};
  return {*config.verifying_key, {}};
}

std::int64_t asym_now_secs() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// Signature, header algorithm, critical header parameters and payload: the payload when
// all hold, else the reason.
Result<JwtPayload, std::string> verified_payload(const TokenConfig& config, const crypto::jws::Key& key,
                                                 std::string_view token) {
  const auto failed = [] { return std::unexpected(std::string(kVerifyFailed)); };
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return failed();
  auto header = read_jwt_header(token.substr(0, first));
  if (!header || header->find("alg")->as_string() != algorithm_name(config.algorithm)) return failed();
  auto signature = asym_b64_decode(token.substr(second + 1));
  if (!signature) return failed();
  crypto::jws::VerifyKey verify_key;
  verify_key.key = &key;
  auto ok = crypto::jws::verify(jws_alg(config.algorithm), verify_key, token.substr(0, second), *signature);
  if (!ok || !*ok) return failed();
  if (auto crit = crypto::jws::check_critical_header(*header); !crit)
    return std::unexpected("invalid header: " + crit.error());
  auto payload_text = asym_b64_decode(token.substr(first + 1, second - first - 1));
  if (!payload_text) return failed();
  auto payload = read_jwt_payload(*payload_text);
  if (!payload) return failed();
  return std::move(*payload);
}

}  // namespace

Result<void, EnterpriseError> check_es256_public_key(std::string_view pem) {
  PkeyPtr key = read_spki(pem);
  if (!key || !is_p256(key.get())) return std::unexpected(EnterpriseError::token(std::string(kEs256Refusal)));
  return {};
}

Result<void, EnterpriseError> check_rs256_public_key(std::string_view pem) {
  PkeyPtr key = read_spki(pem);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return std::unexpected(EnterpriseError::token(std::string(kPemParseFailed)));
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < kRsaFloorBits)
    return std::unexpected(EnterpriseError::token("invalid key material: RSA key " + std::to_string(bits) +
                                                  " bits below " + std::to_string(kRsaFloorBits) + "-bit floor"));
  return {};
}

Result<TokenConfig, EnterpriseError> TokenConfig::rs256_signing(std::string_view private_pem,
                                                                std::string_view public_pem) {
  return signing_config(Algorithm::RS256, private_pem, public_pem);
}
Result<TokenConfig, EnterpriseError> TokenConfig::es256_signing(std::string_view private_pem,
                                                                std::string_view public_pem) {
  return signing_config(Algorithm::ES256, private_pem, public_pem);
}
Result<TokenConfig, EnterpriseError> TokenConfig::rs256_verify_only(std::string_view public_pem) {
  return verify_only_config(Algorithm::RS256, public_pem);
}
Result<TokenConfig, EnterpriseError> TokenConfig::es256_verify_only(std::string_view public_pem) {
  return verify_only_config(Algorithm::ES256, public_pem);
}

Result<TokenConfig, EnterpriseError> TokenConfig::from_jwks(std::string_view jwks_json, Algorithm alg) {
  if (alg == Algorithm::HS256)
    return std::unexpected(EnterpriseError::token("JWKS verification requires algorithm RS256 or ES256"));
  auto set = auth::JwkSet::parse(jwks_json);
  if (!set) return std::unexpected(EnterpriseError::token(set.error().to_string()));
  if (set->keys().empty()) return std::unexpected(EnterpriseError::token("JWKS contains no keys"));
  TokenConfig config = asymmetric_defaults(alg);
  config.jwks = std::make_shared<const auth::JwkSet>(std::move(*set));
  return config;
}

Result<std::string, EnterpriseError> sign_asymmetric_jwt(const TokenConfig& config, std::string_view payload_json) {
  if (!config.signing_key)
    return std::unexpected(EnterpriseError::token("cannot sign: asymmetric config is verify-only (no signing key)"));
  std::string text = asym_b64(R"({"typ":"JWT","alg":")" + std::string(algorithm_name(config.algorithm)) + "\"}");
  text += '.';
  text += asym_b64(payload_json);
  crypto::jws::SignKey key;
  key.key = &*config.signing_key;
  auto signature = crypto::jws::sign(jws_alg(config.algorithm), key, text);
  if (!signature) return std::unexpected(EnterpriseError::token("failed to sign asymmetric JWT"));
  text += '.';
  text += asym_b64(*signature);
  return text;
}

TokenValidation validate_asymmetric_jwt(const TokenConfig& config, std::string_view token) {
  KeyChoice choice = choose_key(config, token);
  if (!choice.key) return TokenValidation::invalid(std::move(choice.reason));
  auto payload = verified_payload(config, *choice.key, token);
  if (!payload) return TokenValidation::invalid(std::move(payload.error()));
  if (!payload->exp) return TokenValidation::invalid(std::string(kVerifyFailed));
  // Expiry is judged before the issuer, so an expired token reads as expired whatever it names.
  if (auto times = check_payload_times(*payload, asym_now_secs(), kExpiryLeewaySecs); !times) {
    if (times.error().fault == crypto::jwt::TimeFault::Expired) return TokenValidation::expired();
    return TokenValidation::invalid(std::move(times.error().text));
  }
  if (config.issuer && payload->iss != config.issuer) return TokenValidation::invalid(std::string(kVerifyFailed));
  TokenValidation v;
  v.status = TokenValidation::Status::Valid;
  v.iat = payload->iat;
  v.exp = payload->exp;
  if (!payload->jti.empty()) v.jti = std::move(payload->jti);
  v.claims = {std::move(payload->sub), std::move(payload->iss), std::move(payload->aud), std::move(payload->scopes),
              std::move(payload->custom)};
  return v;
}

std::optional<JwtPayload> verified_asymmetric_payload(const TokenConfig& config, std::string_view token) {
  KeyChoice choice = choose_key(config, token);
  if (!choice.key) return std::nullopt;
  auto payload = verified_payload(config, *choice.key, token);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace verided::enterprise::token

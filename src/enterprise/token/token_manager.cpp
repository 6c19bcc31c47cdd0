#include "enterprise/token/token_manager.hpp"

#include <openssl/rand.h>

#include <array>
#include <limits>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/hmac.hpp"
#include "crypto/jws_header.hpp"
#include "enterprise/token/asymmetric_jwt.hpp"
#include "enterprise/token/jwt_payload.hpp"
#include "enterprise/token/revocation_key.hpp"

namespace verided::enterprise::token {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kHs256Header = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::size_t kHs256SignatureBytes = 32;
constexpr const char* kJwtRefreshRefusal =
    "cannot extend a JWT's TTL in place under rotation_policy \"none\": a JWT's expiry lives inside the signed "
    "payload, so the returned token would still validate as Expired. Set rotation_policy to \"on_refresh\" to "
    "refresh JWTs.";

Instant token_now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

std::int64_t whole_seconds(Instant t) { return std::chrono::floor<seconds>(t).time_since_epoch().count(); }

std::string base64url(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  return core::base64::decode_unpadded(text, core::base64::Alphabet::Url);
}

// now + secs, or nullopt when the instant leaves the representable range.
std::optional<Instant> add_seconds(Instant now, std::int64_t secs) { return core::add_within(now, seconds(secs)); }

Result<Instant, EnterpriseError> compute_expiry(Instant now, const IssueOptions& options, std::int64_t default_ttl) {
  if (options.exp) {
    const std::int64_t exp = *options.exp;
    const auto at = add_seconds(Instant{}, exp);
    if (!at) return std::unexpected(EnterpriseError::token("invalid exp timestamp: " + std::to_string(exp)));
    return *at;
  }
  const auto at = add_seconds(now, options.ttl_secs.value_or(default_ttl));
  if (!at) return std::unexpected(EnterpriseError::token("token expiry overflow: ttl too large"));
  return *at;
}

// 32 bytes of the per-thread generator as 64 lower-case hex digits.
Result<std::string, EnterpriseError> generate_token_material() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(EnterpriseError::token("random source failed"));
  std::string hex = core::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  core::secure_wipe(bytes.data(), bytes.size());
  return hex;
}

TokenValidation valid_result(TokenClaims claims, std::int64_t iat, std::optional<std::int64_t> exp,
                             std::optional<std::string> jti) {
  TokenValidation v;
  v.status = TokenValidation::Status::Valid;
  v.claims = std::move(claims);
  v.iat = iat;
  v.exp = exp;
  v.jti = std::move(jti);
  return v;
}

// A header that cannot be read could hide a "crit" naming an extension this verifier
// does not implement, so it is refused like one; so is one whose "alg" is not HS256.
Result<void, std::string> check_hs256_header(std::string_view piece) {
  auto bytes = base64url_decode(piece);
  if (!bytes) return std::unexpected(std::string("invalid header encoding"));
  auto header = core::json::parse(*bytes);
  if (!header || !header->is_object()) return std::unexpected(std::string("invalid header: not a JSON object"));
  // The MAC proves who made the token, not how it asks to be read: a header naming another
  // algorithm (or "none", or none at all) is refused whatever the MAC says.
  const core::json::Json* alg = header->find("alg");
  if (alg == nullptr || !alg->is_string() || alg->as_string() != "HS256")
    return std::unexpected(std::string("invalid header: alg is not the configured HS256"));
  if (auto crit = crypto::jws::check_critical_header(*header); !crit)
    return std::unexpected("invalid header: " + crit.error());
  return {};
}

TokenClaims claims_of(JwtPayload& p) {
  return {std::move(p.sub), std::move(p.iss), std::move(p.aud), std::move(p.scopes), std::move(p.custom)};
}

}  // namespace

TokenManager::TokenManager(TokenConfig config)
    : TokenManager(std::move(config), std::make_shared<InMemoryTokenStore>()) {}

TokenManager::TokenManager(TokenConfig config, std::shared_ptr<TokenStore> store)
    : config_(std::move(config)), store_(std::move(store)) {}

Result<TokenRecord, EnterpriseError> TokenManager::issue_stored(TokenRecord record, std::string_view failure) const {
  auto stored = store_->store(record);
  if (!stored) return std::unexpected(EnterpriseError::token(std::string(failure) + stored.error().message()));
  return record;
}

Result<TokenRecord, EnterpriseError> TokenManager::create_opaque(const TokenClaims& claims,
                                                                 const IssueOptions& options) const {
  const Instant now = token_now();
  VERIDED_TRY(expires, compute_expiry(now, options, config_.default_ttl_secs));
  VERIDED_TRY(material, generate_token_material());
  return issue_stored({std::move(*material), TokenType::Opaque, claims, now, *expires},
                      "failed to store opaque token: ");
}

Result<TokenRecord, EnterpriseError> TokenManager::create_api_key(const TokenClaims& claims,
                                                                  const IssueOptions& options) const {
  if (config_.api_key_prefix.find('.') != std::string::npos)
    return std::unexpected(
        EnterpriseError::token("invalid api_key_prefix: must not contain '.' (would mis-route to the JWT branch)"));
  const Instant now = token_now();
  VERIDED_TRY(expires, compute_expiry(now, options, config_.default_ttl_secs));
  VERIDED_TRY(material, generate_token_material());
  return issue_stored({config_.api_key_prefix + *material, TokenType::ApiKey, claims, now, *expires},
                      "failed to store API key: ");
}

Result<std::string, EnterpriseError> TokenManager::sign_jwt(const std::string& payload_json) const {
  if (config_.algorithm != Algorithm::HS256) return sign_asymmetric_jwt(config_, payload_json);
  if (!hs256_secret_long_enough(config_.secret.size()))
    return std::unexpected(EnterpriseError::token(hs256_short_secret_refusal(config_.secret.size())));
  std::string text = base64url(kHs256Header);
  text += '.';
  text += base64url(payload_json);
  std::string mac = crypto::hmac(crypto::HmacHash::Sha256, config_.secret.view(), text);
  text += '.';
  text += base64url(mac);
  core::secure_wipe(mac);
  return text;
}

Result<TokenRecord, EnterpriseError> TokenManager::create_jwt(const TokenClaims& claims,
                                                              const IssueOptions& options) const {
  const Instant now = token_now();
  VERIDED_TRY(expires, compute_expiry(now, options, config_.default_ttl_secs));
  JwtPayload payload{core::Uuid::new_v4().to_string(),
                     claims.subject,
                     claims.issuer ? claims.issuer : config_.issuer,
                     claims.audience,
                     claims.scopes,
                     claims.custom,
                     whole_seconds(now),
                     whole_seconds(*expires)};
  // The payload is JSON, which holds UTF-8 text only: a claim of other bytes would be signed
  // into a token that no reader, this one included, accepts.
  const std::string payload_json = jwt_payload_json(payload);
  if (!core::utf8::is_valid(payload_json))
    return std::unexpected(EnterpriseError::token("failed to serialize JWT payload: claims are not valid UTF-8 text"));
  VERIDED_TRY(value, sign_jwt(payload_json));
  return issue_stored({std::move(*value), TokenType::Jwt, claims, now, *expires}, "failed to store JWT token: ");
}

TokenValidation TokenManager::validate(std::string_view token) const {
  if (token.empty()) return TokenValidation::invalid("empty token");
  if (is_revoked(token)) return TokenValidation::revoked();
  if (token.find('.') != std::string_view::npos) {
    if (config_.algorithm != Algorithm::HS256) return validate_asymmetric_jwt(config_, token);
    return validate_hs256(token);
  }
  return validate_stored(token);
}

// The MAC, the header and the payload of an HS256 JWT, its expiry not judged: the payload,
// or the Invalid reason.
Result<JwtPayload, std::string> TokenManager::verified_hs256_payload(std::string_view token) const {
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(std::string("malformed JWT: expected 3 parts"));
  // A MAC under a short key proves little; such a configuration cannot be built, but a
  // token must never pass on one.
  if (!hs256_secret_long_enough(config_.secret.size()))
    return std::unexpected(std::string("HS256 secret is not configured"));
  std::string expected = crypto::hmac(crypto::HmacHash::Sha256, config_.secret.view(), token.substr(0, second));
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature) {
    core::secure_wipe(expected);
    return std::unexpected(std::string("invalid signature encoding"));
  }
  const bool matches = signature->size() == kHs256SignatureBytes && crypto::constant_time_equal(*signature, expected);
  core::secure_wipe(expected);
  if (!matches) return std::unexpected(std::string("invalid signature"));
  if (auto header = check_hs256_header(token.substr(0, first)); !header) return std::unexpected(header.error());
  auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload_text) return std::unexpected(std::string("invalid payload encoding"));
  auto payload = read_jwt_payload(*payload_text);
  if (!payload) return std::unexpected("invalid payload JSON: " + payload.error());
  return std::move(*payload);
}

TokenValidation TokenManager::validate_hs256(std::string_view token) const {
  auto payload = verified_hs256_payload(token);
  if (!payload) return TokenValidation::invalid(std::move(payload.error()));
  // Every token this manager issues carries an expiry; one without would never end.
  if (!payload->exp) return TokenValidation::invalid("token has no exp claim");
  // No leeway: a token whose "exp" is the current second is still valid, the next one not.
  if (auto times = check_payload_times(*payload, whole_seconds(token_now()), 0); !times) {
    if (times.error().fault == crypto::jwt::TimeFault::Expired) return TokenValidation::expired();
    return TokenValidation::invalid(std::move(times.error().text));
  }
  const std::int64_t iat = payload->iat;
  const std::optional<std::int64_t> exp = payload->exp;
  std::string jti = std::move(payload->jti);
  return valid_result(claims_of(*payload), iat, exp, std::move(jti));
}

// Found through the store's own look-up (a digest index in memory) rather than by walking
// the live tokens, so a random bearer costs the same however many tokens are held; the hit
// is compared in constant time, since a store may match more loosely than byte for byte.
TokenValidation TokenManager::validate_stored(std::string_view token) const {
  std::optional<TokenRecord> found = store_->get(token);
  if (!found || !crypto::constant_time_equal(found->value, token)) return TokenValidation::invalid("token not found");
  if (found->expires_at && *found->expires_at < token_now()) return TokenValidation::expired();
  std::optional<std::int64_t> exp;
  if (found->expires_at) exp = whole_seconds(*found->expires_at);
  return valid_result(std::move(found->claims), whole_seconds(found->created_at), exp, std::nullopt);
}

Result<TokenRecord, EnterpriseError> TokenManager::reissue(const TokenRecord& found) const {
  switch (found.token_type) {
    case TokenType::Jwt: return create_jwt(found.claims, {});
    case TokenType::Opaque: return create_opaque(found.claims, {});
    case TokenType::ApiKey: return create_api_key(found.claims, {});
  }
  return std::unexpected(EnterpriseError::token("unknown token type"));
}

Result<TokenRecord, EnterpriseError> TokenManager::refresh(std::string_view token) const {
  if (is_revoked(token)) return std::unexpected(EnterpriseError::token("cannot refresh a revoked token"));
  auto found = store_->get(token);
  if (!found) return std::unexpected(EnterpriseError::token("token not found for refresh"));
  const Instant now = token_now();
  // An expired opaque token or API key would otherwise live for ever through refreshes.
  if (found->token_type != TokenType::Jwt && found->expires_at && *found->expires_at <= now)
    return std::unexpected(EnterpriseError::token("cannot refresh an expired token"));
  if (config_.rotation_policy == RotationPolicy::OnRefresh) {
    auto revoked = store_->revoke(revocation_record_key(found->value));
    if (!revoked) return std::unexpected(EnterpriseError::token("failed to revoke token: " + revoked.error().message()));
    return reissue(*found);
  }
  if (found->token_type == TokenType::Jwt) return std::unexpected(EnterpriseError::token(kJwtRefreshRefusal));
  const auto expires = add_seconds(now, config_.refresh_ttl_secs);
  if (!expires) return std::unexpected(EnterpriseError::token("token expiry overflow: ttl too large"));
  auto updated = store_->update_expiry(found->value, *expires);
  if (!updated) return std::unexpected(EnterpriseError::token("failed to update expiry: " + updated.error().message()));
  found->expires_at = *expires;
  return std::move(*found);
}

std::optional<std::string> TokenManager::verified_jti(std::string_view token) const {
  std::optional<JwtPayload> payload;
  if (config_.algorithm == Algorithm::HS256) {
    if (auto hs = verified_hs256_payload(token)) payload = std::move(*hs);
  } else {
    payload = verified_asymmetric_payload(config_, token);
  }
  if (!payload || payload->jti.empty()) return std::nullopt;
  return std::move(payload->jti);
}

// A JWT that verifies here is revoked by its `jti`, so every text with that identifier
// ends with it; any other JWT text by its signing input, which rewriting the signature
// leaves unchanged. The `jti` is taken only from a verified token, so a forged token
// cannot revoke someone else's by naming its `jti`.
std::string TokenManager::revocation_record_key(std::string_view token) const {
  const auto signing_input = jwt_signing_input(token);
  if (!signing_input) return std::string(token);
  if (auto jti = verified_jti(token)) return jti_revocation_key(*jti);
  return std::string(*signing_input);
}

Result<void, EnterpriseError> TokenManager::revoke(std::string_view token) const {
  auto revoked = store_->revoke(revocation_record_key(token));
  if (!revoked) return std::unexpected(EnterpriseError::token("failed to revoke token: " + revoked.error().message()));
  return {};
}

bool TokenManager::is_revoked(std::string_view token) const {
  for (const std::string& key : revocation_lookup_keys(token))
    if (store_->is_revoked(key)) return true;
  return false;
}

std::vector<TokenRecord> TokenManager::list_active() const {
  std::vector<TokenRecord> active = store_->list_active();
  std::erase_if(active, [&](const TokenRecord& r) { return is_revoked(r.value); });
  return active;
}

}  // namespace verided::enterprise::token

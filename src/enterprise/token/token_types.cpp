/*
 * Converts the token enums to and from text and builds HS256 configurations. Each name table is
 * indexed by enum value, so the text functions look up directly while the parse functions scan the
 * same table through one template. TokenConfig::make checks the secret's length before storing it,
 * and the with_ methods then adjust the resulting value in a chain.
 */
#include "enterprise/token/token_types.hpp"

#include <array>

#include "crypto/jwt_rules.hpp"

namespace verided::enterprise::token {

namespace {

// Entry order in these tables must match the enumerators in the header: the position is the enum
// value in both directions, so swapped entries would silently swap meanings.
constexpr std::array<std::string_view, 3> kAlgorithmNames = {"HS256", "RS256", "ES256"};
constexpr std::array<std::string_view, 2> kRotationTexts = {"none", "on_refresh"};
constexpr std::array<std::string_view, 3> kTokenTypeTexts = {"jwt", "opaque", "api_key"};
constexpr std::array<std::string_view, 4> kValidationTexts = {"valid", "expired", "revoked", "invalid"};

template <class E, std::size_t N>
std::optional<E> token_enum_from(const std::array<std::string_view, N>& texts, std::string_view text) {
  // The whole text must match, case included: "ES256" is found at i = 2 and becomes
  // Algorithm::ES256, while "es256" gives nullopt.
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view algorithm_name(Algorithm alg) { return kAlgorithmNames[static_cast<std::size_t>(alg)]; }
std::optional<Algorithm> parse_algorithm(std::string_view name) {
  return token_enum_from<Algorithm>(kAlgorithmNames, name);
}
std::string_view rotation_policy_text(RotationPolicy policy) {
  return kRotationTexts[static_cast<std::size_t>(policy)];
}
std::optional<RotationPolicy> parse_rotation_policy(std::string_view text) {
  return token_enum_from<RotationPolicy>(kRotationTexts, text);
}
std::string_view token_type_text(TokenType type) { return kTokenTypeTexts[static_cast<std::size_t>(type)]; }
std::optional<TokenType> parse_token_type(std::string_view text) {
  return token_enum_from<TokenType>(kTokenTypeTexts, text);
}
std::string_view TokenValidation::status_text() const { return kValidationTexts[static_cast<std::size_t>(status)]; }

bool hs256_secret_long_enough(std::size_t length) {
  return crypto::jwt::check_hmac_key(crypto::jws::Alg::HS256, length).has_value();
}

std::string hs256_short_secret_refusal(std::size_t length) {
  // The minimum is asked of the JWT rules, so the text follows a change there; only the secret's
  // length is shown.
  return "HS256 requires a secret of at least " + std::to_string(crypto::jwt::min_hmac_key_bytes(crypto::jws::Alg::HS256)) +
         " bytes (the size of its SHA-256 output), got " + std::to_string(length);
}

Result<TokenConfig, EnterpriseError> TokenConfig::make(std::string_view secret) {
  if (!hs256_secret_long_enough(secret.size()))
    return std::unexpected(EnterpriseError::token(hs256_short_secret_refusal(secret.size())));
  TokenConfig config;
  config.secret = auth::SecretBytes(secret);
  return config;
}

// Callable only on an rvalue, since the object is moved into the result: a named config needs
// std::move and must be reassigned.
TokenConfig TokenConfig::with_issuer(std::string value) && {
  issuer = std::move(value);
  return std::move(*this);
}
TokenConfig TokenConfig::with_api_key_prefix(std::string prefix) && {
  api_key_prefix = std::move(prefix);
  return std::move(*this);
}
TokenConfig TokenConfig::with_default_ttl(std::int64_t secs) && {
  default_ttl_secs = secs;
  return std::move(*this);
}
TokenConfig TokenConfig::with_refresh_ttl(std::int64_t secs) && {
  refresh_ttl_secs = secs;
  return std::move(*this);
}

}  // namespace verided::enterprise::token

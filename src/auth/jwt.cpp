/*
 * Builds JWT configurations from a shared secret, PEM keys or a key set, and uses them to sign and
 * validate tokens. Signing assembles the header and claims, has the process's provider sign that
 * text and appends the signature. Validation first settles which key applies, then checks the
 * token's shape, header and signature, and only then decodes and judges the claims. Each step
 * returns at the first failure, so the order also decides which error a caller sees. Private PEM
 * text and replaced secrets are wiped from memory once they are no longer needed.
 */
#include "auth/jwt.hpp"

#include <fmt/format.h>

#include "auth/crypto_provider.hpp"
#include "auth/jwk.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "crypto/jws_header.hpp"
#include "crypto/jwt_rules.hpp"

namespace verided::auth {

namespace {

// The header every token signed here carries, members in this order.
std::string header_segment(crypto::jws::Alg alg) {
  // Doubled braces are fmt's escape for literal ones, so HS256 gives {"typ":"JWT","alg":"HS256"}
  // before encoding.
  return crypto::jws::base64url(fmt::format(R"({{"typ":"JWT","alg":"{}"}})", crypto::jws::alg_name(alg)));
}

// Views into the token text, valid only while that text lives.
struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;
};

Result<Segments, AuthError> split(std::string_view token) {
  const std::size_t first = token.find('.');
  // When no full stop was found the npos is passed on; searching from npos + 1 would wrap to 0 and
  // start over.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(AuthError::jwt("the token is not three dot-separated segments"));
  // For "a.b.c" first is 1 and second is 3, giving "a", "b", "c" and the signing input "a.b",
  // which is the exact text the signature covers. It is sliced from the token and not re-encoded,
  // since another encoding of the same JSON would not verify.
  return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1),
                  token.substr(0, second)};
}

Result<void, AuthError> check_header(std::string_view segment, crypto::jws::Alg configured) {
  auto bytes = crypto::jws::base64url_decode(segment);
  if (!bytes) return std::unexpected(AuthError::jwt("the header is not base64url"));
  auto doc = core::json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::unexpected(AuthError::jwt("the header is not a JSON object"));
  const core::json::Json* alg = doc->find("alg");
  if (alg == nullptr || !alg->is_string() || !crypto::jws::parse_alg(alg->as_string()))
    return std::unexpected(AuthError::jwt("the header names no known algorithm"));
  // The configuration decides the algorithm and the header may only agree. Without this a token
  // could name HS256 while the configuration holds an RSA public key.
  if (*crypto::jws::parse_alg(alg->as_string()) != configured)
    return std::unexpected(AuthError::jwt("the token's algorithm is not the configured one"));
  if (auto crit = crypto::jws::check_critical_header(*doc); !crit) return std::unexpected(AuthError::jwt(crit.error()));
  return {};
}

Result<void, AuthError> verify_signature(const Segments& s, crypto::jws::Alg alg, crypto::jws::VerifyKey key) {
  auto signature = crypto::jws::base64url_decode(s.signature);
  if (!signature) return std::unexpected(AuthError::jwt("the signature is not base64url"));
  // Declared outside the try block so the result can be examined after it. Three outcomes stay
  // distinct below: the provider threw, it reported an error, or it found that the signature does
  // not match.
  Result<bool, std::string> ok = false;
  try {
    ok = jwt_crypto_provider().verify(alg, key, s.signing_input, *signature);
  } catch (...) {
    return std::unexpected(AuthError::jwt("the crypto provider panicked while verifying"));
  }
  if (!ok) return std::unexpected(AuthError::jwt(ok.error()));
  if (!*ok) return std::unexpected(AuthError::jwt("invalid signature"));
  return {};
}

// The time claims under the shared rules: "exp" required, "nbf" when present, "iat" never
// ahead, all with leeway_secs.
Result<void, AuthError> check_time(const JwtConfig& c, const JwtClaims& claims, std::uint64_t now) {
  crypto::jwt::TimeClaims times{static_cast<double>(claims.exp), std::nullopt, static_cast<double>(claims.iat)};
  // nbf has no field of its own among the claims, so it is looked up in extra. Present but not
  // numeric is an error, not treated as absent.
  if (const core::json::Json* nbf = claims.extra.find("nbf"); nbf != nullptr) {
    times.nbf = crypto::jwt::numeric_date(*nbf);
    if (!times.nbf) return std::unexpected(AuthError::jwt("the nbf claim is not a number"));
  }
  const crypto::jwt::TimeRules rules{core::saturating_narrow<std::int64_t>(now),
                                     core::saturating_narrow<std::int64_t>(c.leeway_secs)};
  if (auto ok = crypto::jwt::check_time_claims(times, rules); !ok) return std::unexpected(AuthError::jwt(ok.error().text));
  return {};
}

// The standard checks, in order: required claims, the time claims, issuer, audience.
Result<void, AuthError> check_claims(const JwtConfig& c, const JwtClaims& claims, std::uint64_t now) {
  // Comes first, so a token that is both expired and lacking a required claim is reported as
  // lacking the claim.
  for (const std::string& name : c.required_claims)
    if (!claims.has_claim(name)) return std::unexpected(AuthError::jwt("missing required claim: " + name));
  if (auto ok = check_time(c, claims, now); !ok) return ok;
  // Checked only when an issuer is configured; a token without "iss" then fails just like one with
  // a different issuer.
  if (c.issuer && (!claims.iss || *claims.iss != *c.issuer)) return std::unexpected(AuthError::jwt("invalid issuer"));
  // One value in common is enough: a token for ["a","b"] passes a configuration accepting
  // ["b","c"]. A token without "aud" fails, and an empty configured list matches nothing.
  if (c.audience) {
    bool matched = false;
    if (claims.aud)
      for (const std::string& a : *claims.aud)
        for (const std::string& accepted : *c.audience) matched = matched || a == accepted;
    if (!matched) return std::unexpected(AuthError::jwt("invalid audience"));
  }
  return {};
}

// Admits the public key first and parses the private one only if that worked. The private text
// arrives by reference so that the wipe reaches the caller's string, whichever key is refused.
Result<JwtConfig, AuthError> sign_and_verify(crypto::jws::Alg alg, std::string& private_pem, std::string_view public_pem) {
  auto pub = alg == crypto::jws::Alg::ES256 ? jwk::admit_p256_public_pem(public_pem) : jwk::admit_rsa_public_pem(public_pem);
  if (!pub) {
    crypto::jws::wipe(private_pem);
    return std::unexpected(std::move(pub.error()));
  }
  auto priv = jwk::parse_private_pem(alg, private_pem);
  // Must follow the parse, which reads this text, and precede the test of its result, so that a
  // refused key is wiped as well.
  crypto::jws::wipe(private_pem);
  if (!priv) return std::unexpected(AuthError::invalid_key("PEM parse failed"));
  JwtConfig c;
  c.algorithm = alg;
  c.signing_key = std::move(*priv);
  c.verifying_key = std::move(*pub);
  return c;
}

Result<JwtConfig, AuthError> verify_only(crypto::jws::Alg alg, std::string_view public_pem) {
  VERIDED_TRY(pub,
              alg == crypto::jws::Alg::ES256 ? jwk::admit_p256_public_pem(public_pem) : jwk::admit_rsa_public_pem(public_pem));
  JwtConfig c;
  c.algorithm = alg;
  c.verifying_key = std::move(*pub);
  return c;
}

}  // namespace

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The old secret is cleared before the assignment, which may release its buffer with the bytes
    // still in it. The self-assignment test matters because this wipe would otherwise destroy the
    // source.
    crypto::jws::wipe(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    crypto::jws::wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    // Moving may copy short contents and leave them behind in the source, so the source is wiped
    // explicitly.
    crypto::jws::wipe(other.bytes_);
  }
  return *this;
}

// Accepts a secret of any length; check() judges it when a token is created or validated.
JwtConfig JwtConfig::make(std::string_view secret) {
  JwtConfig c;
  c.secret = SecretBytes(secret);
  return c;
}

// Callable only on a temporary or moved-from object, as in make(secret).with_issuer(name), so the
// configuration is moved along the chain and its secret is not copied.
JwtConfig JwtConfig::with_issuer(std::string issuer) && {
  this->issuer = std::move(issuer);
  return std::move(*this);
}

// The argument binds directly to the caller's string, which is wiped on return; a caller that
// still needs the text must keep its own copy.
Result<JwtConfig, AuthError> JwtConfig::from_ec_pem(std::string&& private_pem, std::string_view public_pem) {
  return sign_and_verify(crypto::jws::Alg::ES256, private_pem, public_pem);
}
Result<JwtConfig, AuthError> JwtConfig::from_rsa_pem(std::string&& private_pem, std::string_view public_pem) {
  return sign_and_verify(crypto::jws::Alg::RS256, private_pem, public_pem);
}
Result<JwtConfig, AuthError> JwtConfig::from_ec_public_pem(std::string_view public_pem) {
  return verify_only(crypto::jws::Alg::ES256, public_pem);
}
Result<JwtConfig, AuthError> JwtConfig::from_rsa_public_pem(std::string_view public_pem) {
  return verify_only(crypto::jws::Alg::RS256, public_pem);
}

Result<JwtConfig, AuthError> JwtConfig::from_jwks(std::string_view json, crypto::jws::Alg algorithm) {
  // Refused before the JSON is read, so an unsupported algorithm is reported even when the key set
  // is malformed too.
  if (algorithm != crypto::jws::Alg::RS256 && algorithm != crypto::jws::Alg::ES256)
    return std::unexpected(AuthError::invalid_key("JWKS verification requires algorithm RS256 or ES256"));
  VERIDED_TRY(set, JwkSet::parse(json));
  // An empty set parses, but no token could ever select a key from it, so it is reported here and
  // not at the first validation.
  if (set->keys().empty()) return std::unexpected(AuthError::jwks("JWKS contains no keys"));
  JwtConfig c;
  c.algorithm = algorithm;
  // Copies of the configuration share this one set, which is const and so can be read by all of
  // them.
  c.jwks = std::make_shared<const JwkSet>(std::move(*set));
  return c;
}

// The precondition shared by signing and validating. It does not look at the signing key;
// create_token tests that itself.
Result<void, AuthError> JwtConfig::check() const {
  if (!crypto::jws::is_hmac(algorithm)) {
    if (!verifying_key && !jwks) return std::unexpected(AuthError::no_verifying_key());
    return {};
  }
  if (!crypto::jwt::check_hmac_key(algorithm, secret.size()))
    return std::unexpected(AuthError::weak_secret(std::string(crypto::jws::alg_name(algorithm))));
  return {};
}

Result<std::string, AuthError> JwtConfig::create_token(const JwtClaims& claims) const {
  // Fetched before the configuration is checked, so the provider slot is filled even if the call
  // is then refused. The reference stays valid because the slot never releases its provider.
  const CryptoProvider& provider = jwt_crypto_provider();
  // Also demands verification material: an RS256 configuration with only a signing key fails here
  // with NoVerifyingKey.
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  // Exactly one half of the key is used: the secret bytes for HMAC, or the key pointer for the
  // other algorithms. Both refer into this configuration and are not owned.
  crypto::jws::SignKey key{secret.view(), nullptr};
  if (!crypto::jws::is_hmac(algorithm)) {
    if (!signing_key) return std::unexpected(AuthError::no_signing_key());
    key = crypto::jws::SignKey{{}, &*signing_key};
  }
  std::string token = header_segment(algorithm);
  token += '.';
  token += crypto::jws::base64url(write_claims(claims));
  Result<CryptoProvider::Signed, std::string> signed_ = std::unexpected(std::string());
  try {
    // At this point token holds "header.payload" and nothing more, which is what must be signed;
    // the last full stop and the signature are added only afterwards.
    signed_ = provider.sign(algorithm, key, token);
  } catch (...) {
    return std::unexpected(AuthError::jwt("the crypto provider panicked while signing"));
  }
  if (!signed_) return std::unexpected(AuthError::jwt(signed_.error()));
  token += '.';
  token += crypto::jws::base64url(signed_->signature);
  return token;
}

Result<JwtClaims, AuthError> JwtConfig::validate_token(std::string_view token) const {
  (void)jwt_crypto_provider();
  if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
  crypto::jws::VerifyKey key{secret.view(), nullptr};
  // Lives outside the branch because key keeps a pointer to it until the signature has been
  // verified.
  crypto::jws::Key selected;
  if (!crypto::jws::is_hmac(algorithm)) {
    // A key set takes precedence when a single verifying key is configured too. Selection also
    // runs before split, so a malformed token such as "abc" is reported as a JWKS error here, but
    // as a JWT error with a fixed key.
    if (jwks) {
      VERIDED_TRY(chosen, jwks->select(token, algorithm));
      selected = std::move(*chosen);
    } else if (verifying_key) {
      selected = *verifying_key;
    } else {
      return std::unexpected(AuthError::no_verifying_key());
    }
    key = crypto::jws::VerifyKey{{}, &selected};
  }
  VERIDED_TRY(segments, split(token));
  if (auto ok = check_header(segments->header, algorithm); !ok) return std::unexpected(std::move(ok.error()));
  // The payload is not even decoded until this has succeeded, so claim errors are reported only
  // for tokens whose signature verified.
  if (auto ok = verify_signature(*segments, algorithm, key); !ok) return std::unexpected(std::move(ok.error()));
  auto payload = crypto::jws::base64url_decode(segments->payload);
  if (!payload) return std::unexpected(AuthError::jwt("the payload is not base64url"));
  auto claims = read_claims(*payload);
  if (!claims) return std::unexpected(AuthError::jwt("the claims do not read: " + claims.error()));
  // Read once, so the time claims and the age limit are judged against the same instant.
  const std::uint64_t now = now_unix_seconds();
  if (auto ok = check_claims(*this, *claims, now); !ok) return std::unexpected(std::move(ok.error()));
  if (max_age_secs) {
    // The arithmetic is unsigned, so an iat ahead of the clock is clamped to age 0 instead of
    // wrapping to a huge number. With now 1000, iat 1005 gives 0 and iat 400 gives 600; a maximum
    // of 600 accepts the latter and 599 refuses it. The leeway is not added to this limit.
    const std::uint64_t age = now > claims->iat ? now - claims->iat : 0;
    if (age > *max_age_secs) return std::unexpected(AuthError::token_too_old(age, *max_age_secs));
  }
  return std::move(*claims);
}

}  // namespace verided::auth

/*
 * Verifies OIDC ID tokens and turns their payload into typed claims. The token's header names the
 * algorithm, and that decides the key: HMAC tokens are checked with the client secret, the others
 * with a key set picked by key id. If no key set is installed, verify_id_token reports a
 * configuration error, while verify_id_token_fetching obtains one and carries on. Both routes end
 * in verify_and_read, which checks the signature before it parses the payload, then the registered
 * claims, and only then fills the claims. Nonce and issued-at are judged separately by
 * check_id_token_claims, which works on the claims returned here.
 */
#include "enterprise/sso/id_token.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/jws_header.hpp"
#include "crypto/jwt_rules.hpp"
#include "enterprise/sso/jwks.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

namespace json = core::json;
namespace jws = crypto::jws;

constexpr std::string_view kIdTokenTarget = "verided_enterprise::sso::oidc";


// Whole seconds since the Unix epoch, the unit in which JWT time claims are written.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- reading the payload ----

bool read_string(const json::Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}

// A JSON null counts as absent: the call succeeds and leaves the output unset. Another type that
// is not a string is an error, so a malformed claim is reported and not silently dropped.
bool read_optional_string(const json::Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}

// Takes only values the JSON reader holds as integers, so a timestamp sent as a string is refused.
bool read_i64(const json::Json& v, std::int64_t& out) {
  if (const auto* i = v.if_int()) {
    out = *i;
    return true;
  }
  return false;
}

// Runs after validate_registered, which does not look at sub or iat; their presence and type are
// enforced here.
Result<OIDCIdTokenClaims, std::string> read_claims(const json::Json& payload) {
  const auto* object = payload.if_object();
  if (object == nullptr) return std::unexpected(std::string("the payload is not a JSON object"));
  OIDCIdTokenClaims c;
  // One flag per required claim, set only when the claim was found with the right type.
  bool iss = false, sub = false, aud = false, exp = false, iat = false;
  for (const auto& [name, v] : *object) {
    bool ok = true;
    if (name == "iss") {
      // The chained assignment records both that the claim is present and that its type is right,
      // so a wrong type ends the loop below with an error.
      ok = iss = read_string(v, c.iss);
    } else if (name == "sub") {
      ok = sub = read_string(v, c.sub);
    } else if (name == "aud") {
      // The audience may be one string or an array of strings, and both become a list. Clearing
      // first means a repeated claim would replace the earlier list and not add to it.
      c.aud.clear();
      if (const auto* s = v.if_string()) {
        c.aud.push_back(*s);
      } else if (const auto* items = v.if_array()) {
        for (const json::Json& item : *items) {
          if (!item.is_string()) return std::unexpected(std::string("invalid type for claim `aud`"));
          c.aud.push_back(item.as_string());
        }
      } else {
        ok = false;
      }
      aud = ok;
    } else if (name == "exp") {
      ok = exp = read_i64(v, c.exp);
    } else if (name == "iat") {
      ok = iat = read_i64(v, c.iat);
    } else if (name == "nonce") {
      ok = read_optional_string(v, c.nonce);
    } else if (name == "email") {
      ok = read_optional_string(v, c.email);
    } else if (name == "name") {
      ok = read_optional_string(v, c.name);
    } else if (name == "given_name") {
      ok = read_optional_string(v, c.given_name);
    } else if (name == "family_name") {
      ok = read_optional_string(v, c.family_name);
    } else if (name == "email_verified") {
      // Only a JSON boolean or null is taken; the string "true" is a type error and not read as
      // verified.
      if (const auto* b = v.if_bool()) {
        c.email_verified = *b;
      } else {
        ok = v.is_null();
      }
    } else {
      // Claims without a field of their own are kept as raw JSON, among them azp and nbf, which
      // were already checked on the payload.
      c.additional.emplace_back(name, v);
    }
    if (!ok) return std::unexpected(fmt::format("invalid type for claim `{}`", name));
  }
  // The order of this list decides which claim is named when several are missing: without sub and
  // iat, the error names sub.
  for (const auto& [name, present] :
       {std::pair{"iss", iss}, std::pair{"sub", sub}, std::pair{"aud", aud}, std::pair{"exp", exp}, std::pair{"iat", iat}})
    if (!present) return std::unexpected(fmt::format("missing field `{}`", name));
  return c;
}

// ---- signature and registered claims ----

// The authorized party: a token for several audiences must name this client as the one it
// was issued to, and an `azp` that is present must name this client, so a token another
// relying party obtained cannot be replayed here.
Result<void, std::string> check_authorized_party(const json::Json& payload, std::string_view client_id) {
  const json::Json* azp = payload.find("azp");
  if (azp == nullptr) {
    const json::Json* aud = payload.find("aud");
    // A single string, or an array with one entry, needs no azp; an array with two or more does.
    const auto* items = aud != nullptr ? aud->if_array() : nullptr;
    if (items != nullptr && items->size() > 1)
      return std::unexpected(std::string("the token has several audiences and no azp claim"));
    return {};
  }
  const auto* party = azp->if_string();
  // An azp that is null or another non-string type is refused as well, not treated as absent.
  if (party == nullptr || *party != client_id)
    return std::unexpected(std::string("the azp claim is not the client id"));
  return {};
}

// The "crit" header parameter of a token whose signature holds.
Result<void, std::string> check_id_token_crit(std::string_view header_segment) {
  // The header is decoded again here because decode_id_token_header keeps only the algorithm and
  // the key id.
  auto bytes = jws::base64url_decode(header_segment);
  if (!bytes) return std::unexpected(std::string("the header is not base64url"));
  auto header = json::parse(*bytes);
  if (!header || !header->is_object()) return std::unexpected(std::string("the header is not a JSON object"));
  if (auto crit = jws::check_critical_header(*header); !crit) return std::unexpected(crit.error());
  return {};
}

// "exp" and "nbf" (each an integer when present) under the shared time rules; "iat" is
// judged by check_id_token_claims, after the nonce.
Result<void, std::string> check_token_times(const json::Json& payload) {
  crypto::jwt::TimeClaims times;
  // Pairs each claim name with the slot it fills. An absent claim leaves its slot unset, which for
  // exp cannot happen here, as validate_registered has already required it.
  for (auto [name, slot] : {std::pair{std::string_view("exp"), &times.exp}, std::pair{std::string_view("nbf"), &times.nbf}}) {
    const json::Json* v = payload.find(name);
    if (v == nullptr) continue;
    const auto* at = v->if_int();
    if (at == nullptr) return std::unexpected(fmt::format("invalid type for claim `{}`", name));
    *slot = static_cast<double>(*at);
  }
  if (auto ok = crypto::jwt::check_time_claims(times, {unix_now(), kIdTokenLeewaySeconds}); !ok)
    return std::unexpected(std::move(ok.error().text));
  return {};
}

// The registered-claim checks on the raw payload, before it is read as claims.
Result<void, std::string> validate_registered(const json::Json& payload, const SSOConfig& config) {
  if (payload.find("exp") == nullptr) return std::unexpected(std::string("missing required claim `exp`"));
  // Must stay ahead of the issuer comparison below, which uses the result of the lookup without
  // testing it for null.
  if (payload.find("iss") == nullptr) return std::unexpected(std::string("missing required claim `iss`"));
  if (auto times = check_token_times(payload); !times) return times;
  const json::Json* aud = payload.find("aud");
  // Stays false when aud is absent, of another type or an empty array, so each of these is
  // refused. In an array one matching entry is enough here; whether several audiences are
  // acceptable is left to the authorized-party check.
  bool audience = false;
  if (aud != nullptr) {
    if (const auto* s = aud->if_string()) audience = *s == config.client_id;
    if (const auto* items = aud->if_array())
      for (const json::Json& item : *items)
        if (const auto* s = item.if_string(); s != nullptr && *s == config.client_id) audience = true;
  }
  if (!audience) return std::unexpected(std::string("the audience does not contain the client id"));
  if (auto party = check_authorized_party(payload, config.client_id); !party) return party;
  // An OIDC configuration always names its issuer; without one no token is taken.
  const auto* iss = payload.find("iss")->if_string();
  // The issuer must match exactly, byte for byte; a trailing slash on one side only is a mismatch.
  if (!config.issuer || iss == nullptr || *iss != *config.issuer)
    return std::unexpected(std::string("the issuer does not match"));
  return {};
}

// Verifies the signature with the key, then the registered claims, then reads the claims.
Result<OIDCIdTokenClaims, std::string> verify_and_read(std::string_view token, jws::Alg alg, jws::VerifyKey key,
                                                       const SSOConfig& config) {
  // Exactly two dots are required. In "a.b.c" they are at 1 and 3, and the search from 2 finds 3,
  // the last one; in "a.b.c.d" it finds 3 while the last is at 5, so the token is refused.
  const std::size_t first = token.find('.');
  const std::size_t last = token.rfind('.');
  if (first == std::string_view::npos || first == last || token.find('.', first + 1) != last)
    return std::unexpected(std::string("the token does not have three segments"));
  // The signature covers the encoded text as it was received, header and payload with the dot
  // between them, so it is taken from the token and not rebuilt from decoded values.
  const std::string_view signing_input = token.substr(0, last);
  auto signature = jws::base64url_decode(token.substr(last + 1));
  if (!signature) return std::unexpected(std::string("the signature is not base64url"));
  auto verified = jws::verify(alg, key, signing_input, *signature);
  // Two different failures: an error means the check could not be carried out, while false means
  // it ran and the signature does not fit.
  if (!verified) return std::unexpected(verified.error().detail);
  if (!*verified) return std::unexpected(std::string("the signature is invalid"));
  if (auto crit = check_id_token_crit(token.substr(0, first)); !crit) return std::unexpected(crit.error());
  auto payload_bytes = jws::base64url_decode(token.substr(first + 1, last - first - 1));
  if (!payload_bytes) return std::unexpected(std::string("the payload is not base64url"));
  auto payload = json::parse(*payload_bytes);
  if (!payload) return std::unexpected(fmt::format("the payload is not JSON: {}", payload.error().to_string()));
  if (!payload->is_object()) return std::unexpected(std::string("the payload is not a JSON object"));
  // The audience, issuer and times are checked on the raw payload first, so claims are only
  // returned for a token that passed them.
  if (auto valid = validate_registered(*payload, config); !valid) return std::unexpected(valid.error());
  return read_claims(*payload);
}

// The outcome when everything up to the key is settled but no key set is installed. It carries the
// algorithm so that the caller can name it in an error.
struct NeedsKeySet {
  jws::Alg alg;
};
using FirstStage = std::variant<OIDCIdTokenClaims, NeedsKeySet>;

// Every step that needs no downloaded key set.
Result<FirstStage, SSOError> verify_without_download(const OidcHandler& handler, std::string_view token) {
  auto header = decode_id_token_header(token);
  if (!header) return std::unexpected(token_error(fmt::format("ID token header parse failed: {}", header.error())));
  // The algorithm comes from a header not yet verified, so it is held against the provider's
  // advertised list before a key is chosen.
  if (auto advertised = check_advertised_alg(handler, header->alg); !advertised)
    return std::unexpected(advertised.error());
  const jws::Alg alg = header->alg;
  // HMAC tokens go to the client secret and never on to the key set, so a published public key
  // cannot end up serving as an HMAC secret.
  if (jws::is_hmac(alg)) {
    // An empty secret would be a zero-byte HMAC key anyone can sign with.
    const auto& secret = handler.config().client_secret;
    if (!secret || secret->empty())
      return std::unexpected(configuration("HS* ID token requires a configured client_secret"));
    VERIDED_TRY(claims, verify_with_secret(handler, token, *secret));
    return FirstStage(std::move(*claims));
  }
  // Refused before the key set is considered, so such a token does not cause a download either.
  if (alg == jws::Alg::EdDSA)
    return std::unexpected(token_error(fmt::format(
        "ID token algorithm {} is not supported for verification (allow-listed: HS256/384/512, RS256/384/512, "
        "PS256/384/512, ES256/384; 'none' is rejected)",
        jws::alg_name(alg))));
  if (const auto& installed = handler.installed_jwks()) {
    VERIDED_TRY(claims, verify_with_jwks(handler, token, *installed));
    return FirstStage(std::move(*claims));
  }
  return FirstStage(NeedsKeySet{alg});
}

}  // namespace

Result<IdTokenHeader, std::string> decode_id_token_header(std::string_view token) {
  const std::size_t last = token.rfind('.');
  // The test for zero keeps last - 1 from wrapping around, which would make the next search cover
  // the whole token and find the same dot again.
  if (last == std::string_view::npos || last == 0) return std::unexpected(std::string("the token has fewer than two dots"));
  const std::size_t second_last = token.rfind('.', last - 1);
  if (second_last == std::string_view::npos) return std::unexpected(std::string("the token has fewer than two dots"));
  // Takes everything before the second-last dot, so with more than three segments dots remain in
  // this part. The exact count is enforced in verify_and_read.
  auto bytes = jws::base64url_decode(token.substr(0, second_last));
  if (!bytes) return std::unexpected(std::string("the header is not base64url"));
  auto header = json::parse(*bytes);
  if (!header) return std::unexpected(fmt::format("the header is not JSON: {}", header.error().to_string()));
  const json::Json* alg = header->find("alg");
  if (alg == nullptr || !alg->is_string()) return std::unexpected(std::string("missing field `alg`"));
  const auto parsed = jws::parse_alg(alg->as_string());
  if (!parsed) return std::unexpected(fmt::format("unknown variant `{}` for `alg`", alg->as_string()));
  IdTokenHeader out{*parsed, std::nullopt};
  if (const json::Json* kid = header->find("kid")) {
    // A null key id is treated as absent; a number or another type is an error.
    if (!kid->is_string() && !kid->is_null()) return std::unexpected(std::string("invalid type for header `kid`"));
    if (kid->is_string()) out.kid = kid->as_string();
  }
  return out;
}

Result<void, SSOError> check_advertised_alg(const OidcHandler& handler, jws::Alg alg) {
  const auto& discovery = handler.discovery();
  // Without a discovery document, or with an empty list in it, there is nothing to compare against
  // and the algorithm passes this step.
  if (!discovery || discovery->id_token_signing_alg_values_supported.empty()) return {};
  const auto& listed = discovery->id_token_signing_alg_values_supported;
  const std::string_view name = jws::alg_name(alg);
  for (const std::string& a : listed)
    if (a == name) return {};
  // Builds the list for the error text in the form ["RS256", "ES256"], so a mismatch can be
  // understood from the message alone.
  std::string rendered = "[";
  for (std::size_t i = 0; i < listed.size(); ++i) rendered += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", listed[i]);
  rendered += "]";
  return std::unexpected(token_error(
      fmt::format("ID token algorithm {} is not advertised by the IdP (id_token_signing_alg_values_supported = {}); "
                  "rejecting to prevent an algorithm-confusion downgrade",
                  name, rendered)));
}

Result<OIDCIdTokenClaims, SSOError> verify_with_secret(const OidcHandler& handler, std::string_view token,
                                                       std::string_view client_secret) {
  // Reads the header itself and does not take an algorithm from the caller, so it can be called
  // directly with just a token and a secret.
  auto header = decode_id_token_header(token);
  if (!header) return std::unexpected(token_error(fmt::format("ID token header parse failed: {}", header.error())));
  // The client secret is the HMAC key: one shorter than the hash output proves too little.
  if (auto strong = crypto::jwt::check_hmac_key(header->alg, client_secret.size()); !strong)
    return std::unexpected(configuration(
        fmt::format("{} ID token cannot be verified with the configured client_secret: {}",
                    jws::alg_name(header->alg), strong.error())));
  // The key is a separate copy, so that it can be wiped after use without touching the configured
  // secret. The wipe comes before the result is examined and so covers both the failure and the
  // success return.
  std::string key(client_secret);
  auto claims = verify_and_read(token, header->alg, jws::VerifyKey{key, nullptr}, handler.config());
  core::secure_wipe(key);
  if (!claims) return std::unexpected(token_error(fmt::format("ID token verification failed: {}", claims.error())));
  return std::move(*claims);
}

Result<OIDCIdTokenClaims, SSOError> verify_with_jwks(const OidcHandler& handler, std::string_view token,
                                                     const auth::JwkSet& jwks) {
  auto header = decode_id_token_header(token);
  if (!header) return std::unexpected(token_error(fmt::format("ID token header parse failed: {}", header.error())));
  // A token without a key id is refused even when the set holds a single key; no key is tried by
  // guesswork.
  if (!header->kid) return std::unexpected(token_error("ID token header has no 'kid'; cannot select a JWKS verification key"));
  // The first key with a matching id is taken, and later keys with the same id are not tried if it
  // fails.
  const auth::Jwk* found = nullptr;
  for (const auth::Jwk& k : jwks.keys())
    if (k.kid && *k.kid == *header->kid) {
      found = &k;
      break;
    }
  if (found == nullptr)
    return std::unexpected(token_error(
        fmt::format("no JWKS key matches kid '{}' (key rotation? re-fetch the JWKS and retry)", *header->kid)));
  // The token chose the algorithm, so the selected key must first be found usable with it;
  // otherwise the token alone would decide how the key is applied.
  if (auto usable = auth::jwks::check_key_use(*found, header->alg); !usable)
    return std::unexpected(token_error(usable.error().detail()));
  // A key whose parameters did not yield a public key can still be in the set, and it fails only
  // when a token selects it.
  if (!found->key)
    return std::unexpected(token_error(fmt::format("failed to build decoding key from JWK '{}': {}", *header->kid,
                                                   "the key parameters do not make a public key")));
  // The verification key points into the caller's key set, which must therefore stay alive and
  // unchanged during this call.
  auto claims = verify_and_read(token, header->alg, jws::VerifyKey{{}, &*found->key}, handler.config());
  if (!claims)
    return std::unexpected(token_error(fmt::format("ID token signature/claim verification failed: {}", claims.error())));
  return std::move(*claims);
}

Result<OIDCIdTokenClaims, SSOError> verify_id_token(const OidcHandler& handler, std::string_view token) {
  // Never downloads anything: a missing key set becomes a configuration error that tells the
  // caller what to install.
  VERIDED_TRY(stage, verify_without_download(handler, token));
  if (auto* needs = std::get_if<NeedsKeySet>(&*stage))
    return std::unexpected(configuration(fmt::format(
        "{} ID token requires the IdP JWKS; call set_oidc_jwks(jwks_json) with the IdP JWKS document",
        jws::alg_name(needs->alg))));
  return std::move(std::get<OIDCIdTokenClaims>(*stage));
}

// The token is taken by value so that the coroutine owns it while suspended. The handler is only a
// pointer and is used again after the wait, so it must outlive the task.
async::Task<Result<OIDCIdTokenClaims, SSOError>> verify_id_token_fetching(const OidcHandler* handler, std::string token,
                                                                         std::chrono::milliseconds timeout) {
  using Out = Result<OIDCIdTokenClaims, SSOError>;
  auto stage = verify_without_download(*handler, token);
  if (!stage) co_return Out(std::unexpected(stage.error()));
  // HMAC tokens, and tokens checked against an installed key set, are finished here without a
  // download.
  if (auto* claims = std::get_if<OIDCIdTokenClaims>(&*stage)) co_return Out(std::move(*claims));
  auto keys = co_await obtain_jwks(handler, timeout);
  if (!keys) co_return Out(std::unexpected(keys.error()));
  // The local result holds on to the key set while it is used. A key id not found in the set ends
  // in an error; there is no second fetch.
  co_return verify_with_jwks(*handler, token, **keys);
}

// Meant for claims that verify_id_token or its fetching form returned, as it checks no signature
// itself. Without an expected nonce, only the issued-at time is judged.
Result<void, SSOError> check_id_token_claims(const OIDCIdTokenClaims& claims,
                                             const std::optional<std::string>& expected_nonce) {
  if (expected_nonce) {
    if (!claims.nonce)
      return std::unexpected(authentication(
          "ID token is missing the 'nonce' claim but a nonce was expected (OIDC replay defense); rejecting callback"));
    // The comparison takes the same time wherever the values differ, so its duration does not
    // reveal how much of the nonce was right.
    if (!crypto::constant_time_equal(*claims.nonce, *expected_nonce))
      return std::unexpected(
          authentication("OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce (possible "
                         "id_token replay/injection); rejecting callback"));
  }
  const std::int64_t now = unix_now();
  // Only the issued-at slot is filled; expiry and not-before were already judged when the token
  // was verified.
  const crypto::jwt::TimeClaims issued{std::nullopt, std::nullopt, static_cast<double>(claims.iat)};
  if (!crypto::jwt::check_time_claims(issued, {now, kIdTokenLeewaySeconds, false})) {
    // The same two times go to the log and into the error, so that a clock difference between this
    // host and the provider can be recognised.
    observability::emit(observability::Level::Warn, kIdTokenTarget, "ID token issued-at is in the future",
                        {{"iat", std::to_string(claims.iat)}, {"now", std::to_string(now)}});
    return std::unexpected(
        authentication(fmt::format("ID token issued-at is in the future (iat={}, now={})", claims.iat, now)));
  }
  return {};
}

}  // namespace verided::enterprise::sso

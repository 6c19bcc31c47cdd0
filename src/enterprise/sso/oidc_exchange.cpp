/*
 * Turns the outcome of a login at the identity provider into a session. Callback JSON is sorted
 * into an authorization code or a ready token response; a code, or later a refresh token, goes
 * into form pairs that are posted to the token endpoint, and the answer is read into the same wire
 * type as a ready response. From there complete_login verifies the ID token, checks its claims,
 * maps them to a user and lets build_session assemble the result. Failures come back as SSOError
 * values whose kind separates a refusal by the provider, a failed transport and an unusable
 * answer.
 */
#include "enterprise/sso/oidc_exchange.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "enterprise/sso/jwks.hpp"
#include "http/http_client.hpp"
#include "identity/oauth2_client.hpp"
#include "url/url.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

namespace json = core::json;


std::string description_of(const json::Json& object) {
  const json::Json* d = object.find("error_description");
  return d != nullptr && d->is_string() ? d->as_string() : std::string("no description");
}

// Counts from the default UtcInstant, the epoch; a sum that does not fit gives an empty result,
// which build_session answers with its last fallback.
std::optional<UtcInstant> instant_from_unix(std::int64_t seconds) {
  return core::add_within(UtcInstant{}, std::chrono::seconds(seconds));
}

// The caller picks the error kind: malformed callback data is an authentication failure, a
// malformed body from the token endpoint a token error.
Result<OIDCTokenWire, SSOError> read_wire(std::string_view text, SSOError::Kind kind) {
  auto wire = json::read<OIDCTokenWire>(text);
  if (!wire)
    return std::unexpected(SSOError(kind, fmt::format("failed to parse token response: {}", wire.error().to_string())));
  return std::move(*wire);
}

}  // namespace

// Each copy wipes only its own strings, so texts that build_session has copied into a session
// outlive this object.
OIDCTokenWire::~OIDCTokenWire() {
  core::secure_wipe(access_token);
  core::secure_wipe(id_token);
  if (refresh_token) core::secure_wipe(*refresh_token);
}

// Looks for an IdP error first, then a token response, then a code. An object with id_token,
// access_token and token_type is read as a token response; add a code to it and only the code is
// used.
Result<OidcCallback, SSOError> parse_callback_data(std::string_view callback_data) {
  auto parsed = json::parse(callback_data);
  // Declared after parsed, so it runs while parsed still exists, on each return below. Return
  // values are built before the wipe and must own their text.
  struct WipeOnExit {
    Result<json::Json, json::Error>& doc;
    ~WipeOnExit() {
      if (doc) wipe_json(*doc);
    }
  } wipe{parsed};
  if (!parsed)
    return std::unexpected(
        authentication(fmt::format("failed to parse OIDC callback data as JSON: {}", parsed.error().to_string())));
  const auto* object = parsed->if_object();
  if (object == nullptr || object->empty()) return std::unexpected(authentication("OIDC callback missing 'code' field"));
  if (const json::Json* error = object->find("error"); error != nullptr && error->is_string())
    return std::unexpected(
        authentication(fmt::format("IdP returned error: {}: {}", error->as_string(), description_of(*parsed))));
  const json::Json* code = object->find("code");
  // Presence of the key decides, not its type: a code that is null or a number still rules out the
  // token response and ends in the refusal below.
  if (object->contains("id_token") && code == nullptr) {
    VERIDED_TRY(wire, read_wire(callback_data, SSOError::Kind::Authentication));
    return OidcCallback(std::move(*wire));
  }
  if (code == nullptr || !code->is_string()) return std::unexpected(authentication("OIDC callback missing 'code' field"));
  return OidcCallback(OidcCode{code->as_string()});
}

FormPairs authorization_code_pairs(const SSOConfig& config, std::string_view code,
                                   const std::optional<std::string>& code_verifier) {
  FormPairs pairs{{"grant_type", "authorization_code"},
                  {"code", std::string(code)},
                  {"redirect_uri", config.redirect_uri},
                  {"client_id", config.client_id}};
  // A client without a secret sends no client_secret field rather than an empty one; likewise the
  // verifier appears only when the login used PKCE.
  if (config.client_secret) pairs.emplace_back("client_secret", *config.client_secret);
  if (code_verifier) pairs.emplace_back("code_verifier", *code_verifier);
  return pairs;
}

FormPairs refresh_pairs(const SSOConfig& config, std::string_view refresh_token) {
  FormPairs pairs{{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}, {"client_id", config.client_id}};
  if (config.client_secret) pairs.emplace_back("client_secret", *config.client_secret);
  return pairs;
}

// Takes its arguments by value, so the coroutine frame owns them while it is suspended and the
// caller's originals may go away.
async::Task<Result<OIDCTokenWire, SSOError>> request_tokens(OidcTransport transport, std::chrono::milliseconds timeout,
                                                            std::string token_endpoint, FormPairs pairs) {
  using Out = Result<OIDCTokenWire, SSOError>;
  http::HttpClientConfig config;
  // The form carries a code or refresh token and perhaps the client secret; following a redirect
  // could send them to another address. A 302 therefore reaches the status check below as a
  // failure.
  config.follow_redirects = false;
  config.timeout = timeout;
  auto client = transport.build(std::move(config));
  if (!client)
    co_return Out(std::unexpected(
        unavailable(fmt::format("failed to build token HTTP client: {}", client.error().to_string()))));
  auto target = url::Url::parse(token_endpoint);
  if (!target)
    co_return Out(std::unexpected(unavailable(
        fmt::format("token request to '{}' failed: {}", token_endpoint, url::message(target.error())))));
  http::Request request("POST", *target);
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = identity::oauth2::form_urlencode(pairs);
  // The encoded body now holds these values, so the separate copies are no longer needed during
  // the wait for the network.
  for (auto& [name, value] : pairs) core::secure_wipe(value);
  auto opened = co_await client->open(std::move(request));
  if (!opened)
    co_return Out(std::unexpected(
        unavailable(fmt::format("token request to '{}' failed: {}", token_endpoint, opened.error().to_string()))));
  http::ResponseStream stream = std::move(*opened);
  auto body = co_await read_capped_body(&stream, kResponseBodyCap);
  if (!body) {
    // An oversized answer is the endpoint's fault and a token error; a read that breaks off counts
    // as the provider being unavailable.
    if (body.error().failure == CappedBody::Failure::TooLarge)
      co_return Out(std::unexpected(
          token_error(fmt::format("token response body exceeds the {}-byte cap", kResponseBodyCap))));
    co_return Out(std::unexpected(
        unavailable(fmt::format("failed to read token response body: {}", body.error().detail))));
  }
  if (auto bad = core::utf8::error_text(*body))
    co_return Out(std::unexpected(token_error(fmt::format("token response body is not valid UTF-8: {}", *bad))));
  const int status = stream.status();
  // A 400 whose JSON body has a string "error" such as invalid_grant becomes an authentication
  // error; a 503 with an HTML page has no such member and becomes unavailable.
  if (status < 200 || status > 299) {
    auto parsed = json::parse(*body);
    // The parsed document is still read after this wipe, so it must not point into the body.
    core::secure_wipe(*body);
    if (parsed && parsed->is_object())
      if (const json::Json* error = parsed->find("error"); error != nullptr && error->is_string())
        co_return Out(std::unexpected(authentication(fmt::format("token endpoint returned OAuth2 error '{}': {}",
                                                                 error->as_string(), description_of(*parsed)))));
    co_return Out(std::unexpected(
        unavailable(fmt::format("token endpoint '{}' returned HTTP {}", token_endpoint, status_with_reason(status)))));
  }
  auto wire = read_wire(*body, SSOError::Kind::Token);
  core::secure_wipe(*body);
  co_return wire;
}

ClaimsMap claims_to_attributes(const OIDCIdTokenClaims& claims) {
  ClaimsMap out;
  out.emplace("sub", json::Json(claims.sub));
  out.emplace("iss", json::Json(claims.iss));
  if (claims.email) out.emplace("email", json::Json(*claims.email));
  if (claims.name) out.emplace("name", json::Json(*claims.name));
  if (claims.given_name) out.emplace("given_name", json::Json(*claims.given_name));
  if (claims.family_name) out.emplace("family_name", json::Json(*claims.family_name));
  // Optional claims that are absent get no entry above, not a null one. Here an additional claim
  // replaces an entry of the same name, because insert_or_assign overwrites where emplace would
  // not.
  for (const auto& [name, value] : claims.additional) out.insert_or_assign(name, value);
  return out;
}

// Zero seconds gives the present instant, which validate_session already counts as expired.
std::optional<UtcInstant> expiry_from_now(std::optional<std::uint64_t> seconds) {
  if (!seconds) return std::nullopt;
  const UtcInstant now = utc_now();
  const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(UtcInstant::max() - now).count();
  // Compared as unsigned before the cast, so a huge value such as 2^64-1 is refused instead of
  // turning negative. The headroom is cut to whole seconds, which keeps the sum below within
  // range.
  if (*seconds > static_cast<std::uint64_t>(headroom)) return std::nullopt;
  return now + std::chrono::seconds(static_cast<std::int64_t>(*seconds));
}

SSOSession build_session(SSOUser user, const OIDCIdTokenClaims& claims, const OIDCTokenWire& tokens) {
  SSOSession session;
  session.user = std::move(user);
  session.token = tokens.access_token;
  // The access token's own lifetime comes first, then the ID token's exp, then one hour. With
  // expires_in 3600 and an exp ten minutes away, the session lasts an hour.
  if (auto from_now = expiry_from_now(tokens.expires_in)) {
    session.expires_at = *from_now;
  } else if (auto at_exp = instant_from_unix(claims.exp)) {
    session.expires_at = *at_exp;
  } else {
    session.expires_at = utc_now() + std::chrono::hours(1);
  }
  session.idp_session_id = claims.nonce;
  session.refresh_token = tokens.refresh_token;
  // The wire type holds a missing id_token as an empty string; the session leaves its optional
  // unset instead, and logout_url relies on that.
  if (!tokens.id_token.empty()) session.id_token = tokens.id_token;
  return session;
}

async::Task<Result<SSOSession, SSOError>> complete_login(const OidcHandler* handler, OIDCTokenWire tokens,
                                                         std::optional<std::string> expected_nonce,
                                                         std::chrono::milliseconds timeout) {
  using Out = Result<SSOSession, SSOError>;
  // The claims come out of the verification, so nothing from the token reaches the checks, the
  // mapper or the session before it has succeeded. SSOProvider::handle_oidc_callback runs the same
  // sequence without suspending; keep the two in step.
  auto claims = co_await verify_id_token_fetching(handler, tokens.id_token, timeout);
  if (!claims) co_return Out(std::unexpected(claims.error()));
  if (auto checked = check_id_token_claims(*claims, expected_nonce); !checked)
    co_return Out(std::unexpected(checked.error()));
  const ClaimsMap attributes = claims_to_attributes(*claims);
  const SSOConfig& config = handler->config();
  auto user = UserMapper(config.provider_name, config.attribute_mapping).map(attributes);
  if (!user) co_return Out(std::unexpected(user.error()));
  co_return build_session(std::move(*user), *claims, tokens);
}

}  // namespace verided::enterprise::sso

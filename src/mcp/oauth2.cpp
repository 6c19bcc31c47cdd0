/*
 * Runs the OAuth2 authorization code flow with PKCE, then keeps the resulting tokens usable
 * through refresh and revocation. build_authorization_request yields a URL, a verifier and a
 * state; the caller checks the returned state with verify_state, redeems the code with the same
 * verifier and stores the result with cache_token. From then on get_valid_token serves the stored
 * token or refreshes it. All token endpoint traffic goes through post_form, which encodes and
 * wipes the form fields. Refresh and revocation of one key exclude each other through a gate per
 * key, while gates_mu_ guards both the gate map and the set of remembered keys.
 */
#include "mcp/oauth2.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/secure_wipe.hpp"
#include "crypto/constant_time.hpp"
#include "identity/oauth2_client.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/json_text.hpp"
#include "netguard/address.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"
#include "url/url.hpp"

namespace verided::mcp {

using core::json::Json;
using redact::url_mask::mask_urls_in_text;

namespace {

constexpr std::string_view kOAuth2Target = "verided_mcp::auth::oauth2";

// A clock set before 1970 reads as 0 instead of wrapping to a huge unsigned value.
std::uint64_t oauth2_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Tests against max - b because a + b could already have wrapped. A huge `expires_in` therefore
// gives an expiry at the maximum, not one in the past.
std::uint64_t oauth2_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Gives the space-separated form that the `scope` parameter uses: {"read", "write"} becomes "read
// write".
std::string joined_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& scope : scopes) {
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

// Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1" for the loopback test. The size
// test leaves a bare "[]" as it is.
std::string unbracketed(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Decoder text can repeat parts of the body, so URLs in it are masked before the error stores it.
OAuth2Error malformed(std::string text) {
  return OAuth2Error(OAuth2Error::Kind::MalformedTokenResponse, mask_urls_in_text(text));
}

// A string member, or none when absent or null; another type is malformed.
Result<std::optional<std::string>, OAuth2Error> optional_text(const Json& doc, std::string_view key) {
  const Json* v = doc.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  // The message names the key and the expected type, not the value found, which could be a token.
  if (!v->is_string()) return std::unexpected(malformed(fmt::format("invalid type for `{}`: expected a string", key)));
  return std::optional<std::string>(v->as_string());
}

// A refused request is described by its error chain instead of its own text. Either way URLs are
// masked before the text reaches the caller.
OAuth2Error transport_failure(const http::HttpError& error) {
  const std::string text =
      error.kind() == http::HttpError::Kind::Refused ? netguard::error_chain_text(error) : error.to_string();
  return OAuth2Error(OAuth2Error::Kind::Transport, mask_urls_in_text(text));
}

// The `error` code of a refusal body, "unknown_error" when it names none.
std::string oauth_error_code(std::string_view body) {
  // A refusal body may be HTML, empty or any other text, so failing to parse it is not an error of
  // its own. Only the code is taken; the rest of the body does not reach the caller.
  auto doc = core::json::parse(body);
  if (!doc || !doc->is_object()) return "unknown_error";
  const Json* code = doc->find("error");
  return code != nullptr && code->is_string() ? code->as_string() : "unknown_error";
}

// Binds by reference so the stored strings themselves are overwritten and not copies. The names
// are fixed parameter names and are left alone.
void wipe_fields(std::vector<std::pair<std::string, std::string>>& fields) {
  for (auto& [name, value] : fields) core::secure_wipe(value);
}

}  // namespace

std::string OAuth2Error::to_string() const {
  switch (kind_) {
    case Kind::InvalidEndpoint: return fmt::format("invalid endpoint: {}", text_);
    case Kind::InsecureScheme:
      return "insecure endpoint scheme: HTTPS required (set allow_insecure_localhost=true for tests)";
    case Kind::MissingField: return fmt::format("missing required field: {}", text_);
    case Kind::TokenEndpointRejected: return fmt::format("token endpoint rejected request: {}", text_);
    case Kind::StateMismatch: return "state parameter mismatch \u2014 possible CSRF / replay";
    case Kind::Transport: return fmt::format("transport error: {}", text_);
    case Kind::MalformedTokenResponse: return fmt::format("malformed token response: {}", text_);
    case Kind::IssuerMismatch: return "authorization response issuer did not match the recorded issuer";
    case Kind::IssuerMissing: return "authorization server advertises `iss` support but the response carried none";
    case Kind::UnexpectedIssuer:
      return "authorization response carried `iss` but no issuer was recorded for this transaction";
  }
  return {};
}

// The skew moves the expiry forward: with expires_at 1000 and a skew of 60, the token counts as
// expired from 940 on.
bool OAuth2TokenResponse::is_expired(std::uint64_t skew_secs) const {
  return oauth2_saturating_add(oauth2_unix_now(), skew_secs) >= expires_at;
}

// Decodes a success body. Only `access_token` is required; an optional member that is absent or
// null keeps the value a new OAuth2TokenResponse starts with, but one of the wrong type fails the
// whole response.
Result<OAuth2TokenResponse, OAuth2Error> read_token_response(std::string_view body, std::uint64_t now) {
  auto doc = parse_record_text(body);
  if (!doc) return std::unexpected(malformed(doc.error()));
  if (!doc->is_object()) return std::unexpected(malformed("invalid type: expected a JSON object"));
  OAuth2TokenResponse token;
  const Json* access = doc->find("access_token");
  if (access == nullptr || access->is_null()) return std::unexpected(malformed("missing field `access_token`"));
  if (!access->is_string()) return std::unexpected(malformed("invalid type for `access_token`: expected a string"));
  token.access_token = access->as_string();
  if (const Json* type = doc->find("token_type"); type != nullptr && !type->is_null()) {
    if (!type->is_string()) return std::unexpected(malformed("invalid type for `token_type`: expected a string"));
    token.token_type = type->as_string();
  }
  if (const Json* expires = doc->find("expires_in"); expires != nullptr && !expires->is_null()) {
    // The number may be held as unsigned or signed, so both are tried. A negative value or a
    // string such as "3600" is refused.
    if (const auto* u = expires->if_uint()) {
      token.expires_in = *u;
    } else if (const auto* i = expires->if_int(); i != nullptr && *i >= 0) {
      token.expires_in = static_cast<std::uint64_t>(*i);
    } else {
      return std::unexpected(malformed("invalid type for `expires_in`: expected an unsigned integer"));
    }
  }
  // Each key is paired with a pointer to the field it fills. The first malformed member returns
  // from the function, and the partly filled token is discarded.
  for (auto [key, slot] : {std::pair{"refresh_token", &token.refresh_token}, std::pair{"scope", &token.scope},
                           std::pair{"id_token", &token.id_token}}) {
    VERIDED_TRY(value, optional_text(*doc, key));
    *slot = std::move(*value);
  }
  // Turns the relative lifetime into an absolute time: now 1000 and expires_in 3600 give 4600.
  // Later freshness checks read only this field.
  token.expires_at = oauth2_saturating_add(now, token.expires_in);
  return token;
}

// The status is judged before the body is decoded as a token, so a refusal is reported with its
// status and error code and not as a malformed response.
Result<OAuth2TokenResponse, OAuth2Error> token_from_response(const http::Response& response, std::uint64_t now) {
  if (response.status < 200 || response.status > 299)
    return std::unexpected(OAuth2Error(OAuth2Error::Kind::TokenEndpointRejected,
                                       fmt::format("status={} oauth_error={}", response.status,
                                                   oauth_error_code(response.body))));
  auto token = read_token_response(response.body, now);
  if (!token) {
    // The decoder's reason stays in the diagnostics: the caller's error names the failure only.
    if (observability::enabled(observability::Level::Debug))
      observability::emit(observability::Level::Debug, kOAuth2Target, "OAuth2Client: token response did not decode",
                          {{"reason", token.error().text()}});
    return std::unexpected(OAuth2Error(OAuth2Error::Kind::MalformedTokenResponse, "error decoding response body"));
  }
  return token;
}

// Replaces an existing entry for the key. The lock covers just the map change, and no co_await
// runs while it is held; the other two operations do the same.
async::Task<Result<void, OAuth2Error>> InMemoryTokenStore::put(std::string key, OAuth2TokenResponse token) {
  {
    std::lock_guard lock(mu_);
    tokens_.insert_or_assign(std::move(key), std::move(token));
  }
  co_return Result<void, OAuth2Error>{};
}

// Hands out a copy made under the lock, so the caller can change or move it without touching the
// store. An unknown key is a success holding no value, not an error.
async::Task<Result<std::optional<OAuth2TokenResponse>, OAuth2Error>> InMemoryTokenStore::get(std::string key) {
  std::optional<OAuth2TokenResponse> found;
  {
    std::lock_guard lock(mu_);
    if (auto it = tokens_.find(key); it != tokens_.end()) found = it->second;
  }
  co_return found;
}

// Removing a key that is not there succeeds as well.
async::Task<Result<void, OAuth2Error>> InMemoryTokenStore::remove(std::string key) {
  {
    std::lock_guard lock(mu_);
    tokens_.erase(key);
  }
  co_return Result<void, OAuth2Error>{};
}

// Plain http passes only for a loopback host and only with the flag set. https goes on to the
// transport check, and any other scheme is refused as insecure.
Result<void, OAuth2Error> check_oauth2_endpoint(std::string_view text, bool allow_insecure_localhost) {
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return std::unexpected(
        OAuth2Error(OAuth2Error::Kind::InvalidEndpoint, fmt::format("parse error: {}", url::message(parsed.error()))));
  if (parsed->scheme() == "http") {
    // Must come before the transport check below, whose policy refuses private targets; a
    // permitted loopback endpoint returns here and never reaches it.
    if (allow_insecure_localhost && netguard::is_loopback_host(unbracketed(parsed->hostname())))
      return Result<void, OAuth2Error>{};
    return std::unexpected(OAuth2Error(OAuth2Error::Kind::InsecureScheme));
  }
  if (parsed->scheme() != "https") return std::unexpected(OAuth2Error(OAuth2Error::Kind::InsecureScheme));
  if (auto checked = validate_transport_url(text, netguard::FirstHopPolicy::RefusePrivate); !checked)
    return std::unexpected(OAuth2Error(OAuth2Error::Kind::InvalidEndpoint, checked.error().to_string()));
  return Result<void, OAuth2Error>{};
}

// Compares in constant time so that the duration does not tell how much of the state was right.
// The error carries neither value.
Result<void, OAuth2Error> verify_state(std::string_view expected, std::string_view actual) {
  if (crypto::constant_time_equal(expected, actual)) return Result<void, OAuth2Error>{};
  return std::unexpected(OAuth2Error(OAuth2Error::Kind::StateMismatch));
}

// Checks nothing itself; create() validates the endpoints and builds the guarded HTTP client
// first. Each client starts with an empty in-memory store of its own.
OAuth2Client::OAuth2Client(OAuth2ClientConfig config, http::HttpClient client)
    : config_(std::move(config)), client_(std::move(client)), store_(std::make_shared<InMemoryTokenStore>()) {}

// Any failed check returns before a client exists. The config is read throughout and moved only in
// the last statement, so new checks belong above that.
Result<std::shared_ptr<OAuth2Client>, OAuth2Error> OAuth2Client::create(OAuth2ClientConfig config) {
  if (auto checked = check_oauth2_endpoint(config.token_endpoint, config.allow_insecure_localhost); !checked)
    return std::unexpected(std::move(checked.error()));
  if (config.allow_insecure_localhost)
    observability::emit(observability::Level::Warn, kOAuth2Target,
                        "OAuth2Client: insecure-localhost mode \u2014 http://localhost permitted (test-only)",
                        {{"client_id", config.client_id}});
  // The loopback builder is chosen by the same flag that lets check_oauth2_endpoint accept plain
  // http, so the URL check and the connection guard agree.
  http::HttpClientConfig http_config = config.allow_insecure_localhost ? netguard::guarded_client_builder_loopback()
                                                                        : netguard::guarded_client_builder();
  http_config.timeout = config.request_timeout;
  auto built = http::HttpClient::build(std::move(http_config));
  if (!built)
    return std::unexpected(OAuth2Error(
        OAuth2Error::Kind::Transport,
        mask_urls_in_text(fmt::format("failed to build SSRF-guarded HTTP client: {}", built.error().to_string()))));
  // A client without an authorization endpoint is valid and can still refresh and revoke; only
  // build_authorization_request will refuse.
  if (config.authorization_endpoint) {
    if (auto checked = check_oauth2_endpoint(*config.authorization_endpoint, config.allow_insecure_localhost); !checked)
      return std::unexpected(std::move(checked.error()));
  }
  return std::make_shared<OAuth2Client>(std::move(config), std::move(*built));
}

// The caller must keep the returned verifier and state until the redirect comes back: the state
// for verify_state, the verifier for redeem_authorization_code. Nothing about the request is kept
// in the client.
Result<OAuth2AuthRequest, OAuth2Error> OAuth2Client::build_authorization_request() const {
  if (!config_.authorization_endpoint)
    return std::unexpected(OAuth2Error(OAuth2Error::Kind::MissingField, "authorization_endpoint"));
  if (!config_.redirect_uri) return std::unexpected(OAuth2Error(OAuth2Error::Kind::MissingField, "redirect_uri"));
  auto drawn_verifier = identity::oauth2::random_urlsafe_token(32);
  if (!drawn_verifier) return std::unexpected(OAuth2Error(OAuth2Error::Kind::Transport, drawn_verifier.error().message));
  core::SecretText verifier(std::move(*drawn_verifier));
  // Drawn separately from the verifier, because the state travels in the URL while the verifier
  // must not.
  auto state = identity::oauth2::random_urlsafe_token(32);
  if (!state) return std::unexpected(OAuth2Error(OAuth2Error::Kind::Transport, state.error().message));
  // Only the S256 challenge, a hash of the verifier, goes into the URL. Someone who sees the URL
  // and the code still lacks the verifier needed to redeem it.
  identity::oauth2::QueryPairs pairs = {{"response_type", "code"},
                                        {"client_id", config_.client_id},
                                        {"redirect_uri", *config_.redirect_uri},
                                        {"state", *state},
                                        {"code_challenge", identity::oauth2::pkce_s256_challenge(verifier.view())},
                                        {"code_challenge_method", "S256"}};
  // Without configured scopes the parameter is left out entirely, not sent empty.
  if (!config_.scopes.empty()) pairs.emplace_back("scope", joined_scopes(config_.scopes));
  auto url = identity::oauth2::append_query_pairs(*config_.authorization_endpoint, pairs);
  if (!url)
    return std::unexpected(
        OAuth2Error(OAuth2Error::Kind::InvalidEndpoint, fmt::format("authorization_endpoint: {}", url.error().message)));
  return OAuth2AuthRequest{std::move(*url), std::move(verifier), std::move(*state)};
}

// A client without a secret sends no such field. The copy made here is wiped by post_form along
// with the other field values.
void OAuth2Client::add_client_secret(FormFields& fields) const {
  if (config_.client_secret) fields.emplace_back("client_secret", std::string(config_.client_secret->view()));
}

// Takes the fields by value and wipes their values on both paths: at once when the endpoint does
// not parse, otherwise right after encoding and before anything is awaited. Any HTTP status counts
// as success here, so callers must judge it themselves.
async::Task<Result<http::Response, OAuth2Error>> OAuth2Client::post_form(std::string endpoint, FormFields fields) {
  auto target = url::Url::parse(endpoint);
  if (!target) {
    wipe_fields(fields);
    co_return std::unexpected(
        OAuth2Error(OAuth2Error::Kind::InvalidEndpoint, fmt::format("parse error: {}", url::message(target.error()))));
  }
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = identity::oauth2::form_urlencode(fields);
  wipe_fields(fields);
  auto sending = client_.send(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(transport_failure(sent.error()));
  co_return std::move(*sent);
}

// Posts to the token endpoint and decodes the answer. The result is returned only; storing it is
// up to the caller.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::token_request(FormFields fields) {
  if (observability::enabled(observability::Level::Debug)) {
    std::vector<observability::Field> event_fields{{"client_id", config_.client_id}};
    // Picks the grant type out by name, so codes, verifiers, secrets and refresh tokens stay out
    // of the log. This has to run before the fields are moved away below.
    for (const auto& [name, value] : fields)
      if (name == "grant_type") event_fields.emplace_back("grant_type", value);
    observability::emit(observability::Level::Debug, kOAuth2Target, "OAuth2Client: posting token request",
                        std::move(event_fields));
  }
  auto posting = post_form(config_.token_endpoint, std::move(fields));
  VERIDED_CO_TRY(posted, co_await std::move(posting));
  // The clock is read after the response has arrived, so the lifetime counts from receipt.
  co_return token_from_response(*posted, oauth2_unix_now());
}

// Takes the verifier from the matching authorization request. The token is not cached here;
// without a cache_token call, get_valid_token will not find it.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::redeem_authorization_code(
    std::string code, core::SecretText verifier) {
  if (!config_.redirect_uri)
    co_return std::unexpected(OAuth2Error(OAuth2Error::Kind::MissingField, "redirect_uri"));
  // The token endpoint expects the same redirect_uri as in the authorization request; both read it
  // from the config, so they cannot differ.
  FormFields fields = {{"grant_type", "authorization_code"},
                       {"code", std::move(code)},
                       {"redirect_uri", *config_.redirect_uri},
                       {"client_id", config_.client_id},
                       {"code_verifier", std::string(verifier.view())}};
  // Cleared only after its text has been copied into the fields; from here post_form's wipe covers
  // that copy.
  verifier.clear();
  add_client_secret(fields);
  auto requesting = token_request(std::move(fields));
  co_return co_await std::move(requesting);
}

// Performs the exchange without touching the store. The server may leave out a new refresh token,
// and a direct caller must then keep the old one; refresh_cached does this for cached entries.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::refresh_token(std::string refresh) {
  FormFields fields = {{"grant_type", "refresh_token"}, {"refresh_token", std::move(refresh)},
                       {"client_id", config_.client_id}};
  if (!config_.scopes.empty()) fields.emplace_back("scope", joined_scopes(config_.scopes));
  add_client_secret(fields);
  auto requesting = token_request(std::move(fields));
  co_return co_await std::move(requesting);
}

// The endpoint is checked first, so a bad URL leaves the cache untouched. After that the cached
// token is gone even if the server cannot be reached or answers with an error.
async::Task<Result<void, OAuth2Error>> OAuth2Client::revoke_token(std::string revocation_endpoint, std::string token,
                                                                  std::string token_type_hint) {
  if (auto checked = check_oauth2_endpoint(revocation_endpoint, config_.allow_insecure_localhost); !checked)
    co_return std::unexpected(std::move(checked.error()));
  // Dropped first: whatever the server answers, the caller has given the token up, and
  // the cache must not hand it out again.
  auto forgetting = forget_cached(token);
  // forget_cached only views `token`, so it must finish before the string is moved into the form
  // below. A store failure ends the call with nothing sent.
  if (auto forgot = co_await std::move(forgetting); !forgot) co_return std::unexpected(std::move(forgot.error()));
  FormFields fields = {{"token", std::move(token)},
                       {"token_type_hint", std::move(token_type_hint)},
                       {"client_id", config_.client_id}};
  add_client_secret(fields);
  auto posting = post_form(std::move(revocation_endpoint), std::move(fields));
  VERIDED_CO_TRY(posted, co_await std::move(posting));
  if (posted->status < 200 || posted->status > 299)
    co_return std::unexpected(
        OAuth2Error(OAuth2Error::Kind::TokenEndpointRejected, fmt::format("revocation status {}", posted->status)));
  co_return Result<void, OAuth2Error>{};
}

// Records every key this client has used, since revocation is given a token and not its key.
// Adding a known key changes nothing.
void OAuth2Client::remember_key(const std::string& key) {
  std::lock_guard lock(gates_mu_);
  cached_keys_.insert(key);
}

// Returns a copy so that forget_cached can loop and await without holding gates_mu_, which
// refresh_gate takes again for each key.
std::vector<std::string> OAuth2Client::remembered_keys() {
  std::lock_guard lock(gates_mu_);
  return {cached_keys_.begin(), cached_keys_.end()};
}

namespace {

// An absent token matches nothing. Lengths are compared first, and contents of equal length in
// constant time.
bool holds_token(const std::optional<std::string>& held, std::string_view token) {
  return held && held->size() == token.size() && crypto::constant_time_equal(*held, token);
}

}  // namespace

// Under each key's refresh gate, so a refresh in flight cannot put the revoked token back.
// A revoked access token leaves its entry expired, so the next get_valid_token refreshes
// when the entry has a refresh token; a revoked refresh token (which the server may take
// to end its access tokens as well) or an entry with nothing to refresh with goes whole.
async::Task<Result<void, OAuth2Error>> OAuth2Client::forget_cached(std::string_view token) {
  for (std::string& key : remembered_keys()) {
    std::shared_ptr<async::AsyncMutex> gate = refresh_gate(key);
    auto locking = gate->lock();
    // Released at the end of each pass, including on `continue`, so only one key is blocked at a
    // time. The gate pointer is declared earlier and so outlives the guard.
    async::AsyncMutex::Guard guard = co_await std::move(locking);
    auto getting = store_->get(key);
    VERIDED_CO_TRY(cached, co_await std::move(getting));
    // A remembered key may have no entry, for example when get_valid_token was asked for a key
    // that was never stored.
    if (!*cached) continue;
    OAuth2TokenResponse& entry = **cached;
    const bool access = holds_token(entry.access_token, token);
    const bool refresh = holds_token(entry.refresh_token, token);
    if (!access && !refresh) continue;
    // Only the access token was revoked and a refresh token remains, so the entry is kept in
    // expired form. If the refresh token matched, or there is none, control falls through to the
    // removal.
    if (access && !refresh && entry.refresh_token) {
      core::secure_wipe(entry.access_token);
      entry.access_token.clear();
      // With 0 here fresh_enough is false at any time, which sends the next get_valid_token to a
      // refresh.
      entry.expires_at = 0;
      auto putting = store_->put(std::move(key), std::move(entry));
      if (auto put = co_await std::move(putting); !put) co_return std::unexpected(std::move(put.error()));
      continue;
    }
    auto removing = store_->remove(std::move(key));
    if (auto removed = co_await std::move(removing); !removed) co_return std::unexpected(std::move(removed.error()));
  }
  co_return Result<void, OAuth2Error>{};
}

// The key is remembered before the store is written, so a later revocation can find the entry. An
// existing token under the key is replaced.
async::Task<Result<void, OAuth2Error>> OAuth2Client::cache_token(std::string key, OAuth2TokenResponse token) {
  remember_key(key);
  auto putting = store_->put(std::move(key), std::move(token));
  co_return co_await std::move(putting);
}

namespace {

// Keeps a 60 second margin so a token does not run out on its way to the server. With expires_at
// 1000 it is fresh at 939 and stale at 940.
bool fresh_enough(const OAuth2TokenResponse& token) {
  return oauth2_saturating_add(oauth2_unix_now(), 60) < token.expires_at;
}

}  // namespace

// The map lookup creates an empty slot for a new key, which is filled under the same lock, so all
// callers for one key get the same gate.
std::shared_ptr<async::AsyncMutex> OAuth2Client::refresh_gate(const std::string& key) {
  std::lock_guard lock(gates_mu_);
  auto& gate = refresh_gates_[key];
  if (!gate) gate = std::make_shared<async::AsyncMutex>();
  return gate;
}

// Turns a missing entry into a MissingField error, so callers handle a single level of failure.
// The key is held by reference and must live until the task has been awaited.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::cached_token(const std::string& key) {
  auto getting = store_->get(key);
  VERIDED_CO_TRY(cached, co_await std::move(getting));
  if (!*cached)
    co_return std::unexpected(
        OAuth2Error(OAuth2Error::Kind::MissingField, "cached token (call redeem_authorization_code first)"));
  co_return std::move(**cached);
}

// Expects the caller to hold the key's refresh gate; otherwise two refreshes could spend the same
// refresh token, or one could undo a revocation.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::refresh_cached(std::string key,
                                                                                   OAuth2TokenResponse token) {
  if (!token.refresh_token)
    co_return std::unexpected(OAuth2Error(OAuth2Error::Kind::MissingField,
                                          "refresh_token (cached access_token expired and no refresh available)"));
  // Passes a copy, because the old refresh token may still be needed below.
  auto refreshing = refresh_token(*token.refresh_token);
  VERIDED_CO_TRY(refreshed, co_await std::move(refreshing));
  // A server may answer without a new refresh token, meaning the old one stays valid. Without this
  // line the stored entry would lose it and the next expiry could not be refreshed.
  if (!refreshed->refresh_token) refreshed->refresh_token = token.refresh_token;
  // Stores a copy and returns the original. If the store fails, the caller gets that error and not
  // the new token.
  auto putting = store_->put(std::move(key), *refreshed);
  VERIDED_CO_TRY(put, co_await std::move(putting));
  co_return std::move(*refreshed);
}

// Checks twice: once without the gate, so a fresh token costs no waiting, and again with it before
// refreshing.
async::Task<Result<OAuth2TokenResponse, OAuth2Error>> OAuth2Client::get_valid_token(std::string key) {
  remember_key(key);
  auto loading = cached_token(key);
  auto token = co_await std::move(loading);
  // A missing entry or a store error is returned at once, since there is nothing to refresh.
  if (!token || fresh_enough(*token)) co_return token;
  // One refresh per key at a time; a caller that waited finds the record the refresh stored.
  std::shared_ptr<async::AsyncMutex> gate = refresh_gate(key);
  auto locking = gate->lock();
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  // The first copy may be outdated after the wait. When two callers find the same stale token, the
  // first refreshes it, and the second reads the new one here and returns without a request. A
  // revocation made in the meantime is seen here too.
  auto reloading = cached_token(key);
  auto current = co_await std::move(reloading);
  if (!current || fresh_enough(*current)) co_return current;
  // The guard lives until this coroutine ends, so the new token is stored before the next waiter
  // can read.
  auto refreshing = refresh_cached(std::move(key), std::move(*current));
  co_return co_await std::move(refreshing);
}

}  // namespace verided::mcp

/*
 * Exposes the library's OAuth 2.1 client, its authorization request and its token response to
 * Python. The `define` functions at the end bind the free functions of `oauth2_ops` as
 * constructor, methods and getters. Calls that need the runtime go through `exchange`, which
 * drives the library operation to its end; building the URL and checking the state call the
 * library directly. Outcomes pass through `mapped` or `token_outcome`, which turn library errors
 * into Python ones and wrap the records. A login runs in order: build the request, verify the
 * returned state, then redeem the code with the stored verifier.
 */
#include "bindings/python/mcp/oauth2_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "core/text_forms.hpp"

namespace verided::py::mcp_bindings {

namespace oauth2_ops {
namespace {

using ::verided::mcp::OAuth2Client;
using ::verided::mcp::OAuth2Error;
using ::verided::mcp::OAuth2TokenResponse;

// These texts become the Python docstrings in the `define` functions below. The 30-second bound,
// the endpoint rules and the cache behaviour they promise belong to the library client: `exchange`
// sets no timeout and nothing here checks a URL, so a change there must be carried into this
// wording.
constexpr const char kClientDoc[] =
    "OAuth 2.1 client for MCP: Authorization Code + PKCE + refresh + revoke.\n"
    "\n"
    "``token_endpoint`` must be ``https`` unless ``allow_insecure_localhost`` is true;\n"
    "``authorization_endpoint`` is required for ``build_authorization_request``. Public\n"
    "clients omit ``client_secret`` and rely on PKCE. ``allow_insecure_localhost`` admits\n"
    "plain http to a loopback host and is meant only for tests against a local mock server.\n"
    "Every token, refresh and revocation request is bounded by 30 seconds in total.\n"
    "``revoke_token`` first drops the token from the cache, whatever the server answers: a\n"
    "revoked access token is fetched anew with its entry's refresh token on the next\n"
    "``get_valid_token``; an entry with no refresh token, or whose refresh token was revoked,\n"
    "is removed.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = OAuth2Client(\"app\", \"https://auth.example.com/token\",\n"
    "                          authorization_endpoint=\"https://auth.example.com/authorize\",\n"
    "                          redirect_uri=\"https://app.example.com/cb\")\n"
    "    req = client.build_authorization_request()\n"
    "    # redirect the user to req.authorization_url; keep req.verifier and req.state\n"
    "    client.verify_state(req.state, state_from_callback)\n"
    "    token = client.redeem_authorization_code(code_from_callback, req.verifier)";

constexpr const char kAuthRequestDoc[] =
    "Result of ``OAuth2Client.build_authorization_request``: the URL to redirect to plus the\n"
    "PKCE ``verifier`` and the ``state`` the caller must persist for the callback check.";

constexpr const char kTokenDoc[] =
    "OAuth token endpoint response.\n"
    "\n"
    "Returned by ``redeem_authorization_code``, ``refresh_token`` and ``get_valid_token``.";

constexpr const char kBuildDoc[] =
    "Builds an Authorization Code + PKCE flow URL.\n"
    "\n"
    "Returns the ``authorization_url`` plus the ``verifier`` (PKCE secret) and ``state``\n"
    "(CSRF token) to persist server-side until the callback.";
constexpr const char kVerifyDoc[] =
    "Checks, in constant time, that the callback's state equals the stored one.\n"
    "\n"
    "Raises ValueError on a mismatch (possible CSRF or replay).";
constexpr const char kRedeemDoc[] = "Redeems an authorization code for access and refresh tokens.";
constexpr const char kRefreshDoc[] = "Refreshes an access token with a refresh token (RFC 6749 section 6).";
constexpr const char kCacheDoc[] =
    "Stores a token response under ``key`` for later retrieval through ``get_valid_token``.";
constexpr const char kGetValidDoc[] =
    "Returns the token cached under ``key``, refreshed first when it expires within 60 seconds.\n"
    "\n"
    "Concurrent calls for one key refresh once; the others return the refreshed token.";
constexpr const char kRevokeDoc[] =
    "Revokes a token (RFC 7009).\n"
    "\n"
    "Args:\n"
    "    revocation_endpoint: The full URL of the revocation endpoint.\n"
    "    token: The token to revoke.\n"
    "    token_type_hint: \"access_token\" or \"refresh_token\".\n"
    "\n"
    "The token is first dropped from every cache entry holding it, so the next\n"
    "``get_valid_token`` fetches a new one (or finds none when nothing can be refreshed).";

// Configuration and flow faults the caller can fix are ValueError; failures of the
// exchange itself are RuntimeError.
ErrorValue oauth2_error_to_py(const OAuth2Error& error) {
  // A state mismatch from `verify_state`, for example, reaches Python as ValueError, as its
  // docstring says. The default branch takes every other kind, so a kind newly added to the
  // library is a RuntimeError until it is listed here.
  switch (error.kind()) {
    case OAuth2Error::Kind::InvalidEndpoint:
    case OAuth2Error::Kind::InsecureScheme:
    case OAuth2Error::Kind::MissingField:
    case OAuth2Error::Kind::StateMismatch:
      return value_error(error.to_string());
    default:
      return runtime_error(error.to_string());
  }
}

std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }
// Absent text gives a bare None and present text is wrapped in Some(...), so a scope whose text is
// the word None can still be told from no scope.
std::string optional_quoted(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : std::string("None");
}

// Runs one library operation on the area runtime with the lock released.
template <class Op>
auto exchange(const PyOAuth2Client& self, Op op) {
  // Local owners keep the client and the runtime alive for the whole wait: with the lock released,
  // other Python threads run and may drop or use the same client object.
  std::shared_ptr<OAuth2Client> client = self.client;
  std::shared_ptr<async::Runtime> runtime = self.runtime;
  // `op` is called exactly once, and the callers' lambdas rely on that because they move their
  // captures out. Those captures are references to the caller's locals, which outlive the
  // operation since this call returns only when it is done.
  return block_on(*runtime, op(*client));
}

// Keeps a success value and converts only the error, so each binding has one error path. The void
// case needs its own branch because there is no value to move out.
template <class T>
Result<T, ErrorValue> mapped(Result<T, OAuth2Error> outcome) {
  if (!outcome) return std::unexpected(oauth2_error_to_py(outcome.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*outcome);
}

// Wraps the library record in the class Python sees; shared by the three calls that yield a token.
Result<PyOAuth2TokenResponse, ErrorValue> token_outcome(Result<OAuth2TokenResponse, OAuth2Error> outcome) {
  auto token = mapped(std::move(outcome));
  if (!token) return std::unexpected(std::move(token.error()));
  return PyOAuth2TokenResponse{std::move(*token)};
}

// --- the client -----------------------------------------------------------------------

Result<PyOAuth2Client, ErrorValue> make_client(std::string client_id, std::string token_endpoint,
                                               std::optional<std::string> authorization_endpoint,
                                               std::optional<std::string> redirect_uri,
                                               std::optional<std::string> client_secret,
                                               std::optional<std::vector<std::string>> scopes,
                                               bool allow_insecure_localhost) {
  ::verided::mcp::OAuth2ClientConfig config;
  config.client_id = std::move(client_id);
  // Copied, not moved: the same text is needed again at the end for the object's own
  // `token_endpoint`.
  config.token_endpoint = token_endpoint;
  config.authorization_endpoint = std::move(authorization_endpoint);
  config.redirect_uri = std::move(redirect_uri);
  // An omitted secret or scope list leaves the configuration's default in place. An empty list is
  // not the same as None: it replaces the default scopes.
  if (client_secret) config.client_secret = core::SecretText(std::move(*client_secret));
  if (scopes) config.scopes = std::move(*scopes);
  config.allow_insecure_localhost = allow_insecure_localhost;
  // Creation comes before the runtime is requested, so a configuration the library refuses is
  // raised without touching the runtime.
  auto client = OAuth2Client::create(std::move(config));
  if (!client) return std::unexpected(oauth2_error_to_py(client.error()));
  auto runtime = shared_runtime::oauth2();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The endpoint is kept as the caller wrote it, for `client_repr`.
  return PyOAuth2Client{std::move(*client), std::move(*runtime), std::move(token_endpoint)};
}

Result<PyOAuth2AuthRequest, ErrorValue> build_authorization_request(const PyOAuth2Client& self) {
  // Needs no runtime or wait, so it bypasses `exchange`.
  auto built = mapped(self.client->build_authorization_request());
  if (!built) return std::unexpected(std::move(built.error()));
  return PyOAuth2AuthRequest{std::move(built->authorization_url), std::move(built->verifier), std::move(built->state)};
}

Result<void, ErrorValue> verify_state(const PyOAuth2Client&, std::string expected, std::string actual) {
  // The client argument is unused and only makes this a method; the result depends on the two
  // texts alone. A mismatch is raised, not returned as False, so a caller cannot overlook it by
  // ignoring a result.
  return mapped(::verided::mcp::verify_state(expected, actual));
}

Result<PyOAuth2TokenResponse, ErrorValue> redeem_authorization_code(const PyOAuth2Client& self, std::string code,
                                                                    std::string verifier) {
  // Held as SecretText from here on and moved into the library call, so no plain copy is made in
  // this function.
  core::SecretText secret(std::move(verifier));
  return token_outcome(exchange(self, [&](OAuth2Client& client) {
    return client.redeem_authorization_code(std::move(code), std::move(secret));
  }));
}

Result<PyOAuth2TokenResponse, ErrorValue> refresh_token(const PyOAuth2Client& self, std::string refresh_token) {
  // Stays in this frame until the exchange ends; the library call takes a plain string, so a copy
  // is made from the view.
  core::SecretText secret(std::move(refresh_token));
  return token_outcome(
      exchange(self, [&](OAuth2Client& client) { return client.refresh_token(std::string(secret.view())); }));
}

Result<void, ErrorValue> cache_token(const PyOAuth2Client& self, std::string key, const PyOAuth2TokenResponse& token) {
  // The Python object keeps its own record, so it stays usable after the client has taken this
  // copy.
  OAuth2TokenResponse copy = token.record;
  return mapped(exchange(self, [&](OAuth2Client& client) { return client.cache_token(std::move(key), std::move(copy)); }));
}

Result<PyOAuth2TokenResponse, ErrorValue> get_valid_token(const PyOAuth2Client& self, std::string key) {
  // The result may differ from what was cached under the key, since a token close to expiry is
  // refreshed first.
  return token_outcome(exchange(self, [&](OAuth2Client& client) { return client.get_valid_token(std::move(key)); }));
}

Result<void, ErrorValue> revoke_token(const PyOAuth2Client& self, std::string revocation_endpoint, std::string token,
                                      std::string token_type_hint) {
  // Handled as in `refresh_token`. The hint is passed on unchecked, so its accepted values are up
  // to the library and the server.
  core::SecretText secret(std::move(token));
  return mapped(exchange(self, [&](OAuth2Client& client) {
    return client.revoke_token(std::move(revocation_endpoint), std::string(secret.view()), std::move(token_type_hint));
  }));
}

std::string client_repr(const PyOAuth2Client& self) {
  return "OAuth2Client(client_id=" + quoted(self.client->client_id()) + ", token_endpoint=" +
         quoted(self.token_endpoint) + ")";
}

// --- the records ----------------------------------------------------------------------

std::string request_url(const PyOAuth2AuthRequest& self) { return self.authorization_url; }
// Handed out as plain text because the caller must store it and pass it back to
// `redeem_authorization_code`.
std::string request_verifier(const PyOAuth2AuthRequest& self) { return std::string(self.verifier.view()); }
std::string request_state(const PyOAuth2AuthRequest& self) { return self.state; }
std::string request_repr(const PyOAuth2AuthRequest& self) {
  // The verifier is replaced by a fixed marker and never read here, so logging the object does not
  // reveal it.
  return "OAuth2AuthRequest(authorization_url=" + quoted(self.authorization_url) + ", verifier='<redacted>', state=" +
         quoted(self.state) + ")";
}

std::string token_access(const PyOAuth2TokenResponse& self) { return self.record.access_token; }
std::string token_type(const PyOAuth2TokenResponse& self) { return self.record.token_type; }
std::uint64_t token_expires_in(const PyOAuth2TokenResponse& self) { return self.record.expires_in; }
// An empty optional becomes None in Python; the same holds for the scope and the ID token.
std::optional<std::string> token_refresh(const PyOAuth2TokenResponse& self) { return self.record.refresh_token; }
std::optional<std::string> token_scope(const PyOAuth2TokenResponse& self) { return self.record.scope; }
std::optional<std::string> token_id(const PyOAuth2TokenResponse& self) { return self.record.id_token; }
std::uint64_t token_expires_at(const PyOAuth2TokenResponse& self) { return self.record.expires_at; }
// By the rule in the docstring, with `expires_at` 1000 and the default skew of 60 the token counts
// as expired from second 940 on.
bool token_is_expired(const PyOAuth2TokenResponse& self, CountArg<std::uint64_t> skew_secs) {
  return self.record.is_expired(skew_secs);
}
std::string token_repr(const PyOAuth2TokenResponse& self) {
  const OAuth2TokenResponse& t = self.record;
  // The access and ID tokens are left out altogether, and the refresh token shows only whether
  // there is one. Keep it so when adding fields, because a repr easily ends up in logs.
  return fmt::format("OAuth2TokenResponse(token_type={}, expires_in={}, scope={}, expires_at={}, refresh_token={})",
                     quoted(t.token_type), t.expires_in, optional_quoted(t.scope), t.expires_at,
                     t.refresh_token ? "<redacted>" : "None");
}

}  // namespace
}  // namespace oauth2_ops

}  // namespace verided::py::mcp_bindings

namespace verided::py {

using mcp_bindings::PyOAuth2AuthRequest;
using mcp_bindings::PyOAuth2Client;
using mcp_bindings::PyOAuth2TokenResponse;

ClassDef<PyOAuth2Client> PyClass<PyOAuth2Client>::define() {
  using namespace mcp_bindings::oauth2_ops;
  // The names follow the parameter order of `make_client`. Several parameters share a type, so
  // swapping two names would still compile but bind the values wrongly.
  return ClassDef<PyOAuth2Client>("verided._verided.OAuth2Client", kClientDoc)
      .constructor<&make_client>({"client_id", "token_endpoint", kwarg("authorization_endpoint", none),
                                  kwarg("redirect_uri", none), kwarg("client_secret", none), kwarg("scopes", none),
                                  kwarg("allow_insecure_localhost", false)})
      .method<&build_authorization_request>("build_authorization_request", kBuildDoc)
      .method<&verify_state>("verify_state", kVerifyDoc, {"expected", "actual"})
      .method<&redeem_authorization_code>("redeem_authorization_code", kRedeemDoc, {"code", "verifier"})
      .method<&refresh_token>("refresh_token", kRefreshDoc, {"refresh_token"})
      .method<&cache_token>("cache_token", kCacheDoc, {"key", "token"})
      .method<&get_valid_token>("get_valid_token", kGetValidDoc, {"key"})
      .method<&revoke_token>("revoke_token", kRevokeDoc, {"revocation_endpoint", "token", "token_type_hint"})
      .repr<&client_repr>();
}

ClassDef<PyOAuth2AuthRequest> PyClass<PyOAuth2AuthRequest>::define() {
  using namespace mcp_bindings::oauth2_ops;
  // Declares no constructor: instances come from `build_authorization_request`.
  return ClassDef<PyOAuth2AuthRequest>("verided._verided.OAuth2AuthRequest", kAuthRequestDoc)
      .getter<&request_url>("authorization_url", "The fully-formed authorization URL to redirect the user to.")
      .getter<&request_verifier>("verifier",
                                 "The PKCE verifier secret, sent to the token endpoint when redeeming the code.")
      .getter<&request_state>("state", "The state parameter; verify it equals the callback's ``state``.")
      .repr<&request_repr>();
}

ClassDef<PyOAuth2TokenResponse> PyClass<PyOAuth2TokenResponse>::define() {
  using namespace mcp_bindings::oauth2_ops;
  // Also without a constructor: Python gets instances from the token calls and can hand them back
  // through `cache_token`. Getters only, so a record cannot be altered from Python.
  return ClassDef<PyOAuth2TokenResponse>("verided._verided.OAuth2TokenResponse", kTokenDoc)
      .getter<&token_access>("access_token", "The access token.")
      .getter<&token_type>("token_type", "Token type, usually \"Bearer\".")
      .getter<&token_expires_in>("expires_in", "Lifetime in seconds.")
      .getter<&token_refresh>("refresh_token", "Optional refresh token (None when not granted).")
      .getter<&token_scope>("scope", "Granted scopes (space-separated string).")
      .getter<&token_id>("id_token", "Optional ID token (OpenID Connect).")
      .getter<&token_expires_at>("expires_at", "Wall-clock UNIX seconds when the access token expires.")
      .method<&token_is_expired>("is_expired",
                                 "True when now plus ``skew_secs`` has reached ``expires_at``.",
                                 {arg("skew_secs", 60)})
      .repr<&token_repr>();
}

}  // namespace verided::py

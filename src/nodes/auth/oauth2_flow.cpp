// OAuth2Node: the client side of the authorization-code grant with PKCE (S256). "authorize"
// builds the URL with a fresh verifier and state; "exchange" redeems the code at the token
// endpoint with one form POST through a guarded client (first hop checked against the
// node's egress permission, every redirect by the guard). The node keeps nothing between
// runs; the client secret goes only into the request body, never into a message.
#include <chrono>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "http/http_client.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/status_text.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using settings::SettingDef;
using settings::SettingKind;
using settings::SettingRead;

constexpr std::string_view kOauth2TypeName = "OAuth2Node";
// Used both as the initial value in ExchangeSettings and as the fallback when the config gives no
// "timeout_ms".
constexpr std::chrono::seconds kExchangeTimeout{30};

// The order must match the words of the "mode" setting, because run_oauth2 casts the word's
// position to this enum: "exchange" is the second word, position 1.
enum class OAuthMode { Authorize, Exchange };

// Sets no default value, so a mode has to test for an optional key made here, with has() or
// required_text, before relying on it.
SettingDef text_setting(std::string key, std::string description, bool required = false) {
  return {.key = std::move(key), .kind = SettingKind::Text, .description = std::move(description),
          .required = required};
}

// The time-out is read by the time-out reader every outbound node shares, so it is refused
// in the same words as theirs.
const workflow::NodeSettings& oauth2_settings() {
  // Only "client_id" and "redirect_uri" are required outright, since both modes use them. What a
  // single mode needs, such as "auth_url" or "token_url", is checked by that mode, so an authorize
  // run does not have to supply exchange inputs.
  static const workflow::NodeSettings declared{{
      {.key = "mode",
       .kind = SettingKind::Word,
       .description = "'authorize' (default) or 'exchange'",
       .default_value = Value("authorize"),
       .words = {"authorize", "exchange"}},
      text_setting("client_id", "OAuth2 client ID", true),
      text_setting("auth_url", "Authorization endpoint URL"),
      text_setting("redirect_uri", "Redirect URI", true),
      {.key = "scopes", .kind = SettingKind::Texts, .description = "Requested scopes"},
      text_setting("state", "State parameter (auto-generated if not provided)"),
      text_setting("code", "Authorization code (exchange mode)"),
      text_setting("code_verifier", "PKCE code verifier (exchange mode)"),
      text_setting("token_url", "Token endpoint URL (exchange mode)"),
      {.key = "client_secret", .kind = SettingKind::Text, .description = "Client secret (exchange mode)",
       .default_value = Value("")},
      node_egress::allow_private_targets_setting(),
      {.key = "timeout_ms",
       .read = SettingRead::Construction,
       .description = "Time-out of the token exchange, a positive Integer of milliseconds (default 30000)"},
  }};
  return declared;
}

// The first three outputs come from "authorize" and the last four from "exchange"; no run fills
// both groups.
std::vector<workflow::ParamDef> oauth2_outputs(Describe d) {
  return builtin::make_params(
      {{"auth_url", K::String, false, std::nullopt, "Complete authorization URL to redirect to"},
       {"code_verifier", K::String, false, std::nullopt, "PKCE code verifier to store for exchange step"},
       {"state", K::String, false, std::nullopt, "State parameter to verify on callback"},
       {"access_token", K::String, false, std::nullopt, "Access token (exchange mode)"},
       {"refresh_token", K::String, false, std::nullopt, "Refresh token if provided (exchange mode)"},
       {"expires_in", K::Integer, false, std::nullopt, "Token expiry in seconds (exchange mode)"},
       {"token_type", K::String, false, std::nullopt, "Token type, usually 'Bearer' (exchange mode)"}},
      d);
}

// Makes no network call. The verifier has to be returned along with the URL because the node does
// not remember it: the caller stores it and passes it back as "code_verifier" in the exchange,
// where the token endpoint compares it with the challenge sent in the URL.
NodeResult authorize(const settings::Values& now) {
  VERIDED_TRY(auth_url, required_text(now, "auth_url"));
  // The fields are filled by position, so their order has to follow the struct. A state supplied
  // by the caller is used as it stands, and a random one is made only when there is none; the
  // verifier is fresh on each run.
  identity::oauth2::AuthorizationRequest request{now.text("client_id").str(), now.text("redirect_uri").str(),
                                                 now.has("state") ? now.text("state").str() : random_state(),
                                                 random_urlsafe_token(), {}};
  // Without "scopes" the request keeps its empty list.
  if (now.has("scopes"))
    for (std::string& scope : now.texts("scopes")) request.scopes.push_back(std::move(scope));
  auto url = identity::oauth2::authorization_url(*auth_url, request);
  if (!url) return std::unexpected(NodeError::invalid_input("auth_url", "valid URL", std::move(url.error().message)));
  // The verifier and state are moved out only now, after the URL has been built from the same
  // request.
  return ValueMap{{"auth_url", Value::from_string(std::move(*url))},
                  {"code_verifier", Value::from_string(std::move(request.code_verifier))},
                  {"state", Value::from_string(std::move(request.state))}};
}

// A field the token response did not carry is left out of the outputs, not set to null, so a
// caller has to test for "refresh_token" or "expires_in" before reading it.
ValueMap token_outputs(const core::json::Json& doc) {
  const identity::oauth2::TokenResponse token = identity::oauth2::token_response_of(doc);
  ValueMap out;
  if (token.access_token) out.insert("access_token", Value(*token.access_token));
  if (token.refresh_token) out.insert("refresh_token", Value(*token.refresh_token));
  if (token.token_type) out.insert("token_type", Value(*token.token_type));
  if (token.expires_in) out.insert("expires_in", Value(*token.expires_in));
  return out;
}

// What the node's config fixes: the first-hop permission and the token exchange's time-out.
struct ExchangeSettings {
  // Closed unless the node's config opens it; the factory sets this from first_hop_permission.
  bool allow_private = false;
  // Held in milliseconds, so the default of 30 seconds becomes 30000.
  std::chrono::milliseconds timeout = kExchangeTimeout;
};

// All inputs are read and the target URL is checked before a client exists, so a bad input fails
// without any traffic. Both parameters are held by value, so they stay valid while the request is
// pending.
async::Task<NodeResult> exchange(settings::Values now, ExchangeSettings settings) {
  VERIDED_CO_TRY(code, required_text(now, "code"));
  VERIDED_CO_TRY(verifier, required_text(now, "code_verifier"));
  VERIDED_CO_TRY(token_url, required_text(now, "token_url"));
  // The check yields the target that the request is built from, so the URL that was checked is the
  // one contacted.
  VERIDED_CO_TRY(target, node_egress::checked_target_url(*token_url, "token_url", settings.allow_private));
  VERIDED_CO_TRY(client, node_egress::build_guarded_client(settings.timeout, settings.allow_private));
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  // The values go in by position: code, redirect URI, client ID, client secret, verifier. The
  // redirect URI has to equal the one used in "authorize", and the verifier has to be the one
  // returned there, or the token endpoint will refuse the code.
  request.body = identity::oauth2::token_request_body({*code, now.text("redirect_uri").str(), now.text("client_id").str(),
                                                      now.text("client_secret").str(), *verifier});
  auto pending = client->send(std::move(request));
  auto response = co_await std::move(pending);
  // Tested before the general failure below, which would otherwise report a time-out as a plain
  // execution failure. The error carries the configured limit, not the time that really passed.
  if (!response && response.error().is_timeout()) co_return std::unexpected(NodeError::timeout(settings.timeout));
  if (!response)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("token exchange request failed: {}", node_egress::client_error_text(response.error()))));
  // Only 200 to 299 counts as success, so a redirect status that reaches this point is a failure
  // too. Testing the status before parsing means that an HTML error page is reported by its status
  // and not as broken JSON.
  if (response->status < 200 || response->status > 299)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("token exchange failed with status {}: {}", node_egress::status_text(response->status), response->body)));
  auto doc = core::json::parse(response->body);
  if (!doc)
    co_return std::unexpected(
        NodeError::execution_failed(fmt::format("failed to parse token response: {}", doc.error().to_string())));
  co_return token_outputs(*doc);
}

// Reads the settings from the inputs of each run and picks the mode. "authorize" finishes without
// suspending, while "exchange" takes over the settings and is awaited. The mode has to be read
// before the settings are moved.
async::Task<NodeResult> run_oauth2(ValueMap in, ExchangeSettings settings) {
  VERIDED_CO_TRY(now, settings::read_when_run(oauth2_settings(), in));
  if (static_cast<OAuthMode>(now->word("mode")) == OAuthMode::Authorize) co_return authorize(*now);
  auto task = exchange(std::move(*now), settings);
  co_return co_await std::move(task);
}

// Keeps only what the config fixes, the permission and the time-out, and does not change after
// construction. Each run gets its own copy of them, so a pending exchange does not refer back to
// the node.
class OAuth2Node final : public builtin::BuiltinNode {
 public:
  explicit OAuth2Node(ExchangeSettings settings)
      : BuiltinNode(kOauth2TypeName, workflow::declared_inputs(oauth2_settings(), true), oauth2_outputs(Describe::Yes)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    return run_oauth2(std::move(in), settings_);
  }

 private:
  ExchangeSettings settings_;
};

}  // namespace

// The permission and the time-out are settled once, when the node is made, so a bad value in the
// config stops its creation instead of failing a later run.
std::unique_ptr<workflow::NodeFactory> oauth2_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kOauth2TypeName, "auth"), {}, oauth2_outputs(Describe::No)),
                         oauth2_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(made, settings::read_when_made(kOauth2TypeName, oauth2_settings(), config));
        // Read separately from the declared settings, after they have been accepted, so an error
        // in those is reported first.
        VERIDED_TRY(timeout, node_egress::timeout_setting(config, "timeout_ms", kExchangeTimeout));
        return std::make_unique<OAuth2Node>(ExchangeSettings{node_egress::first_hop_permission(*made), *timeout});
      });
}

}  // namespace verided::nodes::auth

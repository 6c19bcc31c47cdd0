// OAuth2Node: the client side of the authorization-code grant with PKCE (S256). "authorize"
// builds the URL with a fresh verifier and state; "exchange" redeems the code at the token
// endpoint with one form POST through a guarded client (first hop checked against the
// node's egress permission, every redirect by the guard). The node keeps nothing between
// runs; the client secret goes only into the request body, never into a message.
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "http/http_client.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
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

constexpr std::string_view kOauth2TypeName = "OAuth2Node";
constexpr std::chrono::seconds kExchangeTimeout{30};

std::vector<workflow::ParamDef> oauth2_inputs(Describe d) {
  std::vector<workflow::ParamDef> list = builtin::make_params(
      {{"mode", K::String, false, std::nullopt, "'authorize' (default) or 'exchange'"},
       {"client_id", K::String, true, std::nullopt, "OAuth2 client ID"},
       {"auth_url", K::String, false, std::nullopt, "Authorization endpoint URL"},
       {"redirect_uri", K::String, true, std::nullopt, "Redirect URI"},
       {"scopes", ParamType::array_of(K::String), false, std::nullopt, "Requested scopes"},
       {"state", K::String, false, std::nullopt, "State parameter (auto-generated if not provided)"},
       {"code", K::String, false, std::nullopt, "Authorization code (exchange mode)"},
       {"code_verifier", K::String, false, std::nullopt, "PKCE code verifier (exchange mode)"},
       {"token_url", K::String, false, std::nullopt, "Token endpoint URL (exchange mode)"},
       {"client_secret", K::String, false, std::nullopt, "Client secret (exchange mode)"}},
      d);
  return list;
}

std::vector<workflow::ParamDef> node_inputs() {
  std::vector<workflow::ParamDef> list = oauth2_inputs(Describe::Yes);
  list.push_back(builtin::make_params(
      {{"allow_private_targets", K::Boolean, false, std::nullopt,
        "Build-time-only opt-in permitting this node to egress to an internal address on its FIRST hop. Read from "
        "the node's config at construction; a runtime value is IGNORED. The redirect chain is guarded "
        "unconditionally and this key does not affect it."}},
      Describe::Yes)[0]);
  return list;
}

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

NodeResult authorize(const ValueMap& in, const std::string& client_id, const std::string& redirect_uri) {
  const auto auth_url = opt_str(in, "auth_url");
  if (!auth_url) return std::unexpected(NodeError::missing_input("auth_url"));
  VERIDED_TRY(given_state, node_config::optional_text(in, "state"));
  VERIDED_TRY(scopes, node_config::optional_texts(in, "scopes"));
  identity::oauth2::AuthorizationRequest request{client_id, redirect_uri,
                                                 *given_state ? std::move(**given_state) : random_state(),
                                                 random_urlsafe_token(), {}};
  for (std::string& scope : scopes->value_or(std::vector<std::string>{})) request.scopes.push_back(std::move(scope));
  auto url = identity::oauth2::authorization_url(*auth_url, request);
  if (!url) return std::unexpected(NodeError::invalid_input("auth_url", "valid URL", std::move(url.error().message)));
  return ValueMap{{"auth_url", Value::from_string(std::move(*url))},
                  {"code_verifier", Value::from_string(std::move(request.code_verifier))},
                  {"state", Value::from_string(std::move(request.state))}};
}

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
  bool allow_private = false;
  std::chrono::milliseconds timeout = kExchangeTimeout;
};

async::Task<NodeResult> exchange(ValueMap in, std::string client_id, std::string redirect_uri,
                                 ExchangeSettings settings) {
  const auto code = opt_str(in, "code");
  if (!code) co_return std::unexpected(NodeError::missing_input("code"));
  const auto verifier = opt_str(in, "code_verifier");
  if (!verifier) co_return std::unexpected(NodeError::missing_input("code_verifier"));
  const auto token_url = opt_str(in, "token_url");
  if (!token_url) co_return std::unexpected(NodeError::missing_input("token_url"));
  VERIDED_CO_TRY(target, node_egress::checked_target_url(*token_url, "token_url", settings.allow_private));
  VERIDED_CO_TRY(secret_given, node_config::text_or(in, "client_secret", ""));
  const std::string secret = std::move(*secret_given);
  VERIDED_CO_TRY(client, node_egress::build_guarded_client(settings.timeout, settings.allow_private));
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = identity::oauth2::token_request_body({*code, redirect_uri, client_id, secret, *verifier});
  auto pending = client->send(std::move(request));
  auto response = co_await std::move(pending);
  if (!response && response.error().is_timeout()) co_return std::unexpected(NodeError::timeout(settings.timeout));
  if (!response)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("token exchange request failed: {}", node_egress::client_error_text(response.error()))));
  if (response->status < 200 || response->status > 299)
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("token exchange failed with status {}: {}", node_egress::status_text(response->status), response->body)));
  auto doc = core::json::parse(response->body);
  if (!doc)
    co_return std::unexpected(
        NodeError::execution_failed(fmt::format("failed to parse token response: {}", doc.error().to_string())));
  co_return token_outputs(*doc);
}

async::Task<NodeResult> run_oauth2(ValueMap in, ExchangeSettings settings) {
  static constexpr std::array<std::string_view, 2> kOAuthModes{"authorize", "exchange"};
  VERIDED_CO_TRY(mode_at, node_config::word_or(in, "mode", kOAuthModes, 0));
  const std::string_view mode = kOAuthModes[*mode_at];
  auto client_id = opt_str(in, "client_id");
  if (!client_id) co_return std::unexpected(NodeError::missing_input("client_id"));
  auto redirect_uri = opt_str(in, "redirect_uri");
  if (!redirect_uri) co_return std::unexpected(NodeError::missing_input("redirect_uri"));
  if (mode == "authorize") co_return authorize(in, *client_id, *redirect_uri);
  auto task = exchange(std::move(in), std::move(*client_id), std::move(*redirect_uri), settings);
  co_return co_await std::move(task);
}

class OAuth2Node final : public builtin::BuiltinNode {
 public:
  explicit OAuth2Node(ExchangeSettings settings)
      : BuiltinNode(kOauth2TypeName, node_inputs(), oauth2_outputs(Describe::Yes)), settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    return run_oauth2(std::move(in), settings_);
  }

 private:
  ExchangeSettings settings_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> oauth2_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kOauth2TypeName, "auth"), oauth2_inputs(Describe::No), oauth2_outputs(Describe::No)),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(allow, node_config::first_hop_permission(config));
        VERIDED_TRY(timeout, node_egress::timeout_setting(config.find("timeout_ms"), kExchangeTimeout));
        return std::make_unique<OAuth2Node>(ExchangeSettings{*allow, *timeout});
      });
}

}  // namespace verided::nodes::auth

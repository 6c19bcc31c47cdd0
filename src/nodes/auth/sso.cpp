// SSONode: the first leg of an authorization-code login with PKCE at GitHub, Google or
// Azure AD: the authorization URL with its state and challenge, the verifier to keep, and
// the provider's token and user-info endpoints. No request is made; stateless. The client
// secret is accepted and never read, so it can reach no output.
#include <array>
#include <fmt/format.h>

#include "nodes/auth/auth_nodes.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

std::vector<workflow::ParamDef> sso_inputs(Describe d) {
  return builtin::make_params(
      {{"provider", K::String, true, std::nullopt, "SSO provider: 'github', 'google', 'azure_ad'"},
       {"client_id", K::String, true, std::nullopt, "OAuth2 client ID"},
       {"client_secret", K::String, false, std::nullopt, "OAuth2 client secret"},
       {"redirect_uri", K::String, true, std::nullopt, "Redirect URI for callback"},
       {"scopes", ParamType::array_of(K::String), false, std::nullopt, "Requested scopes (defaults per provider)"},
       {"state", K::String, false, std::nullopt, "State parameter (auto-generated if not provided)"},
       {"tenant", K::String, false, std::nullopt, "Azure AD tenant ID (default: 'common')"}},
      d);
}

std::vector<workflow::ParamDef> sso_outputs(Describe d) {
  return builtin::make_params({{"auth_url", K::String, false, std::nullopt, "Complete authorization URL"},
                               {"state", K::String, false, std::nullopt, "State parameter for callback verification"},
                               {"token_url", K::String, false, std::nullopt, "Token endpoint URL"},
                               {"userinfo_url", K::String, false, std::nullopt, "User info endpoint URL"},
                               {"provider", K::String, false, std::nullopt, "Provider name"},
                               {"code_verifier", K::String, false, std::nullopt, "PKCE code verifier for token exchange"}},
                              d);
}

struct Endpoints {
  std::string auth;
  std::string token;
  std::string userinfo;
  std::vector<std::string> default_scopes;
};

std::optional<Endpoints> endpoints_of(std::string_view provider, std::string_view tenant) {
  if (provider == "github")
    return Endpoints{"https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
                     "https://api.github.com/user", {"read:user", "user:email"}};
  if (provider == "google")
    return Endpoints{"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                     "https://www.googleapis.com/oauth2/v3/userinfo", {"openid", "profile", "email"}};
  if (provider == "azure_ad")
    return Endpoints{fmt::format("https://login.microsoftonline.com/{}/oauth2/v2.0/authorize", tenant),
                     fmt::format("https://login.microsoftonline.com/{}/oauth2/v2.0/token", tenant),
                     "https://graph.microsoft.com/v1.0/me", {"openid", "profile", "email"}};
  return std::nullopt;
}

// The requested scopes, or the provider's defaults when none are given.
Result<std::string, NodeError> scope_text(const ValueMap& in, const std::vector<std::string>& defaults) {
  VERIDED_TRY(scopes, node_config::optional_texts(in, "scopes"));
  return fmt::format("{}", fmt::join(scopes->value_or(defaults), " "));
}

async::Task<NodeResult> build_sso(ValueMap in) {
  static constexpr std::array<std::string_view, 3> kProviders{"github", "google", "azure_ad"};
  VERIDED_CO_TRY(provider_at, node_config::required_word(in, "provider", kProviders));
  std::optional<std::string> provider{std::string(kProviders[*provider_at])};
  auto client_id = opt_str(in, "client_id");
  if (!client_id) co_return std::unexpected(NodeError::missing_input("client_id"));
  auto redirect_uri = opt_str(in, "redirect_uri");
  if (!redirect_uri) co_return std::unexpected(NodeError::missing_input("redirect_uri"));
  VERIDED_CO_TRY(tenant_given, node_config::text_or(in, "tenant", "common"));
  const std::string tenant = std::move(*tenant_given);
  auto endpoints = endpoints_of(*provider, tenant);
  if (!endpoints)
    co_return std::unexpected(NodeError::invalid_input("provider", "'github', 'google', or 'azure_ad'", *provider));
  VERIDED_CO_TRY(given_state, node_config::optional_text(in, "state"));
  std::string state = *given_state ? std::move(**given_state) : random_state();
  VERIDED_CO_TRY(scope, scope_text(in, endpoints->default_scopes));
  std::string verifier = random_urlsafe_token();
  auto url = append_query_pairs(endpoints->auth, {{"response_type", "code"},
                                                  {"client_id", *client_id},
                                                  {"redirect_uri", *redirect_uri},
                                                  {"state", state},
                                                  {"scope", *scope},
                                                  {"code_challenge", pkce_s256_challenge(verifier)},
                                                  {"code_challenge_method", "S256"}});
  if (!url) co_return std::unexpected(NodeError::execution_failed(fmt::format("failed to parse auth URL: {}", url.error())));
  co_return ValueMap{{"auth_url", Value::from_string(std::move(*url))},
                     {"code_verifier", Value::from_string(std::move(verifier))},
                     {"provider", Value::from_string(std::move(*provider))},
                     {"state", Value::from_string(std::move(state))},
                     {"token_url", Value::from_string(std::move(endpoints->token))},
                     {"userinfo_url", Value::from_string(std::move(endpoints->userinfo))}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> sso_factory() {
  // The catalogue lists `provider`, `client_id`, `redirect_uri`; `auth_url`, `state`, `token_url`.
  std::vector<workflow::ParamDef> all_inputs = sso_inputs(Describe::No);
  std::vector<workflow::ParamDef> registered_inputs{all_inputs[0], all_inputs[1], all_inputs[3]};
  std::vector<workflow::ParamDef> registered_outputs = sso_outputs(Describe::No);
  registered_outputs.resize(3);
  return builtin::function_node_factory(catalogue::row("SSONode", "auth"),
                                        {std::move(registered_inputs), std::move(registered_outputs)},
                                        {sso_inputs(Describe::Yes), sso_outputs(Describe::Yes)}, &build_sso);
}

}  // namespace verided::nodes::auth

// SSONode: the first leg of an authorization-code login with PKCE at GitHub, Google or
// Azure AD: the authorization URL with its state and challenge, the verifier to keep, and
// the provider's token and user-info endpoints. No request is made; stateless. The client
// secret is accepted and never read, so it can reach no output.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using workflow::ParamType;
using K = ParamType::Kind;

enum class Provider { GitHub, Google, AzureAd };

const workflow::NodeSettings& sso_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "provider",
       .kind = SettingKind::Word,
       .description = "SSO provider: 'github', 'google', 'azure_ad'",
       .required = true,
       .words = {"github", "google", "azure_ad"}},
      {.key = "client_id", .kind = SettingKind::Text, .description = "OAuth2 client ID", .required = true},
      {.key = "client_secret", .kind = SettingKind::Text, .description = "OAuth2 client secret"},
      {.key = "redirect_uri", .kind = SettingKind::Text, .description = "Redirect URI for callback", .required = true},
      {.key = "scopes", .kind = SettingKind::Texts, .description = "Requested scopes (defaults per provider)"},
      {.key = "state", .kind = SettingKind::Text, .description = "State parameter (auto-generated if not provided)"},
      {.key = "tenant", .kind = SettingKind::Text, .description = "Azure AD tenant ID (default: 'common')",
       .default_value = Value("common")},
  }};
  return declared;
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

Endpoints endpoints_of(Provider provider, std::string_view tenant) {
  switch (provider) {
    case Provider::GitHub:
      return {"https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
              "https://api.github.com/user", {"read:user", "user:email"}};
    case Provider::Google:
      return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
              "https://www.googleapis.com/oauth2/v3/userinfo", {"openid", "profile", "email"}};
    case Provider::AzureAd: break;
  }
  return {fmt::format("https://login.microsoftonline.com/{}/oauth2/v2.0/authorize", tenant),
          fmt::format("https://login.microsoftonline.com/{}/oauth2/v2.0/token", tenant),
          "https://graph.microsoft.com/v1.0/me", {"openid", "profile", "email"}};
}

// The requested scopes, or the provider's defaults when none are given.
std::string scope_text(const settings::Values& now, const std::vector<std::string>& defaults) {
  return fmt::format("{}", fmt::join(now.has("scopes") ? now.texts("scopes") : defaults, " "));
}

async::Task<NodeResult> build_sso(const settings::Values&, settings::Values now, ValueMap) {
  Endpoints endpoints = endpoints_of(static_cast<Provider>(now.word("provider")), now.text("tenant").view());
  std::string state = now.has("state") ? now.text("state").str() : random_state();
  std::string verifier = random_urlsafe_token();
  auto url = append_query_pairs(endpoints.auth, {{"response_type", "code"},
                                                 {"client_id", now.text("client_id").str()},
                                                 {"redirect_uri", now.text("redirect_uri").str()},
                                                 {"state", state},
                                                 {"scope", scope_text(now, endpoints.default_scopes)},
                                                 {"code_challenge", pkce_s256_challenge(verifier)},
                                                 {"code_challenge_method", "S256"}});
  if (!url) co_return std::unexpected(NodeError::execution_failed(fmt::format("failed to parse auth URL: {}", url.error())));
  co_return ValueMap{{"auth_url", Value::from_string(std::move(*url))},
                     {"code_verifier", Value::from_string(std::move(verifier))},
                     {"provider", now.value("provider")},
                     {"state", Value::from_string(std::move(state))},
                     {"token_url", Value::from_string(std::move(endpoints.token))},
                     {"userinfo_url", Value::from_string(std::move(endpoints.userinfo))}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> sso_factory() {
  // The catalogue lists `auth_url`, `state`, `token_url`.
  std::vector<workflow::ParamDef> registered_outputs = sso_outputs(Describe::No);
  registered_outputs.resize(3);
  return builtin::declared_function_factory(catalogue::row("SSONode", "auth"), sso_settings(),
                                            std::move(registered_outputs), &sso_outputs, &build_sso);
}

}  // namespace verided::nodes::auth

/*
 * Judges Azure identifiers and whole Azure configurations, and builds the chat address from a
 * configuration. The two identifier checks share one refusal helper, which replaces the refused
 * text with its fingerprint before it enters the error. validate is a chain of early returns, so
 * the first failure decides the error, and the owned configuration is built only after the last
 * test passes. chat_url joins the stored texts as they stand, so it relies on validate having
 * accepted them.
 */
#include "pellix/llm/deployment/azure.hpp"

#include <array>

#include "core/utf8.hpp"
#include "netguard/url_guard.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/internal/identifier_patterns.hpp"
#include "pellix/llm/model_id.hpp"

namespace verided::pellix::llm::azure {

namespace {

constexpr std::string_view kStrategy = "azure_openai";

unexpected<CredentialError> refuse(std::string_view value) {
  return unexpected(CredentialError::rejected(std::string(kStrategy), value_fingerprint(value)));
}

}  // namespace

Result<void, CredentialError> check_resource(std::string_view name) {
  if (!patterns::azure_resource(name) || name.ends_with('-')) return refuse(name);
  return {};
}

Result<void, CredentialError> check_deployment_id(std::string_view id) {
  // Dots are legal characters in an id, so the character rule alone would let ".." through, and as
  // a path segment that means the parent directory.
  if (!patterns::azure_deployment_id(id) || patterns::has_dot_dot_segment(id)) return refuse(id);
  return {};
}

}  // namespace verided::pellix::llm::azure

namespace verided::pellix::llm {

namespace {

using Kind = AzureConfigError::Kind;

unexpected<AzureConfigError> refuse_config(Kind kind, std::string detail = {}) {
  return unexpected(AzureConfigError{kind, std::move(detail)});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// NNNN-NN-NN; month and day are not range-checked.
bool is_api_version(std::string_view v) {
  // The length test comes first and short-circuits, so the fixed positions read here and below
  // exist. "2024-10-21" passes; "2024-10-21-preview" has 18 characters and is refused.
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(v[i])) return false;
  }
  return true;
}

bool blocked_by_ssrf_policy(std::string_view endpoint) {
  const std::string lower = core::utf8::lower_case(endpoint);
  if (lower.find("169.254.") != std::string::npos) return true;
  for (std::string_view marker : netguard::url_guard::kMetadataMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Result<AzureOpenAiConfig, AzureConfigError> AzureOpenAiConfig::validate(std::optional<std::string_view> endpoint,
                                                                        std::optional<std::string_view> deployment,
                                                                        std::optional<std::string_view> api_version,
                                                                        std::optional<std::string_view> api_key) {
  if (!endpoint) return refuse_config(Kind::EndpointRequired);
  if (!deployment) return refuse_config(Kind::DeploymentRequired);
  if (!api_version) return refuse_config(Kind::ApiVersionRequired);
  if (!api_key) return refuse_config(Kind::ApiKeyRequired);
  // Byte-exact, so that the key is never sent in the clear, whatever the spelling.
  if (!endpoint->starts_with("https://")) return refuse_config(Kind::InvalidEndpoint, "endpoint must use HTTPS");
  if (!is_api_version(*api_version)) {
    return refuse_config(Kind::InvalidApiVersion, "api_version must be YYYY-MM-DD format");
  }
  // An empty deployment gets the same kind as an absent one, but only once the scheme and the
  // version have passed.
  if (deployment->empty()) return refuse_config(Kind::DeploymentRequired);
  if (auto checked = validate_model_id(*deployment); !checked) {
    return refuse_config(Kind::InvalidDeploymentId, checked.error().to_string());
  }
  if (api_key->empty()) return refuse_config(Kind::ApiKeyRequired);
  if (blocked_by_ssrf_policy(*endpoint)) return refuse_config(Kind::InvalidEndpoint, "endpoint blocked by SSRF policy");
  return AzureOpenAiConfig{std::string(*endpoint), std::string(*deployment), std::string(*api_version),
                           core::SecretText(*api_key)};
}

std::string AzureOpenAiConfig::chat_url() const {
  std::string_view base = endpoint;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/openai/deployments/" + deployment + "/chat/completions?api-version=" + api_version;
}

}  // namespace verided::pellix::llm

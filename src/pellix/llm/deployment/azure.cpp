#include "pellix/llm/deployment/azure.hpp"

#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/internal/identifier_patterns.hpp"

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
  if (!patterns::azure_deployment_id(id) || patterns::has_dot_dot_segment(id)) return refuse(id);
  return {};
}

}  // namespace verided::pellix::llm::azure

/*
 * Renders the credential, endpoint, preset and deployment errors as text by a switch over their
 * kind. The outer types hold an inner error in a variant and hand the work down: a deployment
 * error asks its preset error, which asks its credential or endpoint error. Texts are built on
 * request from the stored strings, so what may be shown is settled when an error is created, as
 * for the credential type below.
 */
#include "pellix/llm/credential_error.hpp"

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {

namespace {

// Accepts 1 to 64 characters of a-z and underscore: "service_account" passes, while "Service",
// "type2" and a 65-letter name do not.
bool is_canonical_type(std::string_view type) {
  if (type.empty() || type.size() > 64) return false;
  for (char c : type) {
    if (!(c >= 'a' && c <= 'z') && c != '_') return false;
  }
  return true;
}

}  // namespace

CredentialError CredentialError::unsupported_credential_type(std::string_view type, std::string strategy) {
  // Text that fails the test is replaced by its fingerprint before it is stored, so neither
  // detail() nor to_string() can give out the raw value.
  std::string shown =
      is_canonical_type(type) ? std::string(type) : fmt::format("<non-canonical:{}>", value_fingerprint(type));
  return {Kind::UnsupportedCredentialType, std::move(strategy), std::move(shown)};
}

std::string CredentialError::to_string() const {
  switch (kind_) {
    case Kind::NotConfigured: return fmt::format("auth strategy '{}' has no credential configured", subject_);
    case Kind::Rejected:
      return fmt::format("auth strategy '{}' rejected by upstream (fingerprint: {})", subject_, detail_);
    case Kind::Expired: return "auth credential expired; refresh required";
    case Kind::RegionNotAllowed: return fmt::format("region not in allowlist: {}", subject_);
    case Kind::InvalidRegionFormat: return fmt::format("invalid AWS region format: {}", subject_);
    case Kind::RegionRequired: return fmt::format("auth strategy '{}' requires a region; set AWS_REGION", subject_);
    case Kind::UnsupportedCredentialType:
      // The type sits in detail_ and the strategy in subject_, so the arguments run in the
      // opposite order to the other two-part messages.
      return fmt::format("unsupported GCP credential type '{}' for strategy '{}'", detail_, subject_);
    case Kind::UnsupportedConfiguration:
      return fmt::format("auth strategy '{}' unsupported configuration: {}", subject_, detail_);
    case Kind::InvalidApiKey:
      return fmt::format("auth strategy '{}' api_key contains a control character or non-ASCII byte (len={})",
                         subject_, length_);
  }
  // Reached only by a value outside the enum; leaving out a default case lets compilers warn of a
  // kind that has no message.
  return {};
}

std::string_view to_string(EndpointError rejection) {
  switch (rejection) {
    case EndpointError::SchemeNotAllowed: return "endpoint scheme must be http or https";
    case EndpointError::PrivateNetwork: return "endpoint targets a private network address";
    case EndpointError::Loopback: return "endpoint targets a loopback address";
    case EndpointError::LinkLocal: return "endpoint targets a link-local address";
    case EndpointError::CloudMetadata: return "endpoint targets a cloud metadata service";
    case EndpointError::InvalidUrl: return "endpoint URL is not a valid URL";
    case EndpointError::NotThisMachine:
      return "local model server endpoint must be on this machine (localhost, 127.0.0.1 or ::1)";
  }
  return {};
}

std::string PresetError::to_string() const {
  if (const auto* credential = std::get_if<CredentialError>(&cause)) return credential->to_string();
  // The qualifier is needed because the member to_string hides the namespace function of that
  // name.
  return std::string(llm::to_string(std::get<EndpointError>(cause)));
}

std::string DeploymentEnvError::to_string() const {
  switch (kind_) {
    case Kind::UnsupportedScheme:
      if (!second_.empty()) {
        return fmt::format("unsupported deployment scheme: {}; the known selectors are {}", first_, second_);
      }
      return fmt::format("unsupported deployment scheme: {}", first_);
    case Kind::ProviderNotSelectable:
      return fmt::format(
          "provider '{}' is not selectable via VERIDED_LLM_PROVIDER; construct it via "
          "LlmClient.from_deployment(...)",
          first_);
    case Kind::GrammarViolation:
      return fmt::format("deployment URI grammar violation for scheme '{}': {}", first_, second_);
    case Kind::InvalidPresetName:
      // The doubled braces are fmt escapes and print as {0,31}.
      return fmt::format("preset name failed regex ^[a-z][a-z0-9_]{{0,31}}$ (fingerprint {})", first_);
    case Kind::InvalidApiKeyEnv:
      return fmt::format("api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint {})", first_);
    case Kind::MissingEnvVar: return fmt::format("required environment variable '{}' is not set or empty", first_);
    case Kind::ApiKeyEnvUnset:
      return fmt::format("api_key_env target env var is not set or empty (fingerprint {})", first_);
    case Kind::HostRejected: return fmt::format("openai_compatible host rejected by url_safety: {}", first_);
    // The kinds that read cause_ must come from their own factories: of() leaves the variant at
    // monostate, and std::get would then throw.
    case Kind::Credential: return std::get<CredentialError>(cause_).to_string();
    case Kind::Endpoint: return std::string(llm::to_string(std::get<EndpointError>(cause_)));
    case Kind::BaseUrlRejected:
      return fmt::format("{} failed the SSRF guard: {}; nothing is sent to the canonical endpoint instead (unset "
                         "the variable to use it)",
                         first_, llm::to_string(std::get<EndpointError>(cause_)));
    case Kind::Bedrock:
    case Kind::Vertex:
    case Kind::Azure: return std::get<PresetError>(cause_).to_string();
  }
  return {};
}

}  // namespace verided::pellix::llm

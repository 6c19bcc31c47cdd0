// The errors of the credential strategies, of the endpoint checks and of building a
// deployment or a client from the environment. None of them carries a key, a token or a
// refused value: strategies are named by their kind text, values by length or fingerprint.
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace verided::pellix::llm {

class CredentialError {
 public:
  enum class Kind : std::uint8_t {
    NotConfigured,              // strategy
    Rejected,                   // strategy, fingerprint or fixed code or short detail word
    Expired,
    RegionNotAllowed,           // the region as given
    InvalidRegionFormat,        // the region as given
    RegionRequired,             // strategy
    UnsupportedCredentialType,  // the type as shown, strategy
    UnsupportedConfiguration,   // strategy, detail
    InvalidApiKey,              // strategy, the key's length in bytes
  };

  static CredentialError not_configured(std::string strategy) { return {Kind::NotConfigured, std::move(strategy)}; }
  static CredentialError rejected(std::string strategy, std::string fingerprint) {
    return {Kind::Rejected, std::move(strategy), std::move(fingerprint)};
  }
  static CredentialError expired() { return {Kind::Expired, {}}; }
  static CredentialError region_not_allowed(std::string region) { return {Kind::RegionNotAllowed, std::move(region)}; }
  static CredentialError invalid_region_format(std::string region) {
    return {Kind::InvalidRegionFormat, std::move(region)};
  }
  static CredentialError region_required(std::string strategy) { return {Kind::RegionRequired, std::move(strategy)}; }
  // The type is shown as given only when it is 1 to 64 lower-case ASCII letters or
  // underscores, otherwise as "<non-canonical:FINGERPRINT>": a file's type member is not
  // trusted to be printable.
  static CredentialError unsupported_credential_type(std::string_view type, std::string strategy);
  static CredentialError unsupported_configuration(std::string strategy, std::string detail) {
    return {Kind::UnsupportedConfiguration, std::move(strategy), std::move(detail)};
  }
  static CredentialError invalid_api_key(std::string strategy, std::size_t key_length) {
    CredentialError e{Kind::InvalidApiKey, std::move(strategy)};
    e.length_ = key_length;
    return e;
  }

  Kind kind() const { return kind_; }
  // The strategy's kind text, or the region for the region variants.
  const std::string& subject() const { return subject_; }
  // The fingerprint, detail or shown type.
  const std::string& detail() const { return detail_; }
  std::size_t key_length() const { return length_; }

  std::string to_string() const;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;

 private:
  CredentialError(Kind kind, std::string subject, std::string detail = {})
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
  std::size_t length_ = 0;
};

// Why an endpoint check refused a URL; each kind has one fixed message.
enum class EndpointError : std::uint8_t {
  SchemeNotAllowed = 0,
  PrivateNetwork = 1,
  Loopback = 2,
  LinkLocal = 3,
  CloudMetadata = 4,
  InvalidUrl = 5,
  // A local model server's endpoint whose host is not this machine.
  NotThisMachine = 6,
};
// The name the deployment code first knew it by.
using EndpointRejection = EndpointError;
std::string_view to_string(EndpointError rejection);

// The error of the cloud deployment constructors; its text is the inner one's.
struct PresetError {
  std::variant<CredentialError, EndpointError> cause;
  std::string to_string() const;
  friend bool operator==(const PresetError&, const PresetError&) = default;
};
// The Bedrock presets' name for it.
using BedrockPresetError = PresetError;

// The error of reading a deployment from the environment (a deployment URI or a provider
// selector) and of building a client from it. Refused values are named by their
// fingerprint; no variant carries a credential.
class DeploymentEnvError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedScheme,      // the scheme (or selector name); for a selector, the known ones
    ProviderNotSelectable,  // the selector name
    GrammarViolation,       // the scheme, the violation
    InvalidPresetName,      // fingerprint
    InvalidApiKeyEnv,       // fingerprint
    MissingEnvVar,          // the variable's name
    ApiKeyEnvUnset,         // fingerprint of the variable's name
    HostRejected,           // the endpoint check's reason
    Credential,
    Bedrock,
    Vertex,
    Azure,
    Endpoint,
    BaseUrlRejected,  // the variable's name, with the guard's refusal
  };

  static DeploymentEnvError of(Kind kind, std::string first, std::string second = {}) {
    return DeploymentEnvError(kind, std::move(first), std::move(second));
  }
  static DeploymentEnvError credential(CredentialError e) { return DeploymentEnvError(Kind::Credential, std::move(e)); }
  static DeploymentEnvError endpoint(EndpointError e) { return DeploymentEnvError(Kind::Endpoint, e); }
  // A PREFIX_BASE_URL the endpoint guard refused: the variable is named, its value never.
  static DeploymentEnvError base_url_rejected(std::string variable, EndpointError e) {
    DeploymentEnvError error(Kind::BaseUrlRejected, e);
    error.first_ = std::move(variable);
    return error;
  }
  static DeploymentEnvError bedrock(PresetError e) { return DeploymentEnvError(Kind::Bedrock, std::move(e)); }
  static DeploymentEnvError vertex(PresetError e) { return DeploymentEnvError(Kind::Vertex, std::move(e)); }
  static DeploymentEnvError azure(PresetError e) { return DeploymentEnvError(Kind::Azure, std::move(e)); }

  Kind kind() const { return kind_; }
  // The scheme, name, fingerprint, variable or reason; the GrammarViolation message.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  const CredentialError* credential_error() const { return std::get_if<CredentialError>(&cause_); }
  const PresetError* preset_error() const { return std::get_if<PresetError>(&cause_); }
  std::string to_string() const;
  friend bool operator==(const DeploymentEnvError&, const DeploymentEnvError&) = default;

 private:
  using Cause = std::variant<std::monostate, CredentialError, EndpointError, PresetError>;
  DeploymentEnvError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  DeploymentEnvError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  Cause cause_;
};
// The client's name for it.
using FromEnvError = DeploymentEnvError;

}  // namespace verided::pellix::llm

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

// The error of building a deployment or a client from the environment. Refused values are
// named by their fingerprint.
class FromEnvError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedScheme,      // the scheme
    ProviderNotSelectable,  // the provider name
    UriGrammar,             // the scheme, the violation
    PresetName,             // fingerprint
    KeyVariableName,        // fingerprint
    RequiredVariable,       // the variable's name
    KeyVariableEmpty,       // fingerprint
    HostRefused,            // the guard's reason
    Credential,
    Endpoint,
    Preset,
  };

  static FromEnvError of(Kind kind, std::string first, std::string second = {}) {
    return FromEnvError(kind, std::move(first), std::move(second));
  }
  static FromEnvError credential(CredentialError e) { return FromEnvError(Kind::Credential, std::move(e)); }
  static FromEnvError endpoint(EndpointError e) { return FromEnvError(Kind::Endpoint, e); }
  static FromEnvError preset(PresetError e) { return FromEnvError(Kind::Preset, std::move(e)); }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  friend bool operator==(const FromEnvError&, const FromEnvError&) = default;

 private:
  using Cause = std::variant<std::monostate, CredentialError, EndpointError, PresetError>;
  FromEnvError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  FromEnvError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  Cause cause_;
};

}  // namespace verided::pellix::llm

// The agent card and the records only a card holds: interfaces, provider, capabilities,
// skills, extensions, signatures, security schemes with their OAuth flows, and security
// requirements. Each is read from JSON text or a parsed value (object or positional form,
// the record reader's texts) and written as a JSON value whose keys are sorted at every
// level; absent optionals are left out, never written as null.
//
// Signatures are carried as given: nothing here makes or verifies them, and a card that
// holds them is not thereby trusted. Plain values, safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::a2a {

// Scheme name to the scopes asked for under it.
using SecurityRequirement = std::map<std::string, std::vector<std::string>>;
using ScopeMap = std::map<std::string, std::string>;

// location and name are free text: reading does not limit them to known values.
struct ApiKeySecurityScheme {
  // The same constant is looked up when reading and written when serializing, so changing it
  // changes the wire format in both directions.
  static constexpr std::string_view kKey = "apiKeySecurityScheme";
  std::string location;
  std::string name;
  std::optional<std::string> description;
  // The return type is deduced, so this can be called only after its definition near the end of
  // the header. The definitions stand below the FieldReader specialisations because a
  // specialisation must be declared before anything causes the general template to be instantiated
  // for that type. The other json_record members follow the same pattern.
  static constexpr auto json_record();
  friend bool operator==(const ApiKeySecurityScheme&, const ApiKeySecurityScheme&) = default;
};
// scheme is the one required member and is kept exactly as given, with no case folding.
struct HttpAuthSecurityScheme {
  static constexpr std::string_view kKey = "httpAuthSecurityScheme";
  std::string scheme;
  std::optional<std::string> description;
  std::optional<std::string> bearer_format;
  static constexpr auto json_record();
  friend bool operator==(const HttpAuthSecurityScheme&, const HttpAuthSecurityScheme&) = default;
};

// The one flow here with both an authorization and a token URL.
struct AuthorizationCodeOAuthFlow {
  static constexpr std::string_view kKey = "authorizationCode";
  std::string authorization_url;
  std::string token_url;
  // Maps a scope name to its description. The key is required in JSON, so a flow without scopes
  // has to say {}.
  ScopeMap scopes;
  std::optional<std::string> refresh_url;
  // Three states: unset, false and true. Unset is left out on writing, so a reader of the card can
  // tell "not stated" from "not required".
  std::optional<bool> pkce_required;
  static constexpr auto json_record();
  friend bool operator==(const AuthorizationCodeOAuthFlow&, const AuthorizationCodeOAuthFlow&) = default;
};
struct ClientCredentialsOAuthFlow {
  static constexpr std::string_view kKey = "clientCredentials";
  std::string token_url;
  ScopeMap scopes;
  std::optional<std::string> refresh_url;
  static constexpr auto json_record();
  friend bool operator==(const ClientCredentialsOAuthFlow&, const ClientCredentialsOAuthFlow&) = default;
};
struct DeviceCodeOAuthFlow {
  static constexpr std::string_view kKey = "deviceCode";
  std::string device_authorization_url;
  std::string token_url;
  ScopeMap scopes;
  std::optional<std::string> refresh_url;
  static constexpr auto json_record();
  friend bool operator==(const DeviceCodeOAuthFlow&, const DeviceCodeOAuthFlow&) = default;
};
// Has no token URL, unlike the other flows, so its record does not ask for one.
struct ImplicitOAuthFlow {
  static constexpr std::string_view kKey = "implicit";
  std::string authorization_url;
  ScopeMap scopes;
  std::optional<std::string> refresh_url;
  static constexpr auto json_record();
  friend bool operator==(const ImplicitOAuthFlow&, const ImplicitOAuthFlow&) = default;
};
struct PasswordOAuthFlow {
  static constexpr std::string_view kKey = "password";
  std::string token_url;
  ScopeMap scopes;
  std::optional<std::string> refresh_url;
  static constexpr auto json_record();
  friend bool operator==(const PasswordOAuthFlow&, const PasswordOAuthFlow&) = default;
};

// Despite the plural name this holds exactly one flow. A default-constructed value holds an
// AuthorizationCodeOAuthFlow with empty strings, the first alternative, so a fresh object does not
// mean "no flow".
struct OAuthFlows {
  std::variant<AuthorizationCodeOAuthFlow, ClientCredentialsOAuthFlow, DeviceCodeOAuthFlow, ImplicitOAuthFlow,
               PasswordOAuthFlow>
      flow;
  // Expects the flow under its kKey, as in {"clientCredentials": {...}}, and returns the error as
  // text. If several known keys are present, one is chosen by a fixed order.
  static Result<OAuthFlows, std::string> deserialize(const core::json::Json& value);
  core::json::Json serialize() const;
  friend bool operator==(const OAuthFlows&, const OAuthFlows&) = default;
};

// flows is a required key and must hold a recognised flow, so a scheme that gives just a metadata
// URL does not read.
struct OAuth2SecurityScheme {
  static constexpr std::string_view kKey = "oauth2SecurityScheme";
  OAuthFlows flows;
  std::optional<std::string> description;
  std::optional<std::string> oauth2_metadata_url;
  static constexpr auto json_record();
  friend bool operator==(const OAuth2SecurityScheme&, const OAuth2SecurityScheme&) = default;
};
struct OpenIdConnectSecurityScheme {
  static constexpr std::string_view kKey = "openIdConnectSecurityScheme";
  std::string open_id_connect_url;
  std::optional<std::string> description;
  static constexpr auto json_record();
  friend bool operator==(const OpenIdConnectSecurityScheme&, const OpenIdConnectSecurityScheme&) = default;
};
// Has no required members: the kKey that wraps it is all that identifies the scheme.
struct MutualTlsSecurityScheme {
  static constexpr std::string_view kKey = "mtlsSecurityScheme";
  std::optional<std::string> description;
  static constexpr auto json_record();
  friend bool operator==(const MutualTlsSecurityScheme&, const MutualTlsSecurityScheme&) = default;
};

// A tagged union: the JSON object's key picks the alternative. Default construction gives an empty
// ApiKeySecurityScheme, which the readers then overwrite. A new alternative must be added to this
// variant, to the list in deserialize and to the scheme_json overloads.
struct SecurityScheme {
  std::variant<ApiKeySecurityScheme, HttpAuthSecurityScheme, OAuth2SecurityScheme, OpenIdConnectSecurityScheme,
               MutualTlsSecurityScheme>
      scheme;
  static Result<SecurityScheme, std::string> deserialize(const core::json::Json& value);
  core::json::Json serialize() const;
  friend bool operator==(const SecurityScheme&, const SecurityScheme&) = default;
};
using SecuritySchemeMap = std::map<std::string, SecurityScheme>;

// The plain shape {"scheme": ["scope", ...]} or the wrapped {"schemes": {...}}.
Result<SecurityRequirement, std::string> security_requirement_from_value(const core::json::Json& value);
// The result is an array with one object for each requirement, in list order. An empty requirement
// stays in place as {} and is not dropped.
core::json::Json security_requirements_json(const std::vector<SecurityRequirement>& list);
core::json::Json security_schemes_json(const SecuritySchemeMap& schemes);

// params is carried as a raw JSON object, so extension-specific content passes through without
// this code knowing its fields.
struct AgentExtension {
  std::string uri;
  std::optional<std::string> description;
  std::optional<bool> required;
  std::optional<core::json::JsonObject> params;
  static constexpr auto json_record();
  core::json::Json serialize() const;
  friend bool operator==(const AgentExtension&, const AgentExtension&) = default;
};

// The texts are neither decoded nor checked for form when read or written.
struct AgentCardSignature {
  // Written as "protected" in JSON. The member needs another name because that word is a C++
  // keyword.
  std::string protected_header;
  std::string signature;
  std::optional<core::json::JsonObject> header;
  static constexpr auto json_record();
  core::json::Json serialize() const;
  friend bool operator==(const AgentCardSignature&, const AgentCardSignature&) = default;
};

// The first four members are required keys. tags may be an empty list, but the key itself has to
// be present.
struct AgentSkill {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  // For this and the other optional lists, unset and empty are different values: unset writes no
  // key, empty writes [], and operator== tells them apart.
  std::optional<std::vector<std::string>> examples;
  std::optional<std::vector<std::string>> input_modes;
  std::optional<std::vector<std::string>> output_modes;
  // Elements are read through FieldReader<SecurityRequirement>, so each may use either the plain
  // or the wrapped shape independently of its neighbours.
  std::optional<std::vector<SecurityRequirement>> security_requirements;
  static constexpr auto json_record();
  static Result<AgentSkill, std::string> deserialize(const core::json::Json& value);
  static Result<AgentSkill, std::string> deserialize_text(std::string_view text);
  core::json::Json serialize() const;
  friend bool operator==(const AgentSkill&, const AgentSkill&) = default;
};

// Has no json_record: its FieldReader specialisation reads it through a private wire struct so
// that the URL can be rewritten.
struct AgentInterface {
  std::string url;
  std::string protocol_binding;
  std::string protocol_version;
  std::optional<std::string> tenant;
  // A gRPC interface drops one leading "http://"; every other URL stays as given.
  static std::string normalize_url(std::string_view url, std::string_view binding);
  core::json::Json serialize() const;
  friend bool operator==(const AgentInterface&, const AgentInterface&) = default;
};

// Has no serialize of its own; AgentCard::serialize writes the two keys inline, so a new member
// must be added there as well.
struct AgentProvider {
  std::string organization;
  std::string url;
  static constexpr auto json_record();
  friend bool operator==(const AgentProvider&, const AgentProvider&) = default;
};

// Each member is optional, so a default value means that nothing was stated, which differs from a
// capability set to false.
struct AgentCapabilities {
  std::optional<bool> streaming;
  std::optional<bool> push_notifications;
  std::optional<std::vector<AgentExtension>> extensions;
  std::optional<bool> extended_agent_card;
  static constexpr auto json_record();
  core::json::Json serialize() const;
  friend bool operator==(const AgentCapabilities&, const AgentCapabilities&) = default;
};

// The root record. Required members are plain types and the optional ones are std::optional,
// except skills, which is a plain vector although its key may be missing.
struct AgentCard {
  std::string name;
  std::string description;
  std::string version;
  std::vector<AgentInterface> supported_interfaces;
  AgentCapabilities capabilities;
  std::vector<std::string> default_input_modes;
  std::vector<std::string> default_output_modes;
  // An absent list and an empty one are not told apart after reading: both end as an empty vector,
  // and it is written back as [].
  std::vector<AgentSkill> skills;
  std::optional<AgentProvider> provider;
  std::optional<std::string> documentation_url;
  std::optional<std::string> icon_url;
  std::optional<SecuritySchemeMap> security_schemes;
  std::optional<std::vector<SecurityRequirement>> security_requirements;
  std::optional<std::vector<AgentCardSignature>> signatures;

  static constexpr auto json_record();
  static Result<AgentCard, std::string> deserialize(const core::json::Json& value);
  static Result<AgentCard, std::string> deserialize_text(std::string_view text);
  core::json::Json serialize() const;
  friend bool operator==(const AgentCard&, const AgentCard&) = default;
};

namespace record_fields {
// Declared in the header because AgentCard::json_record below takes its address.
bool read_skill_list(core::json::Reader& r, std::vector<AgentSkill>& out);
}  // namespace record_fields

}  // namespace verided::a2a

namespace verided::core::json {
// SecurityRequirement is an alias, so this applies to any std::map<std::string,
// std::vector<std::string>> the record reader meets, not just to members declared under that name.
// A record with such a map for another purpose would get the requirement rules too.
template <>
struct FieldReader<a2a::SecurityRequirement> {
  static bool read(Reader& r, a2a::SecurityRequirement& out);
};
// Needed because OAuthFlows is a tagged union with no record table to read it by.
template <>
struct FieldReader<a2a::OAuthFlows> {
  static bool read(Reader& r, a2a::OAuthFlows& out);
};
// Also keyed on an alias: it takes over for this exact map type, while ScopeMap, with plain string
// values, is unaffected.
template <>
struct FieldReader<a2a::SecuritySchemeMap> {
  static bool read(Reader& r, a2a::SecuritySchemeMap& out);
};
// Lets the generic list reading used for supportedInterfaces pick up the URL rewriting for each
// element.
template <>
struct FieldReader<a2a::AgentInterface> {
  static bool read(Reader& r, a2a::AgentInterface& out);
};
}  // namespace verided::core::json

namespace verided::a2a {

// Table for reading: it ties each JSON key to a member and says whether the key must be present.
// Writing does not consult it, so a new member needs a line here and another in the matching
// writer in card.cpp.
constexpr auto ApiKeySecurityScheme::json_record() {
  namespace j = core::json;
  using S = ApiKeySecurityScheme;
  return j::record<S>("ApiKeySecurityScheme", j::required("location", &S::location), j::required("name", &S::name),
                      j::optional("description", &S::description));
}
constexpr auto HttpAuthSecurityScheme::json_record() {
  namespace j = core::json;
  using S = HttpAuthSecurityScheme;
  return j::record<S>("HttpAuthSecurityScheme", j::required("scheme", &S::scheme),
                      j::optional("description", &S::description), j::optional("bearerFormat", &S::bearer_format));
}
constexpr auto AuthorizationCodeOAuthFlow::json_record() {
  namespace j = core::json;
  using S = AuthorizationCodeOAuthFlow;
  // The keys are camelCase on the wire and the members snake_case; nothing derives one from the
  // other, so each pair is spelled out.
  return j::record<S>("AuthorizationCodeOAuthFlow", j::required("authorizationUrl", &S::authorization_url),
                      j::required("tokenUrl", &S::token_url), j::required("scopes", &S::scopes),
                      j::optional("refreshUrl", &S::refresh_url), j::optional("pkceRequired", &S::pkce_required));
}
constexpr auto ClientCredentialsOAuthFlow::json_record() {
  namespace j = core::json;
  using S = ClientCredentialsOAuthFlow;
  return j::record<S>("ClientCredentialsOAuthFlow", j::required("tokenUrl", &S::token_url),
                      j::required("scopes", &S::scopes), j::optional("refreshUrl", &S::refresh_url));
}
constexpr auto DeviceCodeOAuthFlow::json_record() {
  namespace j = core::json;
  using S = DeviceCodeOAuthFlow;
  return j::record<S>("DeviceCodeOAuthFlow", j::required("deviceAuthorizationUrl", &S::device_authorization_url),
                      j::required("tokenUrl", &S::token_url), j::required("scopes", &S::scopes),
                      j::optional("refreshUrl", &S::refresh_url));
}
constexpr auto ImplicitOAuthFlow::json_record() {
  namespace j = core::json;
  using S = ImplicitOAuthFlow;
  return j::record<S>("ImplicitOAuthFlow", j::required("authorizationUrl", &S::authorization_url),
                      j::required("scopes", &S::scopes), j::optional("refreshUrl", &S::refresh_url));
}
constexpr auto PasswordOAuthFlow::json_record() {
  namespace j = core::json;
  using S = PasswordOAuthFlow;
  return j::record<S>("PasswordOAuthFlow", j::required("tokenUrl", &S::token_url), j::required("scopes", &S::scopes),
                      j::optional("refreshUrl", &S::refresh_url));
}
constexpr auto OAuth2SecurityScheme::json_record() {
  namespace j = core::json;
  using S = OAuth2SecurityScheme;
  // flows has a class type that is not a record, and it is read by the OAuthFlows specialisation
  // above.
  return j::record<S>("OAuth2SecurityScheme", j::required("flows", &S::flows),
                      j::optional("description", &S::description),
                      j::optional("oauth2MetadataUrl", &S::oauth2_metadata_url));
}
constexpr auto OpenIdConnectSecurityScheme::json_record() {
  namespace j = core::json;
  using S = OpenIdConnectSecurityScheme;
  return j::record<S>("OpenIdConnectSecurityScheme", j::required("openIdConnectUrl", &S::open_id_connect_url),
                      j::optional("description", &S::description));
}
constexpr auto MutualTlsSecurityScheme::json_record() {
  namespace j = core::json;
  using S = MutualTlsSecurityScheme;
  // With no required key, {} is a complete value for this scheme.
  return j::record<S>("MutualTlsSecurityScheme", j::optional("description", &S::description));
}
constexpr auto AgentExtension::json_record() {
  namespace j = core::json;
  using S = AgentExtension;
  return j::record<S>("AgentExtension", j::required("uri", &S::uri), j::optional("description", &S::description),
                      j::optional("required", &S::required), j::optional("params", &S::params));
}
constexpr auto AgentCardSignature::json_record() {
  namespace j = core::json;
  using S = AgentCardSignature;
  // A signature entry needs both "protected" and "signature"; header may be left out.
  return j::record<S>("AgentCardSignature", j::required("protected", &S::protected_header),
                      j::required("signature", &S::signature), j::optional("header", &S::header));
}
constexpr auto AgentSkill::json_record() {
  namespace j = core::json;
  using S = AgentSkill;
  return j::record<S>("AgentSkill", j::required("id", &S::id), j::required("name", &S::name),
                      j::required("description", &S::description), j::required("tags", &S::tags),
                      j::optional("examples", &S::examples), j::optional("inputModes", &S::input_modes),
                      j::optional("outputModes", &S::output_modes),
                      j::optional("securityRequirements", &S::security_requirements));
}
constexpr auto AgentProvider::json_record() {
  namespace j = core::json;
  using S = AgentProvider;
  return j::record<S>("AgentProvider", j::required("organization", &S::organization), j::required("url", &S::url));
}
constexpr auto AgentCapabilities::json_record() {
  namespace j = core::json;
  using S = AgentCapabilities;
  // With nothing required here, {} is accepted. The card still requires the "capabilities" key
  // itself, so an agent with nothing to state writes an empty object.
  return j::record<S>("AgentCapabilities", j::optional("streaming", &S::streaming),
                      j::optional("pushNotifications", &S::push_notifications),
                      j::optional("extensions", &S::extensions),
                      j::optional("extendedAgentCard", &S::extended_agent_card));
}
constexpr auto AgentCard::json_record() {
  namespace j = core::json;
  using S = AgentCard;
  // The skills entry pairs an optional key with a custom reader because the member is a plain
  // vector, with no unset state for the usual optional reading to use. The element types need no
  // mention: interfaces, schemes and requirements are routed to their FieldReader specialisations
  // by member type.
  return j::record<S>(
      "AgentCard", j::required("name", &S::name), j::required("description", &S::description),
      j::required("version", &S::version), j::required("supportedInterfaces", &S::supported_interfaces),
      j::required("capabilities", &S::capabilities), j::required("defaultInputModes", &S::default_input_modes),
      j::required("defaultOutputModes", &S::default_output_modes),
      j::with_reader(j::optional("skills", &S::skills), &record_fields::read_skill_list),
      j::optional("provider", &S::provider), j::optional("documentationUrl", &S::documentation_url),
      j::optional("iconUrl", &S::icon_url), j::optional("securitySchemes", &S::security_schemes),
      j::optional("securityRequirements", &S::security_requirements), j::optional("signatures", &S::signatures));
}

}  // namespace verided::a2a

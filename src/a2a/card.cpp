/*
 * Turns agent cards and their parts from JSON into structs and back. Reading is driven by the
 * json_record tables; shapes a table cannot describe (tagged unions, the two requirement shapes,
 * interfaces with a rewritten URL) go through the FieldReader specialisations at the end, which
 * take in a complete value and then convert it. Conversion errors travel as plain text and are put
 * into the reader with fail_here, so a nested failure reaches the outermost caller. Writing uses
 * no tables: the serialize methods build objects by hand from small overloaded helpers, so the key
 * names here and in the tables must agree.
 */
#include "a2a/card.hpp"

#include <array>

#include "a2a/message.hpp"
#include "core/json/writer.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;
using core::json::Reader;

// The wire form of an interface; its URL is normalised on the way in and out.
struct AgentInterfaceSerde {
  std::string url;
  std::string protocol_binding;
  std::string protocol_version;
  std::optional<std::string> tenant;
  static constexpr auto json_record() {
    namespace j = core::json;
    using S = AgentInterfaceSerde;
    // AgentInterface has no record table itself. Reading into this struct first means that both
    // url and protocolBinding are known before the URL is rewritten, whatever order the keys came
    // in.
    return j::record<S>("AgentInterfaceSerde", j::required("url", &S::url),
                        j::required("protocolBinding", &S::protocol_binding),
                        j::required("protocolVersion", &S::protocol_version), j::optional("tenant", &S::tenant));
  }
};

// Order and duplicates are kept, and an empty vector gives [] rather than a missing key.
Json texts_json(const std::vector<std::string>& items) {
  Json::Array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return Json(std::move(out));
}

// An unset optional adds no key at all. A set but empty string is still written, as "".
void put(JsonObject& o, std::string_view key, const std::optional<std::string>& v) {
  if (v) o.insert(std::string(key), Json(*v));
}
// The test is on the optional, not on the bool inside it, so a set false is written as false and
// stays distinct from unset.
void put(JsonObject& o, std::string_view key, const std::optional<bool>& v) {
  if (v) o.insert(std::string(key), Json(*v));
}
// A set but empty list is written as [], so it does not collapse into an absent one.
void put(JsonObject& o, std::string_view key, const std::optional<std::vector<std::string>>& v) {
  if (v) o.insert(std::string(key), texts_json(*v));
}

// An empty map gives {}. The flow writers insert the result without a check because scopes is a
// required key when a flow is read back.
Json scopes_json(const ScopeMap& scopes) {
  JsonObject o;
  for (const auto& [name, description] : scopes) o.insert(name, Json(description));
  return Json(std::move(o));
}

// "invalid type: ..., expected <what>" for a value that is not an object.
std::string not_an_object(const Json& value, std::string_view expected) {
  // The value is turned back into text so that a Reader can word the error in its usual form. The
  // text is a named local because the reader works on it until the message is taken.
  const std::string text = core::json::to_text(value);
  Reader r(text);
  (void)r.invalid_type(expected);
  return r.take_error().message;
}

// Reads an object whose key names the alternative it holds. Alternatives are tried in the order of
// Alts, not in the order of the JSON keys: for OAuthFlows, an object with both "password" and
// "implicit" yields the implicit flow, because that type is listed first. Other keys are ignored.
template <class Union, class... Alts>
Result<Union, std::string> read_union(const Json& value, std::string_view unknown) {
  if (!value.is_object()) return unexpected(not_an_object(value, "a map"));
  std::optional<Result<Union, std::string>> out;
  auto try_alt = [&]<class Alt>() {
    // The fold below calls this for every alternative, so the first answer has to stick. That
    // includes an error: a malformed "implicit" is reported even if a well-formed "password"
    // stands beside it.
    if (out) return;
    const Json* inner = value.find(Alt::kKey);
    if (inner == nullptr) return;
    auto read = read_record_value<Alt>(*inner);
    if (!read) {
      out = unexpected(std::move(read.error()));
    } else {
      // Union is an aggregate around one variant, and the type of the moved value selects the
      // alternative inside it.
      out = Union{std::move(*read)};
    }
  };
  (try_alt.template operator()<Alts>(), ...);
  // Reached for {} as well as for an object that has only unknown keys.
  if (!out) return unexpected(std::string(unknown));
  return std::move(*out);
}

// The flow_json overloads write just the body of a flow; OAuthFlows::serialize wraps it under the
// flow's kKey. Adding an alternative to the variant needs an overload here too, or the visit will
// not compile.
Json flow_json(const AuthorizationCodeOAuthFlow& f) {
  JsonObject o{{"authorizationUrl", Json(f.authorization_url)}, {"scopes", scopes_json(f.scopes)},
               {"tokenUrl", Json(f.token_url)}};
  put(o, "pkceRequired", f.pkce_required);
  put(o, "refreshUrl", f.refresh_url);
  return Json(std::move(o));
}
Json flow_json(const ClientCredentialsOAuthFlow& f) {
  JsonObject o{{"scopes", scopes_json(f.scopes)}, {"tokenUrl", Json(f.token_url)}};
  put(o, "refreshUrl", f.refresh_url);
  return Json(std::move(o));
}
Json flow_json(const DeviceCodeOAuthFlow& f) {
  JsonObject o{{"deviceAuthorizationUrl", Json(f.device_authorization_url)}, {"scopes", scopes_json(f.scopes)},
               {"tokenUrl", Json(f.token_url)}};
  put(o, "refreshUrl", f.refresh_url);
  return Json(std::move(o));
}
Json flow_json(const ImplicitOAuthFlow& f) {
  JsonObject o{{"authorizationUrl", Json(f.authorization_url)}, {"scopes", scopes_json(f.scopes)}};
  put(o, "refreshUrl", f.refresh_url);
  return Json(std::move(o));
}
Json flow_json(const PasswordOAuthFlow& f) {
  JsonObject o{{"scopes", scopes_json(f.scopes)}, {"tokenUrl", Json(f.token_url)}};
  put(o, "refreshUrl", f.refresh_url);
  return Json(std::move(o));
}

// As with the flows, the scheme_json overloads write the inner object and leave the kKey wrapper
// to SecurityScheme::serialize.
Json scheme_json(const ApiKeySecurityScheme& s) {
  JsonObject o{{"location", Json(s.location)}, {"name", Json(s.name)}};
  put(o, "description", s.description);
  return Json(std::move(o));
}
Json scheme_json(const HttpAuthSecurityScheme& s) {
  JsonObject o{{"scheme", Json(s.scheme)}};
  put(o, "bearerFormat", s.bearer_format);
  put(o, "description", s.description);
  return Json(std::move(o));
}
Json scheme_json(const OAuth2SecurityScheme& s) {
  // The flow brings its own wrapper, so the result nests twice, as in {"flows": {"implicit":
  // {...}}}.
  JsonObject o{{"flows", s.flows.serialize()}};
  put(o, "description", s.description);
  put(o, "oauth2MetadataUrl", s.oauth2_metadata_url);
  return Json(std::move(o));
}
Json scheme_json(const OpenIdConnectSecurityScheme& s) {
  JsonObject o{{"openIdConnectUrl", Json(s.open_id_connect_url)}};
  put(o, "description", s.description);
  return Json(std::move(o));
}
// Without a description this is an empty object, and the scheme is told by its wrapper key alone:
// {"mtlsSecurityScheme": {}}.
Json scheme_json(const MutualTlsSecurityScheme& s) {
  JsonObject o;
  put(o, "description", s.description);
  return Json(std::move(o));
}

template <class T>
Json list_json(const std::vector<T>& items) {
  Json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(item.serialize());
  return Json(std::move(out));
}

Result<std::vector<std::string>, std::string> scope_list(const Json& value) {
  return read_record_value<std::vector<std::string>>(value);
}

// Decides whether an object has the plain requirement shape. One member that is not an array of
// strings rules out the whole object. An empty object passes, so {} becomes a requirement with no
// schemes.
bool all_scope_arrays(const JsonObject& o) {
  for (const auto& [name, v] : o) {
    if (!v.is_array()) return false;
    for (const Json& s : v.as_array()) {
      if (!s.is_string()) return false;
    }
  }
  return true;
}

}  // namespace

Result<OAuthFlows, std::string> OAuthFlows::deserialize(const Json& value) {
  return read_union<OAuthFlows, AuthorizationCodeOAuthFlow, ClientCredentialsOAuthFlow, DeviceCodeOAuthFlow,
                    ImplicitOAuthFlow, PasswordOAuthFlow>(value, "unknown OAuth flow variant");
}

Json OAuthFlows::serialize() const {
  return std::visit(
      [](const auto& f) {
        // f is a const reference here, so its type must be decayed before the static kKey can be
        // named through it.
        return Json(JsonObject{{std::string(std::decay_t<decltype(f)>::kKey), flow_json(f)}});
      },
      flow);
}

Result<SecurityScheme, std::string> SecurityScheme::deserialize(const Json& value) {
  return read_union<SecurityScheme, ApiKeySecurityScheme, HttpAuthSecurityScheme, OAuth2SecurityScheme,
                    OpenIdConnectSecurityScheme, MutualTlsSecurityScheme>(value, "unknown security scheme variant");
}

Json SecurityScheme::serialize() const {
  return std::visit(
      [](const auto& s) {
        return Json(JsonObject{{std::string(std::decay_t<decltype(s)>::kKey), scheme_json(s)}});
      },
      scheme);
}

// The plain shape is tested first, over the whole object, and the wrapper is looked for after
// that. So {"schemes": ["a"]} is a plain requirement for a scheme called "schemes", while
// {"schemes": {"oauth": {"list": ["a"]}}} is unwrapped to oauth with scope "a".
Result<SecurityRequirement, std::string> security_requirement_from_value(const Json& value) {
  if (!value.is_object()) return unexpected(std::string("security requirement must be an object"));
  const JsonObject& o = value.as_object();
  SecurityRequirement out;
  if (all_scope_arrays(o)) {
    // The result is dereferenced unchecked because all_scope_arrays has already established that
    // each value is an array of strings.
    for (const auto& [name, scopes] : o) out.insert_or_assign(name, *scope_list(scopes));
    return out;
  }
  // A mixed object such as {"a": ["x"], "b": 1} also lands here and fails unless it has a
  // "schemes" member. With one, its other members are ignored.
  const Json* schemes = o.find("schemes");
  if (schemes == nullptr) return unexpected(std::string("invalid security requirement shape"));
  if (!schemes->is_object()) return unexpected(std::string("security requirement schemes must be an object"));
  for (const auto& [name, entry] : schemes->as_object()) {
    // Inside the wrapper a bare array is accepted as well as the {"list": [...]} form, and the two
    // may be mixed between schemes.
    if (entry.is_array()) {
      auto scopes = scope_list(entry);
      if (!scopes) return unexpected("invalid security scopes for " + name + ": " + scopes.error());
      out.insert_or_assign(name, std::move(*scopes));
    } else if (entry.is_object()) {
      // The protobuf JSON form leaves an empty repeated field out: a scheme required with no
      // scopes (a bearer token, say) is written {}, not {"list": []}.
      if (entry.as_object().size() == 0) {
        out.insert_or_assign(name, std::vector<std::string>{});
        continue;
      }
      // The object is not empty at this point, so a missing "list" means unrecognised content and
      // is an error rather than an empty scope list.
      const Json* list = entry.find("list");
      if (list == nullptr) return unexpected("invalid wrapped security scopes for " + name);
      auto scopes = scope_list(*list);
      if (!scopes) return unexpected("invalid wrapped security scopes for " + name + ": " + scopes.error());
      out.insert_or_assign(name, std::move(*scopes));
    } else {
      return unexpected("security scopes for " + name + " must be a list");
    }
  }
  return out;
}

// Writes the plain shape whichever one was read: {"schemes": {"bearer": {}}} comes back out as
// {"bearer": []}.
Json security_requirements_json(const std::vector<SecurityRequirement>& list) {
  Json::Array out;
  for (const SecurityRequirement& req : list) {
    JsonObject o;
    for (const auto& [name, scopes] : req) o.insert(name, texts_json(scopes));
    out.emplace_back(std::move(o));
  }
  return Json(std::move(out));
}

Json security_schemes_json(const SecuritySchemeMap& schemes) {
  JsonObject o;
  for (const auto& [name, s] : schemes) o.insert(name, s.serialize());
  return Json(std::move(o));
}

Json AgentExtension::serialize() const {
  JsonObject o{{"uri", Json(uri)}};
  put(o, "description", description);
  put(o, "required", required);
  if (params) o.insert("params", Json(*params));
  return Json(std::move(o));
}

Json AgentCardSignature::serialize() const {
  JsonObject o{{"protected", Json(protected_header)}, {"signature", Json(signature)}};
  if (header) o.insert("header", Json(*header));
  return Json(std::move(o));
}

Result<AgentSkill, std::string> AgentSkill::deserialize(const Json& value) { return read_record_value<AgentSkill>(value); }

Result<AgentSkill, std::string> AgentSkill::deserialize_text(std::string_view text) {
  Reader r(text);
  AgentSkill out;
  // The || runs finish() only after a successful read. Whichever step fails, the message is taken
  // from the same reader.
  if (!core::json::read_field(r, out) || !r.finish()) return unexpected(r.take_error().message);
  return out;
}

Json AgentSkill::serialize() const {
  JsonObject o{{"description", Json(description)}, {"id", Json(id)}, {"name", Json(name)}, {"tags", texts_json(tags)}};
  put(o, "examples", examples);
  put(o, "inputModes", input_modes);
  put(o, "outputModes", output_modes);
  if (security_requirements) o.insert("securityRequirements", security_requirements_json(*security_requirements));
  return Json(std::move(o));
}

std::string AgentInterface::normalize_url(std::string_view url, std::string_view binding) {
  constexpr std::string_view kPlain = "http://";
  // Setting bit 0x20 folds ASCII upper case to lower: 'G' is 0x47 and becomes 0x67, 'g'. "GRPC"
  // and "gRPC" both match, and the size test keeps the indexing in range.
  const bool grpc = binding.size() == 4 && (binding[0] | 0x20) == 'g' && (binding[1] | 0x20) == 'r' &&
                    (binding[2] | 0x20) == 'p' && (binding[3] | 0x20) == 'c';
  if (grpc && url.starts_with(kPlain)) url.remove_prefix(kPlain.size());
  return std::string(url);
}

Json AgentInterface::serialize() const {
  JsonObject o{{"protocolBinding", Json(protocol_binding)},
               {"protocolVersion", Json(protocol_version)},
               {"url", Json(normalize_url(url, protocol_binding))}};
  put(o, "tenant", tenant);
  return Json(std::move(o));
}

Json AgentCapabilities::serialize() const {
  JsonObject o;
  put(o, "extendedAgentCard", extended_agent_card);
  if (extensions) o.insert("extensions", list_json(*extensions));
  put(o, "pushNotifications", push_notifications);
  put(o, "streaming", streaming);
  return Json(std::move(o));
}

Result<AgentCard, std::string> AgentCard::deserialize(const Json& value) { return read_record_value<AgentCard>(value); }

Result<AgentCard, std::string> AgentCard::deserialize_text(std::string_view text) {
  Reader r(text);
  AgentCard out;
  if (!core::json::read_field(r, out) || !r.finish()) return unexpected(r.take_error().message);
  return out;
}

Json AgentCard::serialize() const {
  // These eight keys are written even when empty: unset capabilities give {}, and no skills give
  // [].
  JsonObject o{{"capabilities", capabilities.serialize()},
               {"defaultInputModes", texts_json(default_input_modes)},
               {"defaultOutputModes", texts_json(default_output_modes)},
               {"description", Json(description)},
               {"name", Json(name)},
               {"skills", list_json(skills)},
               {"supportedInterfaces", list_json(supported_interfaces)},
               {"version", Json(version)}};
  put(o, "documentationUrl", documentation_url);
  put(o, "iconUrl", icon_url);
  if (provider) {
    o.insert("provider", Json(JsonObject{{"organization", Json(provider->organization)}, {"url", Json(provider->url)}}));
  }
  if (security_requirements) o.insert("securityRequirements", security_requirements_json(*security_requirements));
  if (security_schemes) o.insert("securitySchemes", security_schemes_json(*security_schemes));
  if (signatures) o.insert("signatures", list_json(*signatures));
  return Json(std::move(o));
}

namespace record_fields {

bool read_skill_list(Reader& r, std::vector<AgentSkill>& out) {
  // The optional lets a value that holds no list end as an empty vector instead of an error. out
  // is replaced only after the read succeeds.
  std::optional<std::vector<AgentSkill>> list;
  if (!core::json::read_field(r, list)) return false;
  out = list ? std::move(*list) : std::vector<AgentSkill>{};
  return true;
}

}  // namespace record_fields

}  // namespace verided::a2a

namespace verided::core::json {

bool FieldReader<a2a::SecurityRequirement>::read(Reader& r, a2a::SecurityRequirement& out) {
  // The whole value is read first because the two shapes cannot be told apart until every member
  // has been seen.
  Json value;
  if (!r.read_json(value)) return false;
  auto req = a2a::security_requirement_from_value(value);
  if (!req) return r.fail_here(req.error());
  out = std::move(*req);
  return true;
}

bool FieldReader<a2a::OAuthFlows>::read(Reader& r, a2a::OAuthFlows& out) {
  // Checked before anything is consumed, so a wrong type is reported by the reader itself and
  // deserialize receives an object.
  if (r.peek() != '{') return r.invalid_type("a map");
  Json value;
  if (!r.read_json(value)) return false;
  auto flows = a2a::OAuthFlows::deserialize(value);
  if (!flows) return r.fail_here(flows.error());
  out = std::move(*flows);
  return true;
}

bool FieldReader<a2a::SecuritySchemeMap>::read(Reader& r, a2a::SecuritySchemeMap& out) {
  if (r.peek() != '{') return r.invalid_type("a map");
  Json value;
  if (!r.read_json(value)) return false;
  // Old entries go first, then schemes are added one at a time. On failure out keeps those read
  // before the bad entry, so the caller must not use it after a false return.
  out.clear();
  for (const auto& [name, entry] : value.as_object()) {
    auto scheme = a2a::SecurityScheme::deserialize(entry);
    if (!scheme) return r.fail_here(scheme.error());
    out.insert_or_assign(name, std::move(*scheme));
  }
  return true;
}

bool FieldReader<a2a::AgentInterface>::read(Reader& r, a2a::AgentInterface& out) {
  a2a::AgentInterfaceSerde serde;
  if (!read_field(r, serde)) return false;
  // This must come before the moves below, because it still needs serde.protocol_binding.
  out.url = a2a::AgentInterface::normalize_url(serde.url, serde.protocol_binding);
  out.protocol_binding = std::move(serde.protocol_binding);
  out.protocol_version = std::move(serde.protocol_version);
  out.tenant = std::move(serde.tenant);
  return true;
}

}  // namespace verided::core::json

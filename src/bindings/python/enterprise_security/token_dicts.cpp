/*
 * Converts token claims and token records between the core's types and Python dicts. Reading
 * checks that the object is a dict, then takes key after key and returns the first error it meets;
 * a record's claims go through the same reader as claims passed to a create call, with their own
 * error texts. Writing leaves out optional fields that have no value, and reading takes their
 * missing keys as no value, so the two fit together. Custom claims are reduced to what JSON can
 * hold on the way in.
 */
#include "bindings/python/enterprise_security/token_dicts.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "bindings/python/enterprise_security/record_dicts.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace token_dicts_ops {

namespace tok = verided::enterprise::token;

template <class T>
using Fallible = std::expected<T, ErrorValue>;

// A custom claim as JSON can carry it: bytes and non-finite floats have no JSON form and
// become null; containers are walked.
core::Value json_claim(const core::Value& v) {
  // A replaced item keeps its place, so array positions and object keys survive: {"a": [1.5, nan,
  // b"x"]} becomes {"a": [1.5, null, null]}. Containers are rebuilt, since a value to replace may
  // lie at any depth.
  switch (v.kind()) {
    case core::Value::Kind::Bytes:
      return core::Value();
    case core::Value::Kind::Float:
      return std::isfinite(v.as_float()) ? v : core::Value();
    case core::Value::Kind::Array: {
      core::Array items;
      items.reserve(v.as_array().size());
      for (const core::Value& item : v.as_array()) items.push_back(json_claim(item));
      return core::Value(std::move(items));
    }
    case core::Value::Kind::Object: {
      core::ValueMap members;
      for (const auto& [key, member] : v.as_object()) members.insert(key, json_claim(member));
      return core::Value(std::move(members));
    }
    default:
      return v;
  }
}

Fallible<core::ValueMap> custom_claims(PyObject* object) {
  auto map = value_map_item(object, "custom must be a dict");
  if (!map) return std::unexpected(std::move(map.error()));
  core::ValueMap out;
  // Each member goes through json_claim here, so code that takes the claims from this reader meets
  // no bytes or non-finite floats in them.
  for (const auto& [key, value] : *map) out.insert(key, json_claim(value));
  return out;
}

Fallible<tok::TokenType> token_type_of(PyObject* d) {
  auto text = optional_item<std::string>(d, "token_type");
  if (!text) return std::unexpected(std::move(text.error()));
  // A token dict without a type is taken as opaque; a type that is given but unknown is a
  // ValueError and does not fall back.
  if (!*text) return tok::TokenType::Opaque;
  auto type = tok::parse_token_type(**text);
  if (!type) return std::unexpected(value_error("unknown token_type " + core::text_forms::string_debug(**text)));
  return *type;
}

// absent (or None) is `fallback`.
Fallible<std::optional<tok::Instant>> instant_of(PyObject* d, const char* key, std::optional<tok::Instant> fallback) {
  auto item = dict_item(d, key);
  if (!item) return std::unexpected(std::move(item.error()));
  // The fallback stands in only for a missing value. A text that does not parse is an error, so a
  // damaged expires_at does not turn into a token without expiry.
  if (!*item || item->get() == Py_None) return fallback;
  auto text = load_as<std::string>(item->get());
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = core::parse_rfc3339(*text);
  if (!parsed)
    return std::unexpected(value_error("invalid rfc3339 timestamp " + core::text_forms::string_debug(*text) + ": " +
                                       parsed.error()));
  return std::optional<tok::Instant>(*parsed);
}

}  // namespace token_dicts_ops

std::expected<enterprise::token::TokenClaims, ErrorValue> claims_from_dict(PyObject* object, ClaimsTexts texts) {
  using namespace token_dicts_ops;
  // Reads five claim keys and ignores others, so ttl_secs and exp pass unnoticed here; the create
  // path reads those itself. Only subject is required.
  if (!PyDict_Check(object)) return std::unexpected(type_error(texts.not_dict));
  tok::TokenClaims claims;
  auto subject = required_item<std::string>(object, "subject", texts.missing_subject);
  if (!subject) return std::unexpected(std::move(subject.error()));
  claims.subject = std::move(*subject);
  auto issuer = optional_item<std::string>(object, "issuer");
  if (!issuer) return std::unexpected(std::move(issuer.error()));
  claims.issuer = std::move(*issuer);
  auto audience = optional_item<std::string>(object, "audience");
  if (!audience) return std::unexpected(std::move(audience.error()));
  claims.audience = std::move(*audience);
  auto scopes = optional_item<std::vector<std::string>>(object, "scopes");
  if (!scopes) return std::unexpected(std::move(scopes.error()));
  if (*scopes) claims.scopes = std::move(**scopes);
  auto custom = dict_item(object, "custom");
  if (!custom) return std::unexpected(std::move(custom.error()));
  if (*custom) {
    auto map = custom_claims(custom->get());
    if (!map) return std::unexpected(std::move(map.error()));
    claims.custom = std::move(*map);
  }
  return claims;
}

std::string instant_text(enterprise::token::Instant at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

PyRef claims_to_py(const enterprise::token::TokenClaims& claims) {
  DictBuilder out;
  out.add("subject", claims.subject);
  // Keys without a value are left out, not set to None, while scopes is written even when empty.
  // What add returns is not looked at: callers test the reference that finish() gives.
  if (claims.issuer) out.add("issuer", *claims.issuer);
  if (claims.audience) out.add("audience", *claims.audience);
  out.add("scopes", claims.scopes);
  if (!claims.custom.empty()) out.add("custom", claims.custom);
  return out.finish();
}

PyRef token_to_py(const enterprise::token::TokenRecord& token) {
  PyRef claims = claims_to_py(token.claims);
  if (!claims) return {};
  DictBuilder out;
  out.add("value", token.value)
      .add("token_type", enterprise::token::token_type_text(token.token_type))
      .add("claims", std::move(claims))
      .add("created_at", instant_text(token.created_at));
  if (token.expires_at) out.add("expires_at", instant_text(*token.expires_at));
  return out.finish();
}

std::expected<enterprise::token::TokenRecord, ErrorValue> token_from_py(PyObject* object) {
  using namespace token_dicts_ops;
  if (!PyDict_Check(object)) return std::unexpected(type_error("token store returned a non-dict token"));
  tok::TokenRecord token;
  auto value = required_item<std::string>(object, "value", "token dict missing 'value'");
  if (!value) return std::unexpected(std::move(value.error()));
  token.value = std::move(*value);
  auto type = token_type_of(object);
  if (!type) return std::unexpected(std::move(type.error()));
  token.token_type = *type;
  auto claims = dict_item(object, "claims");
  if (!claims) return std::unexpected(std::move(claims.error()));
  if (*claims) {
    auto read = claims_from_dict(claims->get(), kStoredClaimsTexts);
    if (!read) return std::unexpected(std::move(read.error()));
    token.claims = std::move(*read);
  }
  // The system clock's own tick differs between platforms, so the time is cast to nanoseconds
  // explicitly. It is read on every call, even when the dict has created_at.
  auto created = instant_of(object, "created_at",
                            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  if (!created) return std::unexpected(std::move(created.error()));
  // The outer value was checked above, and the inner one is present because the fallback was a
  // time and not nullopt. expires_at below falls back to nullopt and has to stay an optional.
  token.created_at = **created;
  auto expires = instant_of(object, "expires_at", std::nullopt);
  if (!expires) return std::unexpected(std::move(expires.error()));
  token.expires_at = *expires;
  return token;
}

}  // namespace verided::py::enterprise_security

/*
 * Reads what a request declares in its `_meta`, fills in members a result lacks, and runs small
 * shape checks on messages, params and schema answers. classify_request_meta sorts a request into
 * a form, which meta_form_error then turns into an error or nothing. The other functions stand
 * alone, and annotate_cacheable_result is the one that edits its argument.
 */
#include "mcp/protocol.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text_forms.hpp"

#include "core/utf8.hpp"
#include "mcp/tool_arguments.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

// Null when params or `_meta` is absent, or `_meta` is no object. The pointer reaches into the
// request, so it must not outlive it.
const JsonObject* meta_object(const JsonRpcRequest& request) {
  const Json* meta = request.params ? request.params->find("_meta") : nullptr;
  return meta != nullptr ? meta->if_object() : nullptr;
}

bool declares_prefixed_key(const JsonObject& meta) {
  for (const auto& [key, value] : meta) {
    if (key.size() >= kMetaKeyPrefix.size() && std::string_view(key).starts_with(kMetaKeyPrefix)) return true;
  }
  return false;
}

// The kind as the value is held: a number read with a fraction or an exponent, or beyond the
// 64-bit ranges, is a number to this check, whatever its value (3.0 is no integer here).
std::string_view held_kind_word(const Json& value) {
  return value.if_float() != nullptr ? std::string_view("number") : json_kind_word(value);
}

// `known` turns false for a word outside the seven handled here, and such a word accepts any
// value. "number" is tested first because 3 is held as an integer and would fail the plain
// comparison; 3.0 passes "number" but fails "integer".
bool type_accepts(std::string_view word, const Json& value, bool* known) {
  *known = true;
  const std::string_view kind = held_kind_word(value);
  if (word == "number") return value.is_number();
  if (word == "null" || word == "boolean" || word == "integer" || word == "string" || word == "array" ||
      word == "object")
    return kind == word;
  *known = false;
  return true;
}

constexpr std::array<std::string_view, 5> kCacheableMethods{"tools/list", "prompts/list", "resources/list",
                                                            "resources/read", "resources/templates/list"};

}  // namespace

RequestMetaForm classify_request_meta(const JsonRpcRequest& request) {
  const JsonObject* meta = meta_object(request);
  // One prefixed key commits the request to the versioned form: a `_meta` holding only the
  // serverInfo key is reported as missing its version, while one with unprefixed keys alone stays
  // Legacy.
  if (meta == nullptr || meta->empty() || !declares_prefixed_key(*meta)) return {};
  const Json* version = meta->find(kMetaVersionKey);
  if (version == nullptr || !version->is_string())
    return {RequestMetaForm::Kind::MissingKey, std::string(kMetaVersionKey)};
  if (meta->find(kMetaClientCapabilitiesKey) == nullptr)
    return {RequestMetaForm::Kind::MissingKey, std::string(kMetaClientCapabilitiesKey)};
  return {RequestMetaForm::Kind::Versioned, version->as_string()};
}

std::optional<McpError> meta_form_error(const RequestMetaForm& form) {
  if (form.kind == RequestMetaForm::Kind::MissingKey)
    return McpError::protocol(fmt::format("malformed 2026-07-28 request: `_meta[\"{}\"]` is required on every request",
                                          form.text));
  if (form.kind == RequestMetaForm::Kind::Versioned && form.text != kMetaProtocolVersion)
    return McpError::unsupported_protocol_version(form.text, {kMetaProtocolVersion});
  return std::nullopt;
}

// Looser than classify_request_meta: a version of 5 counts here, though there it is a MissingKey.
bool request_has_meta_protocol_version(const JsonRpcRequest& request) {
  const JsonObject* meta = meta_object(request);
  return meta != nullptr && meta->find(kMetaVersionKey) != nullptr;
}

void annotate_cacheable_result(std::string_view method, Json& result) {
  JsonObject* object = result.is_object() ? &result.as_object() : nullptr;
  if (object == nullptr) return;
  if (object->find("resultType") == nullptr) object->insert("resultType", Json("complete"));
  // Looked up again because the line above may have just added it; either way it exists, so no
  // null test is needed.
  const Json* type = object->find("resultType");
  if (!type->is_string() || type->as_string() != "complete") return;
  if (std::find(kCacheableMethods.begin(), kCacheableMethods.end(), method) == kCacheableMethods.end()) return;
  // Each member is filled on its own: a result with ttlMs 5000 keeps it and still gains a
  // cacheScope.
  if (object->find("cacheScope") == nullptr) object->insert("cacheScope", Json("private"));
  if (object->find("ttlMs") == nullptr) object->insert("ttlMs", Json(std::int64_t{0}));
}

Json server_info_meta(std::string_view name, std::string_view version) {
  return Json(JsonObject{{std::string(kMetaServerInfoKey),
                          Json(JsonObject{{"name", Json(name)}, {"version", Json(version)}})}});
}

bool message_is_response(const Json& message) {
  const JsonObject* object = message.if_object();
  if (object == nullptr || object->find("method") != nullptr) return false;
  return object->find("result") != nullptr || object->find("error") != nullptr;
}

Result<std::string, McpError> require_params_uri(const JsonRpcRequest& request, std::string_view method) {
  const Json* uri = request.params ? request.params->find("uri") : nullptr;
  // Trimming serves the blank test only; the URI is returned with its surrounding spaces intact.
  if (uri != nullptr && uri->is_string() && !core::utf8::trim_white_space(uri->as_string()).empty())
    return uri->as_string();
  return std::unexpected(McpError::protocol(fmt::format("{} requires a non-empty params.uri", method)));
}

Result<void, std::string> check_against_schema(const Json& value, const Json& schema) {
  if (!schema.is_object()) return {};
  // A "type" given as an array of words is not a string, so it checks nothing.
  if (const Json* type = schema.find("type"); type != nullptr && type->is_string()) {
    bool known = false;
    if (!type_accepts(type->as_string(), value, &known) && known)
      return std::unexpected(fmt::format("type mismatch: schema requires '{}', got '{}'", type->as_string(),
                                         held_kind_word(value)));
  }
  const Json* required = schema.find("required");
  if (required == nullptr || !required->is_array()) return {};
  // Any "required" array, even an empty one, demands an object: schema {"required": []} refuses
  // the value 3.
  if (!value.is_object()) return std::unexpected(std::string("required fields declared but value is not an object"));
  for (const Json& name : required->as_array()) {
    // A member present with a null value satisfies the name, and entries that are not strings are
    // ignored.
    if (name.is_string() && value.find(name.as_string()) == nullptr)
      return std::unexpected(fmt::format("missing required field '{}'", name.as_string()));
  }
  return {};
}

std::optional<std::string> unissued_cursor_fault(const std::optional<Json>& params, std::string_view method) {
  const Json* cursor = params ? params->find("cursor") : nullptr;
  // Only the presence of a non-null cursor counts, so an empty string is refused like any other.
  if (cursor == nullptr || cursor->is_null()) return std::nullopt;
  return fmt::format("{}: invalid cursor: this server lists every entry on one page and issued no cursor", method);
}

}  // namespace verided::mcp

/*
 * Converts the server description records between their structs, JSON values and compact JSON
 * text. Reading from text parses it first and hands the value to the record's from_json, which
 * fills a local record and stops at the first member that fails, so a caller gets a whole record
 * or one error text. The capability set is read through one fixed key order, which serves both its
 * object and its array form; the other records accept an object alone. The text writers append
 * straight to a string in a fixed member order and share no state between calls.
 */
#include "mcp/records.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "mcp/json_text.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

// Scalars are shown with their value and containers by kind alone, so a large array or map does
// not end up in an error text.
std::string kind_text(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Json::Kind::Int:
    case Json::Kind::UInt: return fmt::format("integer `{}`", v.dump());
    case Json::Kind::Float: return fmt::format("floating point `{}`", v.dump());
    case Json::Kind::String: return fmt::format("string \"{}\"", v.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  // The cases above all return; this covers a kind outside them, as running off the end of the
  // function would be undefined.
  return "value";
}

// A string "x" met where a flag belongs gives: invalid type: string "x", expected a boolean.
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_text(v), expected);
}

// The member under `key` or its alternative name; both present is a duplicate.
Result<const Json*, std::string> aliased(const JsonObject& object, std::string_view key, std::string_view alias) {
  // The pointers lead into `object`, so the result is usable only while that object lives
  // unchanged.
  const Json* a = object.find(key);
  const Json* b = object.find(alias);
  // Refused even when both members hold the same value; the text names `key`, whichever spelling
  // came first.
  if (a != nullptr && b != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", key));
  // Null when neither name is there, so callers test the pointer before they follow it.
  return a != nullptr ? a : b;
}

Result<bool, std::string> flag(const JsonObject& object, std::string_view key, std::string_view alias) {
  // An empty alias marks a member with a single name, for which the duplicate check is skipped.
  VERIDED_TRY(member, alias.empty() ? Result<const Json*, std::string>(object.find(key)) : aliased(object, key, alias));
  // Absent means false, but an explicit null is a present member and fails the boolean check
  // below.
  if (*member == nullptr) return false;
  if (!(*member)->is_bool()) return std::unexpected(invalid_type(**member, "a boolean"));
  return (*member)->as_bool();
}

// `n` is the number of items received and `fields` the most allowed: three items for
// ToolsCapability give "invalid length 3, expected struct ToolsCapability with 1 element".
std::string invalid_length(std::size_t n, std::string_view record, std::size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", n, record, fields,
                     fields == 1 ? "" : "s");
}

// The booleans of a capability sub-record, by key (with its alias) or, in the positional
// array form, by place; missing ones are false.
Result<std::vector<bool>, std::string> capability_flags(const Json& v, std::string_view record,
                                                        std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
  // On success this holds exactly one entry per key, in the order of `keys`; the callers index it
  // without a size check because of that.
  std::vector<bool> out;
  if (const Json::Array* items = v.if_array()) {
    // Surplus items are refused before any is read, so the length error wins over a type error in
    // an item.
    if (items->size() > keys.size()) return std::unexpected(invalid_length(items->size(), record, keys.size()));
    for (const Json& item : *items) {
      if (!item.is_bool()) return std::unexpected(invalid_type(item, "a boolean"));
      out.push_back(item.as_bool());
    }
    // Places not given become false: with two keys, [true] yields true, false.
    out.resize(keys.size(), false);
    return out;
  }
  const JsonObject* o = v.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
  // Walks the wanted keys and not the object's members, so unknown members pass unnoticed and the
  // result order does not depend on the input.
  for (const auto& [key, alias] : keys) {
    VERIDED_TRY(value, flag(*o, key, alias));
    out.push_back(*value);
  }
  return out;
}

Result<ListChanged, std::string> list_changed_of(const Json& v, std::string_view record) {
  VERIDED_TRY(flags, capability_flags(v, record, {{"listChanged", "list_changed"}}));
  return ListChanged{(*flags)[0]};
}

Result<ResourcesCapability, std::string> resources_of(const Json& v) {
  // The order of this list fixes both the array form and the indexes used below: [false,true]
  // leaves list_changed false and sets subscribe.
  VERIDED_TRY(flags, capability_flags(v, "ResourcesCapability", {{"listChanged", "list_changed"}, {"subscribe", ""}}));
  return ResourcesCapability{(*flags)[0], (*flags)[1]};
}

// Logging, completions and elicitation: any object, or an empty array, means present.
Result<bool, std::string> marker_of(const Json& v, std::string_view record) {
  // The object's members are not looked at. An array with any item fails, since these records have
  // no fields to fill by place.
  if (v.is_object() || (v.is_array() && v.as_array().empty())) return true;
  return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
}

Json list_changed_json(bool b) { return Json(JsonObject{{"listChanged", Json(b)}}); }

// A null member counts as present, so it fails as a wrong type and not as missing. An empty string
// is accepted.
Result<std::string, std::string> required_text(const JsonObject& o, std::string_view key) {
  const Json* v = o.find(key);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return v->as_string();
}

}  // namespace

// Presence and flag are separate facts: a tools entry whose list_changed is false is still
// written, as {"listChanged":false}. Names and nesting here have to match to_json_text and what
// from_json reads.
Json ServerCapabilities::to_json() const {
  JsonObject out;
  if (tools) out.insert("tools", list_changed_json(tools->list_changed));
  if (resources)
    out.insert("resources", Json(JsonObject{{"listChanged", Json(resources->list_changed)},
                                            {"subscribe", Json(resources->subscribe)}}));
  if (prompts) out.insert("prompts", list_changed_json(prompts->list_changed));
  if (logging) out.insert("logging", Json(JsonObject{}));
  if (completions) out.insert("completions", Json(JsonObject{}));
  if (elicitation) out.insert("elicitation", Json(JsonObject{}));
  return Json(std::move(out));
}

namespace {

// The position in this table is the index that read_capability switches on, and its size is the
// longest array from_json accepts. A new or moved key needs the cases and the marker arrays
// changed with it.
constexpr std::array<std::string_view, 6> kCapabilityKeys{"tools",   "resources",   "prompts",
                                                          "logging", "completions", "elicitation"};

// One member of the set, by its place in declaration order; null leaves it absent.
Result<void, std::string> read_capability(ServerCapabilities& caps, std::size_t index, const Json& v) {
  // In the array form a null holds a place open: [null,{}] leaves tools absent and reads
  // resources.
  if (v.is_null()) return {};
  switch (index) {
    case 0: {
      VERIDED_TRY(t, list_changed_of(v, "ToolsCapability"));
      caps.tools = *t;
      return {};
    }
    case 1: {
      VERIDED_TRY(r, resources_of(v));
      caps.resources = *r;
      return {};
    }
    case 2: {
      VERIDED_TRY(p, list_changed_of(v, "PromptsCapability"));
      caps.prompts = *p;
      return {};
    }
    default: break;
  }
  // Indexes 3, 4 and 5 land on 0, 1 and 2 here. Both loops in from_json keep the index below six,
  // which the subtraction and the lookup depend on.
  static constexpr std::array<std::string_view, 3> kMarkerRecords{"LoggingCapability", "CompletionsCapability",
                                                                  "ElicitationCapability"};
  VERIDED_TRY(marked, marker_of(v, kMarkerRecords[index - 3]));
  // Must list the members in the same order as kMarkerRecords; index 5 picks place 2, elicitation.
  bool ServerCapabilities::*members[] = {&ServerCapabilities::logging, &ServerCapabilities::completions,
                                         &ServerCapabilities::elicitation};
  caps.*members[index - 3] = true;
  return {};
}

// `first` comes from the caller because the length of `out` cannot tell: by then it already holds
// the enclosing object's text.
void write_flag(std::string& out, std::string_view key, bool value, bool first) {
  if (!first) out += ',';
  core::json::write_string(out, key);
  out += value ? ":true" : ":false";
}

}  // namespace

std::string ServerCapabilities::to_json_text() const {
  std::string out = "{";
  // `out` starts as a lone brace, so a length above 1 means that a member has been written and a
  // comma is due.
  auto member = [&](std::string_view key) {
    if (out.size() > 1) out += ',';
    core::json::write_string(out, key);
    out += ':';
  };
  // With nothing but tools present and its flag false, the whole text is
  // {"tools":{"listChanged":false}}.
  if (tools) {
    member("tools");
    out += '{';
    write_flag(out, "listChanged", tools->list_changed, true);
    out += '}';
  }
  if (resources) {
    member("resources");
    out += '{';
    write_flag(out, "listChanged", resources->list_changed, true);
    write_flag(out, "subscribe", resources->subscribe, false);
    out += '}';
  }
  if (prompts) {
    member("prompts");
    out += '{';
    write_flag(out, "listChanged", prompts->list_changed, true);
    out += '}';
  }
  // These three carry no fields, so a present one is written as an empty object, the shape
  // marker_of takes as present.
  for (auto [key, present] : {std::pair{"logging", logging}, std::pair{"completions", completions},
                              std::pair{"elicitation", elicitation}}) {
    if (!present) continue;
    member(key);
    out += "{}";
  }
  out += '}';
  return out;
}

Result<ServerCapabilities, std::string> ServerCapabilities::from_json(const Json& value) {
  // Filled locally and returned on success alone, so an error never comes with a partly read set.
  ServerCapabilities caps;
  if (const Json::Array* items = value.if_array()) {
    if (items->size() > kCapabilityKeys.size())
      return std::unexpected(invalid_length(items->size(), "ServerCapabilities", kCapabilityKeys.size()));
    for (std::size_t i = 0; i < items->size(); ++i)
      if (auto read = read_capability(caps, i, (*items)[i]); !read) return std::unexpected(read.error());
    return caps;
  }
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct ServerCapabilities"));
  // Looking up in table order also settles which error is reported: when tools and prompts are
  // both malformed, the one for tools is returned, wherever they stand in the input.
  for (std::size_t i = 0; i < kCapabilityKeys.size(); ++i)
    if (const Json* v = o->find(kCapabilityKeys[i]))
      if (auto read = read_capability(caps, i, *v); !read) return std::unexpected(read.error());
  return caps;
}

Result<ServerCapabilities, std::string> ServerCapabilities::from_json_text(std::string_view text) {
  VERIDED_TRY(value, parse_record_text(text));
  return from_json(*value);
}

Result<McpToolInfo, std::string> McpToolInfo::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct McpToolInfo"));
  McpToolInfo tool;
  VERIDED_TRY(name, required_text(*o, "name"));
  tool.name = std::move(*name);
  // Absent leaves the description empty, while a present null is an error here, unlike in
  // McpResourceInfo, where optional_text takes null as none.
  if (const Json* d = o->find("description")) {
    if (!d->is_string()) return std::unexpected(invalid_type(*d, "a string"));
    tool.description = d->as_string();
  }
  VERIDED_TRY(schema, aliased(*o, "inputSchema", "input_schema"));
  // The schema is copied whatever its JSON type; without the member the field keeps its default.
  if (*schema != nullptr) tool.input_schema = **schema;
  return tool;
}

namespace {

// An optional text member: null or absent is none, anything but a string an error.
Result<std::optional<std::string>, std::string> optional_text(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return std::optional<std::string>(v->as_string());
}

}  // namespace

Result<McpResourceInfo, std::string> McpResourceInfo::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct McpResourceInfo"));
  McpResourceInfo resource;
  // The order of these reads decides the error when several members are bad: uri, name,
  // description, then mime type.
  VERIDED_TRY(uri, required_text(*o, "uri"));
  VERIDED_TRY(name, required_text(*o, "name"));
  VERIDED_TRY(description, optional_text(o->find("description")));
  // The spelling is settled first and the pointer, possibly null, goes on to optional_text, so
  // both spellings together fail even if one is null.
  VERIDED_TRY(mime_member, aliased(*o, "mimeType", "mime_type"));
  VERIDED_TRY(mime, optional_text(*mime_member));
  return McpResourceInfo{std::move(*uri), std::move(*name), std::move(*description), std::move(*mime)};
}

namespace {

// One `"key":` of a record's text, preceded by a comma unless it opens the object.
void record_member(std::string& out, std::string_view key) {
  // Works for a string that began as a single brace; after that each earlier member, nested or
  // not, makes the length exceed 1.
  if (out.size() > 1) out += ',';
  core::json::write_string(out, key);
  out += ':';
}

// R needs a static from_json that takes a Json value; a parse failure returns before it is called.
template <class R>
Result<R, std::string> record_from_text(std::string_view text) {
  VERIDED_TRY(value, parse_record_text(text));
  return R::from_json(*value);
}

}  // namespace

std::string McpToolInfo::to_json_text() const {
  std::string out = "{";
  record_member(out, "name");
  core::json::write_string(out, name);
  // from_json turns a missing description into an empty one, so leaving it out loses nothing when
  // the text is read back.
  if (!description.empty()) {
    record_member(out, "description");
    core::json::write_string(out, description);
  }
  record_member(out, "inputSchema");
  core::json::write(out, input_schema);
  out += '}';
  return out;
}

Result<McpToolInfo, std::string> McpToolInfo::from_json_text(std::string_view text) {
  return record_from_text<McpToolInfo>(text);
}

std::string McpResourceInfo::to_json_text() const {
  std::string out = "{";
  record_member(out, "uri");
  core::json::write_string(out, uri);
  record_member(out, "name");
  core::json::write_string(out, name);
  // Tests presence and not length: an empty description is written as "" and stays distinct from
  // none.
  if (description) {
    record_member(out, "description");
    core::json::write_string(out, *description);
  }
  if (mime_type) {
    record_member(out, "mimeType");
    core::json::write_string(out, *mime_type);
  }
  out += '}';
  return out;
}

Result<McpResourceInfo, std::string> McpResourceInfo::from_json_text(std::string_view text) {
  return record_from_text<McpResourceInfo>(text);
}

std::string ServerInfo::to_json_text() const {
  std::string out = "{";
  record_member(out, "name");
  core::json::write_string(out, name);
  record_member(out, "version");
  core::json::write_string(out, version);
  record_member(out, "capabilities");
  // Appended raw because it is already JSON text; write_string would turn the object into a quoted
  // string.
  out += capabilities.to_json_text();
  out += '}';
  return out;
}

Result<ServerInfo, std::string> ServerInfo::from_json(const Json& value) {
  const JsonObject* o = value.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(value, "struct ServerInfo"));
  ServerInfo info;
  VERIDED_TRY(name, required_text(*o, "name"));
  VERIDED_TRY(version, required_text(*o, "version"));
  info.name = std::move(*name);
  info.version = std::move(*version);
  if (const Json* caps = o->find("capabilities")) {
    // A null set is refused: the set is a record, not an optional member.
    if (caps->is_null()) return std::unexpected(invalid_type(*caps, "struct ServerCapabilities"));
    // The set may come in its array form even though the enclosing record must be an object.
    VERIDED_TRY(read, ServerCapabilities::from_json(*caps));
    info.capabilities = std::move(*read);
  }
  return info;
}

Result<ServerInfo, std::string> ServerInfo::from_json_text(std::string_view text) {
  return record_from_text<ServerInfo>(text);
}

}  // namespace verided::mcp

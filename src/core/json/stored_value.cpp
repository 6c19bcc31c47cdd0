/*
 * Turns a ValueMap into JSON text and back, keeping what plain JSON cannot hold. write_stored_map
 * picks the plain or the tagged form, and read_stored_map recognises the tagged one by its single
 * reserved member. write_typed and read_typed are a matching pair that recurse through arrays and
 * objects, so a change to a tag on one side needs the same change on the other. A fault at any
 * level of the tagged form is handed back up and no partial map comes out.
 */
#include "core/json/stored_value.hpp"

#include <cmath>
#include <utility>

#include "core/base64.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::core::json {

namespace {

void write_typed(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Float: {
      const double x = value.as_float();
      if (std::isfinite(x)) {
        write(out, value);
        return;
      }
      out += R"({"f":)";
      write_string(out, std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity");
      out += '}';
      return;
    }
    case Value::Kind::Bytes:
      out += R"({"b":)";
      write_string(out, base64::encode(value.as_bytes().view()));
      out += '}';
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_typed(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += R"({"o":{)";
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key.view());
        out += ':';
        write_typed(out, member);
      }
      out += "}}";
      return;
    }
    // Null, bool, integer and string need no tag: the plain writer's form is already the typed
    // one.
    default:
      write(out, value);
      return;
  }
}

Error typed_fault(std::string message) {
  Error error;
  error.message = "stored value: " + std::move(message);
  return error;
}

Result<Value, Error> read_typed(const Json& doc);

Result<Value, Error> read_tagged(const JsonObject& object) {
  if (object.size() != 1) return std::unexpected(typed_fault("a tagged object has one member"));
  const auto& [tag, body] = object.members().front();
  if (tag == "o" && body.is_object()) {
    ValueMap::Entries entries;
    for (const auto& [key, member] : body.as_object()) {
      auto value = read_typed(member);
      if (!value) return std::unexpected(std::move(value.error()));
      entries.emplace_back(SharedText(key), std::move(*value));
    }
    return Value(ValueMap::from_entries(std::move(entries)));
  }
  if (tag == "b" && body.is_string()) {
    auto bytes = base64::decode_padded(body.as_string());
    if (!bytes) return std::unexpected(typed_fault("bytes that are not base64"));
    return Value::bytes(*bytes);
  }
  if (tag == "f" && body.is_string()) {
    const std::string& word = body.as_string();
    if (word == "NaN") return Value(std::nan(""));
    if (word == "Infinity") return Value(HUGE_VAL);
    if (word == "-Infinity") return Value(-HUGE_VAL);
  }
  // Also reached when the tag is known but its body does not fit: {"o":[]} and {"f":"1.5"} both
  // end here.
  return std::unexpected(typed_fault("unknown tag \"" + tag + "\""));
}

Result<Value, Error> read_typed(const Json& doc) {
  // In the tagged form a bare object can only be a tag, so a stored key such as "b" is met one
  // level down, inside "o", where it is read as a key.
  if (doc.is_object()) return read_tagged(doc.as_object());
  if (doc.is_array()) {
    Array items;
    for (const Json& item : doc.as_array()) {
      auto value = read_typed(item);
      if (!value) return std::unexpected(std::move(value.error()));
      items.push_back(std::move(*value));
    }
    return Value(std::move(items));
  }
  return Value::from_json(doc);
}

}  // namespace

std::string write_stored_map(const ValueMap& map) {
  std::string out;
  // Written plainly, {"__verided_typed_value__":5} would be taken for the tagged form of 5, which
  // is no map, and be refused. Tagged, it becomes
  // {"__verided_typed_value__":{"o":{"__verided_typed_value__":5}}} and the key survives.
  const bool reserved = map.size() == 1 && map.contains(kTypedValueMember);
  if (!reserved && !unstorable_refusal(map)) {
    write(out, map);
    return out;
  }
  out += '{';
  write_string(out, kTypedValueMember);
  out += ':';
  write_typed(out, Value(map));
  out += '}';
  return out;
}

Result<ValueMap, Error> read_stored_map(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // A second member beside the reserved key makes this a plain map, matching the size test in
  // write_stored_map.
  const Json* typed = doc->is_object() && doc->as_object().size() == 1 ? doc->find(kTypedValueMember) : nullptr;
  if (typed == nullptr) return read<ValueMap>(text);
  auto value = read_typed(*typed);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(typed_fault("the stored value is no map"));
  return std::move(value->as_object());
}

}  // namespace verided::core::json

/*
 * Checks a parsed JSON value against a schema by walking both together, depth first.
 * OutputSchema::validate starts a Validator at the root with an empty path; check calls itself for
 * elements and members, lengthening the path, and appends each violation to the shared vector, so
 * the order of the walk is the order of the report.
 */
#include "pellix/llm/output_schema.hpp"

#include <cmath>

#include <fmt/format.h>

namespace verided::pellix::llm {

namespace {

using core::json::Json;

// Holds only a reference to the caller's vector, which must outlive it.
class Validator {
 public:
  explicit Validator(std::vector<SchemaViolation>& out) : out_(out) {}

  void check(const Json& value, const Json& schema, const std::string& path) {
    const Json::Object* rules = schema.if_object();
    // A schema that is not an object, such as true or false, sets no rules and accepts any value.
    if (rules == nullptr) return;
    if (const Json* type = rules->find("type"); type != nullptr && type->is_string()) {
      const std::string& expected = type->as_string();
      const std::string_view actual = json_type_name(value);
      // An integer satisfies "number", but 3.5 does not satisfy "integer". A type name that
      // json_type_name never returns fails for every value.
      if (expected != actual && !(expected == "number" && actual == "integer")) {
        add(path, fmt::format("expected type \"{}\", got \"{}\"", expected, actual));
        return;
      }
    }
    // Without a "type", rules for another kind are passed over: a string meets a schema that has
    // only "items" or "required".
    if (const Json::Array* elements = value.if_array()) {
      if (const Json* items = rules->find("items")) {
        for (std::size_t i = 0; i < elements->size(); ++i) check((*elements)[i], *items, fmt::format("{}[{}]", path, i));
      }
    }
    if (const Json::Object* members = value.if_object()) {
      if (const Json* required = rules->find("required"); required != nullptr && required->is_array()) {
        for (const Json& name : required->as_array()) {
          // Names in "required" that are not text are ignored.
          if (!name.is_string() || members->contains(name.as_string())) continue;
          add(path + "." + name.as_string(), fmt::format("required field \"{}\" is missing", name.as_string()));
        }
      }
      if (const Json* properties = rules->find("properties"); properties != nullptr && properties->is_object()) {
        // Schema members are held in ascending name order.
        for (const auto& [name, subschema] : properties->as_object()) {
          // An absent member is no violation here; only "required" reports it. Members the schema
          // does not name go unchecked.
          if (const Json* member = members->find(name)) check(*member, subschema, path + "." + name);
        }
      }
    }
  }

 private:
  void add(const std::string& path, std::string message) {
    // The root's path is empty, so that children start with "." or "[", as in ".items[2].name".
    out_.push_back({path.empty() ? std::string("(root)") : path, std::move(message)});
  }

  std::vector<SchemaViolation>& out_;
};

}  // namespace

std::string_view json_type_name(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Int:
    case Json::Kind::UInt: return "integer";
    case Json::Kind::Float: {
      const double f = value.as_float();
      // Infinity equals its own truncation, so without the finite test it would pass as an
      // integer.
      return std::isfinite(f) && std::trunc(f) == f ? "integer" : "number";
    }
    case Json::Kind::String: return "string";
    case Json::Kind::Array: return "array";
    case Json::Kind::Object: return "object";
  }
  return "null";
}

std::vector<SchemaViolation> OutputSchema::validate(const Json& value, const Json& schema) {
  std::vector<SchemaViolation> violations;
  Validator(violations).check(value, schema, std::string());
  return violations;
}

}  // namespace verided::pellix::llm

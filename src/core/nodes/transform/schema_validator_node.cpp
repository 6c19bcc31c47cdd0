// SchemaValidatorNode: checks a value against a small schema (its type, required fields
// and per-field types) and reports every violation as text, without failing.
#include <fmt/format.h>

#include "core/nodes/transform/node_inputs.hpp"
#include "core/nodes/transform/schema_validator.hpp"
#include "core/nodes/transform/transform_node.hpp"
#include "core/nodes/transform/transform_nodes.hpp"

namespace verided::core {

// Names are compared exactly, including case, with a few aliases. An integer satisfies "number"
// and "float", so 3 passes both, but "integer" refuses 3.0.
bool schema_type_matches(const Value& value, std::string_view type_name) {
  using K = Value::Kind;
  const K kind = value.kind();
  if (type_name == "null") return kind == K::Null;
  if (type_name == "bool" || type_name == "boolean") return kind == K::Bool;
  if (type_name == "integer") return kind == K::Integer;
  if (type_name == "number" || type_name == "float") return kind == K::Integer || kind == K::Float;
  if (type_name == "string") return kind == K::String;
  if (type_name == "array") return kind == K::Array;
  if (type_name == "object") return kind == K::Object;
  // An unrecognised name matches no value, so it appears as a type violation of the data and not
  // as an error in the schema.
  return false;
}

namespace {

// The schema's "type" when it is a String, else nullptr: a "type" of another kind imposes
// nothing.
const SharedText* schema_type(const ValueMap& schema) {
  const Value* type = schema.find("type");
  return type == nullptr ? nullptr : type->if_string();
}

// Fails only when "data" is absent or "schema" is absent or not an object; violations are ordinary
// output. The checks run in the order overall type, required fields, field types, and they collect
// every violation instead of stopping at the first. Data {"age": "x"} with "name" required and
// "age" typed "integer" gives two errors and valid = false.
NodeResult run_schema_validator(const ValueMap& inputs) {
  const auto data = transform::required_value(inputs, "data");
  if (!data) return unexpected(data.error());
  const auto schema = transform::required_object(inputs, "schema");
  if (!schema) return unexpected(schema.error());
  // The first star unwraps the lookup result, the second follows its pointer into inputs, so
  // nothing is copied.
  const Value& value = **data;

  Array errors;
  // A mismatch here does not end the run: an object checked against type "string" still has its
  // fields examined below.
  if (const SharedText* type = schema_type(**schema); type != nullptr && !schema_type_matches(value, *type)) {
    errors.push_back(Value::from_string(fmt::format("expected type '{}', got '{}'", type->view(), value.type_name())));
  }
  // Field rules apply to objects only. A scalar or an array checked against a schema that has
  // "required" but no "type" is therefore valid.
  if (const ValueMap* object = value.if_object()) {
    const Value* required = (*schema)->find("required");
    // A "required" that is not an array imposes nothing.
    if (const Array* keys = required == nullptr ? nullptr : required->if_array()) {
      for (const Value& key : *keys) {
        const SharedText* name = key.if_string();
        // Presence is enough, so a required field that holds null passes. Elements that are not
        // strings are skipped.
        if (name != nullptr && !object->contains(name->view())) {
          errors.push_back(Value::from_string(fmt::format("missing required field: '{}'", name->view())));
        }
      }
    }
    const Value* properties = (*schema)->find("properties");
    if (const ValueMap* fields = properties == nullptr ? nullptr : properties->if_object()) {
      for (const auto& [field, sub_schema] : *fields) {
        const Value* field_value = object->find(field.view());
        const ValueMap* sub = sub_schema.if_object();
        // An absent field is no violation here, since absence is reported only through "required".
        // A sub-schema that is not an object is ignored.
        if (field_value == nullptr || sub == nullptr) continue;
        // Only "type" is read from a sub-schema, so checking goes one level deep: its own
        // "required" or "properties" have no effect.
        const SharedText* type = schema_type(*sub);
        if (type != nullptr && !schema_type_matches(*field_value, *type)) {
          errors.push_back(Value::from_string(fmt::format("field '{}': expected type '{}', got '{}'", field.view(),
                                                          type->view(), field_value->type_name())));
        }
      }
    }
  }
  ValueMap out;
  // Must come before the next insert, which moves the errors away.
  out.insert("valid", Value(errors.empty()));
  out.insert("errors", Value(std::move(errors)));
  return out;
}

}  // namespace

std::unique_ptr<NodeFactory> make_schema_validator_factory() {
  using K = ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "SchemaValidatorNode",
      .description = "Basic type validation",
      .tags = {"transform", "validation", "schema"},
      .inputs = {{"data", K::Any, true, "The data to validate"},
                 {"schema", K::Object, true, "The validation schema"}},
      .outputs = {{"valid", K::Boolean, false, "Whether the data matches the schema"},
                  {"errors", ParamType::array_of(K::String), false, "Array of error description strings"}},
      .run = run_schema_validator,
  });
}

}  // namespace verided::core

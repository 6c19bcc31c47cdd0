// SchemaValidatorNode: checks a value against a small schema (its type, required fields
// and per-field types) and reports every violation as text, without failing.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/schema_validator.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

bool schema_type_matches(const core::Value& value, std::string_view type_name) {
  using K = core::Value::Kind;
  const K kind = value.kind();
  if (type_name == "null") return kind == K::Null;
  if (type_name == "bool" || type_name == "boolean") return kind == K::Bool;
  if (type_name == "integer") return kind == K::Integer;
  if (type_name == "number" || type_name == "float") return kind == K::Integer || kind == K::Float;
  if (type_name == "string") return kind == K::String;
  if (type_name == "array") return kind == K::Array;
  if (type_name == "object") return kind == K::Object;
  return false;
}

namespace {

// The schema's "type" when it is a String, else nullptr: a "type" of another kind imposes
// nothing.
const core::SharedText* schema_type(const core::ValueMap& schema) {
  const core::Value* type = schema.find("type");
  return type == nullptr ? nullptr : type->if_string();
}

workflow::NodeResult run_schema_validator(const core::ValueMap& inputs) {
  VERIDED_TRY(data, transform::required_value(inputs, "data"));
  VERIDED_TRY(schema, transform::required_object(inputs, "schema"));
  const core::Value& value = **data;

  core::Array errors;
  if (const core::SharedText* type = schema_type(**schema); type != nullptr && !schema_type_matches(value, *type)) {
    errors.push_back(core::Value::from_string(fmt::format("expected type '{}', got '{}'", type->view(), value.type_name())));
  }
  if (const core::ValueMap* object = value.if_object()) {
    const core::Value* required = (*schema)->find("required");
    if (const core::Array* keys = required == nullptr ? nullptr : required->if_array()) {
      for (const core::Value& key : *keys) {
        const core::SharedText* name = key.if_string();
        if (name != nullptr && !object->contains(name->view())) {
          errors.push_back(core::Value::from_string(fmt::format("missing required field: '{}'", name->view())));
        }
      }
    }
    const core::Value* properties = (*schema)->find("properties");
    if (const core::ValueMap* fields = properties == nullptr ? nullptr : properties->if_object()) {
      for (const auto& [field, sub_schema] : *fields) {
        const core::Value* field_value = object->find(field.view());
        const core::ValueMap* sub = sub_schema.if_object();
        if (field_value == nullptr || sub == nullptr) continue;
        const core::SharedText* type = schema_type(*sub);
        if (type != nullptr && !schema_type_matches(*field_value, *type)) {
          errors.push_back(core::Value::from_string(fmt::format("field '{}': expected type '{}', got '{}'", field.view(),
                                                          type->view(), field_value->type_name())));
        }
      }
    }
  }
  core::ValueMap out;
  out.insert("valid", core::Value(errors.empty()));
  out.insert("errors", core::Value(std::move(errors)));
  return out;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_schema_validator_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "SchemaValidatorNode",
      .description = "Basic type validation",
      .tags = {"transform", "validation", "schema"},
      .inputs = {{"data", K::Any, true, "The data to validate"},
                 {"schema", K::Object, true, "The validation schema"}},
      .outputs = {{"valid", K::Boolean, false, "Whether the data matches the schema"},
                  {"errors", workflow::ParamType::array_of(K::String), false, "Array of error description strings"}},
      .run = run_schema_validator,
  });
}

}  // namespace verided::nodes

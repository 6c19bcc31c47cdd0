// SchemaValidatorNode: checks a value against a small JSON Schema (its type or list of
// types, required fields and per-field schemas, nested) and reports every violation as
// text. A schema it cannot read, or one using a keyword it does not check, is refused:
// never reported valid for data the schema would reject.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/setting_words.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/schema_validator.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

// The type names a schema may give, JSON Schema's own first; "bool" and "float" are this
// node's older names for "boolean" and "number".
constexpr std::array<std::string_view, 9> kTypeWords{"null",   "boolean", "integer", "number", "string",
                                                     "array",  "object",  "bool",    "float"};
enum class SchemaType { Null, Boolean, Integer, Number, String, Array, Object };

SchemaType type_of_word(std::size_t at) {
  if (at == 7) return SchemaType::Boolean;
  if (at == 8) return SchemaType::Number;
  return static_cast<SchemaType>(at);
}

// A Float with no fraction is an integer, as JSON Schema counts numbers.
bool is_integral(const Value& value) {
  if (value.is_integer()) return true;
  const double* x = value.if_float();
  return x != nullptr && std::isfinite(*x) && std::trunc(*x) == *x;
}

bool type_matches(const Value& value, SchemaType type) {
  using K = Value::Kind;
  const K kind = value.kind();
  switch (type) {
    case SchemaType::Null: return kind == K::Null;
    case SchemaType::Boolean: return kind == K::Bool;
    case SchemaType::Integer: return is_integral(value);
    case SchemaType::Number: return kind == K::Integer || kind == K::Float;
    case SchemaType::String: return kind == K::String;
    case SchemaType::Array: return kind == K::Array;
    case SchemaType::Object: return kind == K::Object;
  }
  return false;
}

// Validation keywords of JSON Schema this node does not check. A schema that uses one is
// refused rather than reported valid for data the keyword would reject.
constexpr std::array<std::string_view, 35> kUncheckedKeywords{
    "enum",          "const",         "minimum",          "maximum",          "exclusiveMinimum",
    "exclusiveMaximum", "multipleOf", "minLength",        "maxLength",        "pattern",
    "items",         "prefixItems",   "contains",         "minItems",         "maxItems",
    "uniqueItems",   "minContains",   "maxContains",      "additionalProperties", "patternProperties",
    "propertyNames", "minProperties", "maxProperties",    "dependentRequired", "dependentSchemas",
    "allOf",         "anyOf",         "oneOf",            "not",              "if",
    "$ref",          "$dynamicRef",   "unevaluatedItems", "unevaluatedProperties", "dependencies"};

NodeError unreadable_schema(std::string_view at, std::string_view expected, const Value& got) {
  return NodeError::invalid_input(std::string(at), std::string(expected), std::string(node_config::value_kind_text(got)));
}

// The schema's types: none when it gives no "type"; a name or a non-empty list of names,
// each read as a type word. Any other "type" is a schema the node cannot read.
Result<std::vector<std::pair<SchemaType, std::string_view>>, NodeError> schema_types(const ValueMap& schema,
                                                                                    const std::string& at) {
  std::vector<std::pair<SchemaType, std::string_view>> types;
  const Value* type = schema.find("type");
  if (type == nullptr) return types;
  const std::string name = at + ".type";
  if (type->is_string()) {
    VERIDED_TRY(word, node_config::read_word(*type, name, kTypeWords));
    types.emplace_back(type_of_word(*word), type->as_string().view());
    return types;
  }
  const core::Array* list = type->if_array();
  if (list == nullptr || list->empty())
    return std::unexpected(unreadable_schema(name, "a type name or a non-empty array of type names", *type));
  for (std::size_t i = 0; i < list->size(); ++i) {
    VERIDED_TRY(word, node_config::read_word((*list)[i], fmt::format("{}[{}]", name, i), kTypeWords));
    types.emplace_back(type_of_word(*word), (*list)[i].as_string().view());
  }
  return types;
}

std::string type_names_text(const std::vector<std::pair<SchemaType, std::string_view>>& types) {
  std::string text;
  for (const auto& [type, word] : types) {
    if (!text.empty()) text += "' or '";
    text += word;
  }
  return text;
}

Result<void, NodeError> refuse_unchecked_keywords(const ValueMap& schema, const std::string& at) {
  for (std::string_view keyword : kUncheckedKeywords)
    if (schema.contains(keyword))
      return std::unexpected(NodeError::invalid_input(
          fmt::format("{}.{}", at, keyword), "a schema of 'type', 'required' and 'properties' only",
          fmt::format("the keyword '{}', which SchemaValidatorNode does not check", keyword)));
  return {};
}

struct Check {
  core::Array errors;
  void add(const std::string& prefix, std::string message) {
    errors.push_back(Value::from_string(prefix.empty() ? std::move(message) : prefix + message));
  }
};

Result<void, NodeError> check_value(const Value& value, const Value& schema_value, const std::string& at,
                                    const std::string& prefix, Check& check);

Result<void, NodeError> check_required(const ValueMap& object, const ValueMap& schema, const std::string& at,
                                       const std::string& prefix, Check& check) {
  const Value* required = schema.find("required");
  if (required == nullptr) return {};
  const core::Array* keys = required->if_array();
  if (keys == nullptr) return std::unexpected(unreadable_schema(at + ".required", "an array of strings", *required));
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const core::SharedText* name = (*keys)[i].if_string();
    if (name == nullptr)
      return std::unexpected(unreadable_schema(fmt::format("{}.required[{}]", at, i), "a string", (*keys)[i]));
    if (!object.contains(name->view())) check.add(prefix, fmt::format("missing required field: '{}'", name->view()));
  }
  return {};
}

Result<void, NodeError> check_properties(const ValueMap& object, const ValueMap& schema, const std::string& at,
                                         const std::string& prefix, Check& check) {
  const Value* properties = schema.find("properties");
  if (properties == nullptr) return {};
  const ValueMap* fields = properties->if_object();
  if (fields == nullptr) return std::unexpected(unreadable_schema(at + ".properties", "an object", *properties));
  for (const auto& [field, sub_schema] : *fields) {
    const std::string sub_at = fmt::format("{}.properties.{}", at, field.view());
    const Value* field_value = object.find(field.view());
    if (field_value == nullptr) {
      // An absent field is the required rule's to report, but its schema must still be one.
      if (!sub_schema.is_bool() && !sub_schema.is_object())
        return std::unexpected(unreadable_schema(sub_at, "a schema (an object or a boolean)", sub_schema));
      continue;
    }
    VERIDED_TRY(field_checked, check_value(*field_value, sub_schema, sub_at, fmt::format("{}field '{}': ", prefix, field.view()),
                                 check));
  }
  return {};
}

// Checks one value against one schema (an object, or true/false as JSON Schema allows),
// adding a message per violation; refuses a schema it cannot read.
Result<void, NodeError> check_value(const Value& value, const Value& schema_value, const std::string& at,
                                    const std::string& prefix, Check& check) {
  if (const bool* accepts = schema_value.if_bool()) {
    if (!*accepts) check.add(prefix, "no value is allowed here");
    return {};
  }
  const ValueMap* schema = schema_value.if_object();
  if (schema == nullptr)
    return std::unexpected(unreadable_schema(at, "a schema (an object or a boolean)", schema_value));
  VERIDED_TRY(keywords_allowed, refuse_unchecked_keywords(*schema, at));
  VERIDED_TRY(types, schema_types(*schema, at));
  if (!types->empty() && std::none_of(types->begin(), types->end(),
                                      [&](const auto& type) { return type_matches(value, type.first); }))
    check.add(prefix, fmt::format("expected type '{}', got '{}'", type_names_text(*types), value.type_name()));
  if (const ValueMap* object = value.if_object()) {
    VERIDED_TRY(required_checked, check_required(*object, *schema, at, prefix, check));
    VERIDED_TRY(properties_checked, check_properties(*object, *schema, at, prefix, check));
  }
  return {};
}

// Reads the whole schema before any value is checked, so a schema the node cannot read is
// refused whatever the data (a "required" of another kind is refused for the number 5 too).
Result<void, NodeError> read_schema(const Value& schema_value, const std::string& at) {
  if (schema_value.is_bool()) return {};
  const ValueMap* schema = schema_value.if_object();
  if (schema == nullptr)
    return std::unexpected(unreadable_schema(at, "a schema (an object or a boolean)", schema_value));
  VERIDED_TRY(keywords_allowed, refuse_unchecked_keywords(*schema, at));
  VERIDED_TRY(types, schema_types(*schema, at));
  Check unused;
  VERIDED_TRY(required_read, check_required(ValueMap{}, *schema, at, "", unused));
  const Value* properties = schema->find("properties");
  if (properties == nullptr) return {};
  const ValueMap* fields = properties->if_object();
  if (fields == nullptr) return std::unexpected(unreadable_schema(at + ".properties", "an object", *properties));
  for (const auto& [field, sub_schema] : *fields) {
    VERIDED_TRY(field_read, read_schema(sub_schema, fmt::format("{}.properties.{}", at, field.view())));
  }
  return {};
}

const workflow::NodeSettings& schema_validator_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "The data to validate", .required = true},
      {.key = "schema", .kind = SettingKind::Object, .description = "The validation schema", .required = true},
  }};
  return declared;
}

workflow::NodeResult run_schema_validator(const ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(schema_validator_settings(), inputs));
  const Value& schema_value = *inputs.find("schema");
  VERIDED_TRY(schema_read, read_schema(schema_value, "schema"));
  Check check;
  VERIDED_TRY(checked, check_value(*inputs.find("data"), schema_value, "schema", "", check));
  ValueMap out;
  out.insert("valid", Value(check.errors.empty()));
  out.insert("errors", Value(std::move(check.errors)));
  return out;
}

}  // namespace

bool schema_type_matches(const core::Value& value, std::string_view type_name) {
  const auto at = core::setting_words::find(type_name, kTypeWords);
  return at && type_matches(value, type_of_word(*at));
}

std::unique_ptr<workflow::NodeFactory> make_schema_validator_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "SchemaValidatorNode",
      .description = "Basic type validation",
      .tags = {"transform", "validation", "schema"},
      .settings = &schema_validator_settings(),
      .outputs = {{"valid", K::Boolean, false, "Whether the data matches the schema"},
                  {"errors", workflow::ParamType::array_of(K::String), false, "Array of error description strings"}},
      .run = run_schema_validator,
  });
}

}  // namespace verided::nodes

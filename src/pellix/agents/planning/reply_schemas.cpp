/*
 * Builds the JSON schemas for the planning replies out of a few small helpers for typed values,
 * enumerations, arrays and objects. The inner schema of a list element is built first and then
 * moved into the array that holds it. A schema steers the shape of a reply but cannot express
 * rules that depend on other parts of it, so checks such as the dependency bound remain with the
 * code that reads the reply.
 */
#include "pellix/agents/planning/reply_schemas.hpp"

#include <initializer_list>
#include <string_view>

namespace verided::pellix::agents {

namespace {

using core::json::Json;
using core::json::JsonObject;

Json typed(std::string_view type) { return Json(JsonObject{{"type", Json(type)}}); }

// Serves both for "required" lists and for "enum" values, since each is an array of strings in
// JSON Schema.
Json names(std::initializer_list<std::string_view> items) {
  Json::Array out;
  for (const std::string_view item : items) out.emplace_back(item);
  return Json(std::move(out));
}

Json enumeration(std::initializer_list<std::string_view> items) {
  return Json(JsonObject{{"type", Json("string")}, {"enum", names(items)}});
}

Json array_of(Json items) { return Json(JsonObject{{"type", Json("array")}, {"items", std::move(items)}}); }

Json string_array() { return array_of(typed("string")); }

Json non_negative_integer() { return Json(JsonObject{{"type", Json("integer")}, {"minimum", Json(0)}}); }

// Required names and properties are given separately and not compared here, so a renamed member
// must be changed in both. No "additionalProperties" is set, which in JSON Schema leaves extra
// members allowed.
Json object_schema(Json required, JsonObject properties) {
  return Json(
      JsonObject{{"type", Json("object")}, {"required", std::move(required)}, {"properties", Json(std::move(properties))}});
}

// Shared by the diagnosis and recomposition schemas, so both offer the same five strategies.
Json strategies() { return enumeration({"RETRY", "REPLACE", "SKIP", "RESTRUCTURE", "ABORT"}); }

}  // namespace

Json decomposition_schema() {
  // The same closed range that check_subtask enforces when the reply is read; the two must change
  // together.
  Json complexity(JsonObject{{"type", Json("number")}, {"minimum", Json(0.0)}, {"maximum", Json(1.0)}});
  Json subtask = object_schema(names({"description", "capabilities", "complexity", "dependencies", "required_context_keys"}),
                               JsonObject{{"description", typed("string")},
                                          {"capabilities", string_array()},
                                          {"complexity", std::move(complexity)},
                                          {"dependencies", array_of(non_negative_integer())},
                                          {"required_context_keys", string_array()}});
  return object_schema(names({"subtasks"}), JsonObject{{"subtasks", array_of(std::move(subtask))}});
}

Json design_schema() {
  return object_schema(names({"name", "description", "capabilities", "tool_ids"}),
                       JsonObject{{"name", typed("string")},
                                  {"description", typed("string")},
                                  {"capabilities", string_array()},
                                  {"tool_ids", string_array()},
                                  {"system_prompt", typed("string")}});
}

// The category names must stay equal to kDiagnosisCategoryNames, by which the reply is read. The
// context is requested as an object, although Diagnosis accepts any JSON value there.
Json diagnosis_schema() {
  return object_schema(
      names({"category", "root_cause", "suggested_strategy", "retryable", "context"}),
      JsonObject{{"category", enumeration({"TRANSIENT", "PERMANENT", "RESOURCE", "DEPENDENCY", "CONFIGURATION"})},
                 {"root_cause", typed("string")},
                 {"suggested_strategy", strategies()},
                 {"retryable", typed("boolean")},
                 {"context", typed("object")}});
}

// The members are not tied to the action type, so {"type": "retry_node"} without a node_id already
// satisfies this schema.
Json recomposition_schema() {
  Json action = object_schema(
      names({"type"}),
      JsonObject{{"type", enumeration({"retry_node", "replace_node", "skip_node", "add_node", "remove_node", "abort_plan"})},
                 {"node_id", typed("string")},
                 {"old_node_id", typed("string")},
                 {"new_description", typed("string")},
                 {"new_capabilities", string_array()},
                 {"depends_on", string_array()},
                 {"reason", typed("string")},
                 {"description", typed("string")},
                 {"capabilities", string_array()}});
  // An empty "actions" array also satisfies the schema; Recomposer::recompose turns it into an
  // error.
  return object_schema(names({"strategy", "description", "actions"}),
                       JsonObject{{"strategy", strategies()},
                                  {"description", typed("string")},
                                  {"actions", array_of(std::move(action))}});
}

// The node list is left out of "required", so a reply may omit "optional_nodes" altogether.
// Indices are bounded from below only.
Json composition_schema() {
  Json edge = object_schema(names({"from_index", "to_index", "edge_type"}),
                            JsonObject{{"from_index", non_negative_integer()},
                                       {"to_index", non_negative_integer()},
                                       {"edge_type", enumeration({"data_dependency", "completion_dependency"})}});
  return object_schema(names({"name", "edges"}), JsonObject{{"name", typed("string")},
                                                            {"edges", array_of(std::move(edge))},
                                                            {"optional_nodes", array_of(non_negative_integer())}});
}

}  // namespace verided::pellix::agents

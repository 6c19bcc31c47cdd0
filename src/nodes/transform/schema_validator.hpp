// The type check of SchemaValidatorNode's schemas. A pure function; any thread.
#pragma once

#include <string_view>

#include "core/value.hpp"

namespace verided::nodes {

// Whether the value's kind is one the schema type name stands for: "null", "bool" or
// "boolean", "integer", "number" or "float" (Integer or Float), "string", "array",
// "object", read as setting words are (case and separators folded); a Float with no
// fraction is an integer, as in JSON Schema. Any other name ("bytes" included) matches nothing.
bool schema_type_matches(const core::Value& value, std::string_view type_name);

}  // namespace verided::nodes

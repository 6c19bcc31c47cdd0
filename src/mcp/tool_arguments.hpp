// The check of a tools/call's arguments against the tool's input schema, before the tool
// runs: the one checker of every MCP server of the system. Pure functions over JSON values,
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::mcp {

// The first fault of the arguments against the schema, as a text the caller (or the model
// behind it) can act on, naming where it lies ("argument \"address.zip\" must be integer, not
// null"); none when they pass. The arguments must form an object (null counts as the empty one).
//
// What is checked, at every depth (JSON Schema, as tool input schemas use it):
//  - "type", a word or a list of words; "null" must be named for a null to pass, and "integer"
//    takes integers only (no number with a fraction or exponent);
//  - "enum" and "const" (numbers compared by value);
//  - objects: "required", "properties", "additionalProperties" (false, or a schema for the
//    members "properties" does not name), "minProperties", "maxProperties";
//  - arrays: "items" (one schema for every item, or a list for the leading ones),
//    "prefixItems", "minItems", "maxItems", "uniqueItems";
//  - strings: "minLength" and "maxLength" (in characters), "pattern" (searched, unanchored,
//    by the shared regex engine; a pattern it cannot compile refuses the call);
//  - numbers: "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum" (number forms) and
//    "multipleOf";
//  - "allOf", "anyOf", "oneOf", "not", and "$ref" to "#" or a JSON pointer inside the schema
//    ("#/$defs/Address", "#/definitions/Address"); a reference that leads nowhere, or that
//    nests deeper than 64, refuses the call.
// Every other keyword ("format", "title", "default", "description", ...) is not checked; a
// schema that is no object checks nothing.
std::optional<std::string> tool_argument_fault(const core::json::Json& schema, const core::json::Json& arguments);

// The JSON Schema type word of a value: "null", "boolean", "integer" (a whole number's
// forms), "number", "string", "array" or "object".
std::string_view json_kind_word(const core::json::Json& value);

}  // namespace verided::mcp

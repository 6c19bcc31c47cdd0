// The check of a tools/call's arguments against the tool's input schema, before the tool
// runs: the one checker of every MCP server of the system. Pure functions over JSON values,
// safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"

namespace verided::mcp {

// The work one check may take: this many steps, and this many more for each value and
// member the arguments hold. Each value is checked against each schema once, however many
// branches reach the pair (a recursive oneOf costs what its distinct checks cost); a
// pattern run by the backtracking engine spends by the engine's own work. A check past
// the budget is cut off there and the call refused, so one call never holds a core.
inline constexpr std::size_t kArgumentCheckBaseSteps = 100'000;
inline constexpr std::size_t kArgumentCheckStepsPerValue = 64;

struct ArgumentCheckLimits {
  std::size_t base_steps = kArgumentCheckBaseSteps;
  std::size_t steps_per_value = kArgumentCheckStepsPerValue;

  // The refusal of a check past `budget` steps: the limit, and how a tool raises it.
  std::string refusal(std::size_t budget) const;
};

// The first fault of the arguments against the schema, as a text the caller (or the model
// behind it) can act on, naming where it lies ("argument \"address.zip\" must be integer, not
// null"); none when they pass. The arguments must form an object (null counts as the empty one).
//
// A number written beyond the range of a double, other than an integer in full digits
// (1e400), refuses the call naming the argument; an integer of any size is checked exactly.
//
// What is checked, at every depth (JSON Schema, Draft 2020-12, as tool input schemas use it):
//  - "type", a word or a list of words; "null" must be named for a null to pass, and "integer"
//    takes every number without a fraction (2, 2.0, 1e2, integers of any size);
//  - "enum" and "const" (numbers compared by value, exactly);
//  - objects: "required", "properties", "patternProperties", "additionalProperties" (false, or
//    a schema for the members neither of those names), "propertyNames", "minProperties",
//    "maxProperties", "dependentRequired", "dependentSchemas" and the older "dependencies";
//  - arrays: "items" (one schema for every item, or a list for the leading ones),
//    "prefixItems", "additionalItems", "minItems", "maxItems", "uniqueItems", "contains" with
//    "minContains" and "maxContains";
//  - strings: "minLength" and "maxLength" (in characters), "pattern" (searched, unanchored,
//    by the shared regex engine; a pattern it cannot compile refuses the call);
//  - numbers: "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum" (number forms) and
//    "multipleOf", all compared exactly on the numbers as written (no double rounding);
//  - "allOf", "anyOf" (to the first branch that passes), "oneOf" (to a second one that
//    passes), "not", "if"/"then"/"else", and "$ref" to "#", to a JSON pointer inside the
//    schema ("#/$defs/Address", percent-encoded as a URI fragment may be:
//    "#/$defs/My%20Model") or to a "$anchor" ("#node").
// Every keyword that applies a schema in place (allOf, anyOf, oneOf, not, if/then/else,
// $ref, dependentSchemas, dependencies) or to a part of the value (properties,
// patternProperties, additionalProperties, propertyNames, items, prefixItems,
// additionalItems, contains) counts its work alike. A check that cannot be decided refuses
// the call, whatever keyword it sits under (`not`, `if`, a branch): a reference that leads
// nowhere, a schema that applies itself to the same value again without descending into it,
// schemas nested deeper than the checker's stack allows, a pattern that cannot be compiled
// or whose match could not run to its end. A check that takes more than its work budget
// (above) refuses the call, saying so.
// Every other keyword ("format", "title", "default", "description", "unevaluatedProperties",
// "$dynamicRef", ...) is not checked; a schema that is no object checks nothing.
std::optional<std::string> tool_argument_fault(const core::json::Json& schema, const core::json::Json& arguments);
// The same, stopping early (with kArgumentCheckStopped) once `stopped` returns true; it is
// asked every thousand steps or so, from the checking thread.
std::optional<std::string> tool_argument_fault(const core::json::Json& schema, const core::json::Json& arguments,
                                               const std::function<bool()>& stopped);
std::optional<std::string> tool_argument_fault(const core::json::Json& schema, const core::json::Json& arguments,
                                               const std::function<bool()>& stopped, const ArgumentCheckLimits& limits);
inline constexpr std::string_view kArgumentCheckStopped = "the call was cancelled while its arguments were checked";

// tool_argument_fault on a blocking thread, so that the worker of the awaiting task (the
// reader of a session) stays free while a large check runs. A few checks of the process run
// at once; the others wait their turn holding no thread, so checks never fill the blocking
// pool that database calls share. A cancelled `cancelled` ends the wait (kArgumentCheckStopped).
// REQUIRES: `schema` and `arguments` outlive the await.
async::Task<std::optional<std::string>> check_tool_arguments(const core::json::Json& schema,
                                                             const core::json::Json& arguments,
                                                             std::function<bool()> stopped = {},
                                                             ArgumentCheckLimits limits = {},
                                                             async::CancellationToken cancelled = {});

// The JSON Schema type word of a value: "null", "boolean", "integer" (a whole number's
// forms), "number", "string", "array" or "object".
std::string_view json_kind_word(const core::json::Json& value);

}  // namespace verided::mcp

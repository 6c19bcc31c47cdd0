/*
 * Gives Python a run result and a streaming event that can be built, inspected and turned to and
 * from JSON. An event holds a variant, kind: each factory fills one alternative, and the getters
 * probe for the alternatives they serve and return None for the rest. A result can be put into a
 * done event and read back from it as a separate copy. JSON writing and reading are handed to
 * shared functions, while this code adds the error prefixes and the repr texts. The define
 * functions at the end register everything under its Python name.
 */
#include "bindings/python/orchestration/wire_records.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/pellix/taod_wire.hpp"
#include "core/json/reader.hpp"

namespace verided::py::orchestration {

namespace agent = ::verided::pellix::agent;
namespace executor = ::verided::pellix::executor;
using Wire = executor::CallerEventWire;

namespace wire_records_ops {
namespace {

constexpr const char kResultDoc[] =
    "Serializable result from a TAOD loop run.\n"
    "\n"
    "Contains the final response text, iteration count, tool call names, and\n"
    "elapsed wall-clock time in milliseconds.";
constexpr const char kEventDoc[] =
    "Serializable streaming event for wire transport (SSE, WebSocket, gRPC).\n"
    "\n"
    "Event types: ``\"text_delta\"``, ``\"tool_call_start\"``, ``\"tool_call_done\"``,\n"
    "``\"iteration_start\"``, ``\"done\"``, ``\"error\"``.";

// Shared by both from_json functions, so a document that cannot be read gives the same "JSON
// error: " prefix for results and events. JSON passed as a factory argument goes through
// json_argument instead and gets "invalid JSON: ".
ErrorValue wire_json_error(const core::json::Error& e) { return value_error("JSON error: " + e.to_string()); }

// ---- OrchTaodResultWire

PyOrchTaodResultWire make_result(std::string final_response, std::uint32_t iterations,
                                 std::vector<std::string> tool_calls, std::uint64_t elapsed_ms) {
  // Aggregate initialisation goes by position, so reordering the record's fields would change what
  // these values mean. The two fields after elapsed_ms have no constructor argument and start at
  // 0; finish_reason has none either and keeps the record's default.
  return {agent::TaodResultWire{std::move(final_response), iterations, std::move(tool_calls), elapsed_ms, 0, 0}};
}
std::string result_final_response(const PyOrchTaodResultWire& r) { return r.record.final_response; }
std::uint32_t result_iterations(const PyOrchTaodResultWire& r) { return r.record.iterations; }
// Returns a copy, so a Python caller that changes the list it receives leaves the record as it
// was.
std::vector<std::string> result_tool_calls(const PyOrchTaodResultWire& r) { return r.record.tool_calls; }
std::uint64_t result_elapsed_ms(const PyOrchTaodResultWire& r) { return r.record.elapsed_ms; }
std::string result_finish_reason(const PyOrchTaodResultWire& r) { return r.record.finish_reason; }
std::string result_to_json(const PyOrchTaodResultWire& r) { return pellix::taod_result_json(r.record); }
// The reader reports failure by value; its error is converted to a Python ValueError, and on
// success the record is moved into the wrapper.
std::expected<PyOrchTaodResultWire, ErrorValue> result_from_json(std::string_view json) {
  auto read = agent::read_taod_result(json);
  if (!read) return std::unexpected(wire_json_error(read.error()));
  return PyOrchTaodResultWire{std::move(*read)};
}
// Shows how many tool calls there were, not their names: 3 iterations, two tool calls and 1200 ms
// give "OrchTaodResultWire(iterations=3, tools=2, elapsed_ms=1200)".
std::string result_repr(const PyOrchTaodResultWire& r) {
  return fmt::format("OrchTaodResultWire(iterations={}, tools={}, elapsed_ms={})", r.record.iterations,
                     r.record.tool_calls.size(), r.record.elapsed_ms);
}

// ---- OrchCallerEventWire: construction

std::expected<core::json::Json, ErrorValue> json_argument(std::string_view text) {
  // The factories call this before they build an event, so an event never holds argument or result
  // text that failed to parse. What gets stored is the parsed value, not the caller's text.
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(value_error("invalid JSON: " + parsed.error().to_string()));
  return std::move(*parsed);
}

PyOrchCallerEventWire text_delta(std::string text) { return {Wire{Wire::TextDelta{std::move(text)}}}; }

std::expected<PyOrchCallerEventWire, ErrorValue> tool_call_start(std::string name, std::string id,
                                                                 std::string arguments_json) {
  auto arguments = json_argument(arguments_json);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  return PyOrchCallerEventWire{Wire{Wire::ToolCallStart{std::move(name), std::move(id), std::move(*arguments)}}};
}

std::expected<PyOrchCallerEventWire, ErrorValue> tool_call_done(std::string name, std::string id,
                                                                std::string result_json, BoolArg is_error) {
  // Only the syntax of the result is checked. Whether the tool failed comes from is_error alone
  // and is not derived from the JSON.
  auto result = json_argument(result_json);
  if (!result) return std::unexpected(std::move(result.error()));
  return PyOrchCallerEventWire{
      Wire{Wire::ToolCallDone{std::move(name), std::move(id), std::move(*result), is_error.value}}};
}

PyOrchCallerEventWire iteration_start(std::uint32_t iteration) { return {Wire{Wire::IterationStart{iteration}}}; }
// The record is copied out of the borrowed result, so the Python result object stays usable and
// independent of the event.
PyOrchCallerEventWire done(const PyOrchTaodResultWire& result) { return {Wire{Wire::Done{result.record}}}; }
PyOrchCallerEventWire error(std::string message, std::optional<std::string> code) {
  return {Wire{Wire::Error{std::move(message), std::move(code)}}};
}

// ---- OrchCallerEventWire: reading

std::string event_type(const PyOrchCallerEventWire& e) { return pellix::caller_event_type(e.event); }
// get_if yields a null pointer when the variant holds another kind, so asking for the wrong field
// gives None rather than an exception. The other optional getters below work the same way.
std::optional<std::string> event_text(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::TextDelta>(&e.event.kind)) return k->text;
  return std::nullopt;
}
// Both the start and the done kind carry a name, so each is tried in turn; at most one can match.
// A tool_call_delta event falls through to None, as it does in event_tool_call_id.
std::optional<std::string> event_tool_name(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::ToolCallStart>(&e.event.kind)) return k->name;
  if (const auto* k = std::get_if<Wire::ToolCallDone>(&e.event.kind)) return k->name;
  return std::nullopt;
}
std::optional<std::string> event_tool_call_id(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::ToolCallStart>(&e.event.kind)) return k->id;
  if (const auto* k = std::get_if<Wire::ToolCallDone>(&e.event.kind)) return k->id;
  return std::nullopt;
}
// Iteration 0 comes back as 0 and not as None, so callers should compare with None instead of
// testing for truth.
std::optional<std::uint32_t> event_iteration(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::IterationStart>(&e.event.kind)) return k->iteration;
  return std::nullopt;
}
std::optional<PyOrchTaodResultWire> event_result(const PyOrchCallerEventWire& e) {
  // Done itself initialises the record, the reverse of what the done factory does. The caller
  // receives a copy that does not depend on the event's lifetime.
  if (const auto* k = std::get_if<Wire::Done>(&e.event.kind)) return PyOrchTaodResultWire{*k};
  return std::nullopt;
}
std::optional<std::string> event_error_message(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::Error>(&e.event.kind)) return k->message;
  return std::nullopt;
}
// None has two meanings here: the event is not an error, or it is an error without a code.
// event_type or event_error_message tells them apart.
std::optional<std::string> event_error_code(const PyOrchCallerEventWire& e) {
  if (const auto* k = std::get_if<Wire::Error>(&e.event.kind)) return k->code;
  return std::nullopt;
}
bool event_is_terminal(const PyOrchCallerEventWire& e) { return e.event.is_terminal(); }
std::string event_to_json(const PyOrchCallerEventWire& e) { return pellix::caller_event_json(e.event); }
std::expected<PyOrchCallerEventWire, ErrorValue> event_from_json(std::string_view json) {
  auto read = executor::read_caller_event(json);
  if (!read) return std::unexpected(wire_json_error(read.error()));
  return PyOrchCallerEventWire{std::move(*read)};
}

// ---- OrchCallerEventWire: representation, one form per kind

std::string dollars(double x) { return fmt::format("{:.2f}", x); }

// Visitor with one overload for each kind of event. std::visit needs a match for every alternative
// of the variant, so a new kind without an overload here stops the build. tool_call_delta and
// budget_exhausted are covered although this class has no factory for them.
struct EventRepr {
  std::string operator()(const Wire::TextDelta& k) const {
    // Gives the length in place of the text, which keeps the repr short for long deltas: "hello"
    // prints as "text_delta, 5 chars".
    return fmt::format("OrchCallerEventWire(text_delta, {} chars)", k.text.size());
  }
  std::string operator()(const Wire::ToolCallStart& k) const {
    return fmt::format("OrchCallerEventWire(tool_call_start, {}, {})", k.name, k.id);
  }
  std::string operator()(const Wire::ToolCallDelta& k) const {
    return fmt::format("OrchCallerEventWire(tool_call_delta, index={}, {}, {} chars)", k.index, k.name,
                       k.arguments_delta.size());
  }
  std::string operator()(const Wire::ToolCallDone& k) const {
    return fmt::format("OrchCallerEventWire(tool_call_done, {}, {}, error={})", k.name, k.id, bool_text(k.is_error));
  }
  std::string operator()(const Wire::IterationStart& k) const {
    return fmt::format("OrchCallerEventWire(iteration_start, {})", k.iteration);
  }
  std::string operator()(const Wire::Done& k) const {
    return fmt::format("OrchCallerEventWire(done, {} iterations, {}ms)", k.iterations, k.elapsed_ms);
  }
  // The dollar signs are literal text in front of each placeholder. Amounts are rounded to two
  // decimals, so 1.5 of 2 prints as "$1.50 of $2.00", and a spend of 0.004 shows as $0.00.
  std::string operator()(const Wire::BudgetExhausted& k) const {
    return fmt::format("OrchCallerEventWire(budget_exhausted, ${} of ${})", dollars(k.consumed_usd),
                       dollars(k.budget_usd));
  }
  // An absent code is printed as the word none, so an error with only the message "timeout" gives
  // "code=none, msg=timeout".
  std::string operator()(const Wire::Error& k) const {
    return fmt::format("OrchCallerEventWire(error, code={}, msg={})", k.code ? *k.code : std::string("none"),
                       k.message);
  }
};

std::string event_repr(const PyOrchCallerEventWire& e) { return std::visit(EventRepr{}, e.event.kind); }

}  // namespace
}  // namespace wire_records_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchTaodResultWire> PyClass<orchestration::PyOrchTaodResultWire>::define() {
  using namespace orchestration;
  using namespace orchestration::wire_records_ops;
  // The constructor's name list and the text signature state the same four parameters separately;
  // change both together with make_result.
  return ClassDef<PyOrchTaodResultWire>("OrchTaodResultWire", kResultDoc)
      .constructor<&make_result>({"final_response", "iterations", "tool_calls", "elapsed_ms"})
      .text_signature("OrchTaodResultWire(final_response, iterations, tool_calls, elapsed_ms)")
      .getter<&result_final_response>("final_response")
      .getter<&result_iterations>("iterations")
      .getter<&result_tool_calls>("tool_calls")
      .getter<&result_elapsed_ms>("elapsed_ms")
      .getter<&result_finish_reason>("finish_reason")
      .method<&result_to_json>("to_json", "Serialize to JSON string.")
      .static_method<&result_from_json>("from_json", "Deserialize from JSON string.", {"json"})
      .repr<&result_repr>();
}

ClassDef<orchestration::PyOrchCallerEventWire> PyClass<orchestration::PyOrchCallerEventWire>::define() {
  using namespace orchestration;
  using namespace orchestration::wire_records_ops;
  // code is registered with a default of none, so error("x") is a valid call. The name lists must
  // stay in the order of the C++ parameters they describe.
  return ClassDef<PyOrchCallerEventWire>("OrchCallerEventWire", kEventDoc)
      .getter<&event_type>("event_type", "The event type discriminant.")
      .static_method<&text_delta>("text_delta", "Create a text_delta event.", {"text"})
      .static_method<&tool_call_start>("tool_call_start", "Create a tool_call_start event.",
                                       {"name", "id", "arguments_json"})
      .static_method<&tool_call_done>("tool_call_done", "Create a tool_call_done event.",
                                      {"name", "id", "result_json", "is_error"})
      .static_method<&iteration_start>("iteration_start", "Create an iteration_start event.", {"iteration"})
      .static_method<&done>("done", "Create a done event.", {"result"})
      .static_method<&error>("error", "Create an error event.", {"message", arg("code", none)})
      .getter<&event_text>("text", "Text content (only for text_delta events, else None).")
      .getter<&event_tool_name>("tool_name", "Tool name (for tool_call_start and tool_call_done, else None).")
      .getter<&event_tool_call_id>("tool_call_id", "Tool call ID (for tool_call_start and tool_call_done, else None).")
      .getter<&event_iteration>("iteration", "Iteration number (only for iteration_start events, else None).")
      .getter<&event_result>("result", "TAOD result (only for done events, else None).")
      .getter<&event_error_message>("error_message", "Error message (only for error events, else None).")
      .getter<&event_error_code>("error_code", "Error code (only for error events, else None).")
      .method<&event_is_terminal>("is_terminal", "Whether this is a terminal event (done, budget_exhausted, or error).")
      .method<&event_to_json>("to_json", "Serialize to JSON string.")
      .static_method<&event_from_json>("from_json", "Deserialize from JSON string.", {"json"})
      .repr<&event_repr>();
}

}  // namespace verided::py

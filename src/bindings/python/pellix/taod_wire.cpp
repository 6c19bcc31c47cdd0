// TaodResultWire and CallerEventWire: construction, getters, and the JSON and dict forms.
// The dict forms pass through a JSON object value, so their keys come in ascending order;
// reading a dict converts it whole first and then reads it with the record reader.
#include "bindings/python/pellix/taod_wire.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace executor = ::verided::pellix::executor;
namespace tf = core::text_forms;
using Wire = executor::CallerEventWire;

// Wraps the executor's result and event records for Python and moves them between three forms:
// native record, JSON text and dict. The text is the hub. to_json returns what the record writer
// produced, to_dict parses that same text into Python values, and from_dict turns the dict into
// text and gives it to the record reader, so field names and tags are settled by the writers and
// readers alone. The wrappers register getters but no setters, so Python cannot change a record
// once it is built.
std::string taod_result_json(const agent::TaodResultWire& record) {
  std::string out;
  // Sets the size of the first allocation only; a longer record makes the string grow as usual.
  out.reserve(128);
  agent::write(out, record);
  return out;
}

std::string caller_event_json(const executor::CallerEventWire& event) {
  std::string out;
  out.reserve(128);
  executor::write(out, event);
  return out;
}

// Returns an owned string, so the result does not depend on the event staying alive.
std::string caller_event_type(const executor::CallerEventWire& event) {
  return std::string(agent::to_string(event.event_kind()));
}

namespace wire_ops {
namespace {

constexpr const char kResultDoc[] =
    "Serializable mirror of TaodResult for wire transport (SSE, WebSocket, gRPC).\n"
    "\n"
    "The run's elapsed duration is carried as ``elapsed_ms`` (whole milliseconds) for a\n"
    "JSON-friendly representation.\n"
    "\n"
    "Example::\n"
    "\n"
    "    result = TaodResultWire(\"Done.\", 2, [\"search\", \"calc\"], 1500)\n"
    "    d = result.to_dict()\n"
    "    assert d[\"elapsed_ms\"] == 1500\n"
    "    restored = TaodResultWire.from_dict(d)";

constexpr const char kEventDoc[] =
    "Serializable mirror of CallerEvent for wire transport (SSE, WebSocket, gRPC).\n"
    "\n"
    "Each variant is a tagged JSON object with a \"type\" discriminator: ``text_delta``,\n"
    "``tool_call_start``, ``tool_call_done``, ``iteration_start``, ``done`` or ``error``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    event = CallerEventWire.text_delta(\"Hello\")\n"
    "    assert event.event_type == \"text_delta\"\n"
    "    assert event.to_dict()[\"type\"] == \"text_delta\"\n"
    "    restored = CallerEventWire.from_dict(event.to_dict())";

constexpr const char kEventTypeDoc[] =
    "The event type as a string: ``text_delta``, ``tool_call_start``, ``tool_call_done``,\n"
    "``iteration_start``, ``done``, ``budget_exhausted`` or ``error``.";

// ---- The shared steps of both records.

// A compact JSON text as a new dict, keys ascending.
std::expected<PyRef, ErrorValue> wire_text_to_dict(const std::string& text) {
  // The text comes from the record writer, yet the parse is still checked. A failure is worded as
  // a serialization error because the Python caller asked for to_dict and never saw the text.
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(value_error("serialization failed: " + parsed.error().to_string()));
  PyRef dict = json_value_to_py(*parsed);
  // A null result means that building the Python objects failed and left an exception set, which
  // is passed on as it is.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The whole dict as compact JSON text, for the record reader.
std::expected<std::string, ErrorValue> wire_dict_to_text(const DictArg& d) {
  // A value that cannot be turned into JSON fails here with the converter's own Python exception.
  // It does not get the "deserialization failed" prefix, which is kept for dicts that convert but
  // do not fit the record.
  auto members = py_dict_to_json(d.dict.get());
  if (!members) return std::unexpected(pending_error());
  // Going back to text lets from_dict use the same reader that handles a record arriving as JSON,
  // so no second set of field rules is needed for dicts.
  return core::json::to_text(core::json::Json(std::move(*members)));
}

// Both from_dict methods report through this function, so a dict that does not fit raises
// ValueError with the same prefix for results and events.
ErrorValue deserialization_failed(const core::json::Error& error) {
  return value_error("deserialization failed: " + error.message);
}

// ---- TaodResultWire

PyTaodResultWire make_result(std::string final_response, std::uint32_t iterations,
                             std::vector<std::string> tool_calls, std::uint64_t elapsed_ms,
                             std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                             std::optional<std::uint64_t> total_tokens, std::string finish_reason) {
  // The values are matched to the record's fields by position, and swapping two counts of the same
  // type would still compile. A missing total becomes the sum, so 100 prompt and 20 completion
  // tokens give 120, and a sum too large for 64 bits stops at the maximum instead of wrapping. A
  // total that was passed in is kept even if it differs from the sum, and that includes 0.
  return PyTaodResultWire{agent::TaodResultWire{
      std::move(final_response), iterations, std::move(tool_calls), elapsed_ms, prompt_tokens, completion_tokens,
      total_tokens.value_or(core::saturating_add(prompt_tokens, completion_tokens)), std::move(finish_reason)}};
}

std::string result_json(const PyTaodResultWire& self) { return taod_result_json(self.record); }

// Built from the text of to_json, so the two forms cannot drift apart when a field is added to the
// writer.
std::expected<PyRef, ErrorValue> result_to_dict(const PyTaodResultWire& self) {
  return wire_text_to_dict(result_json(self));
}

// Does not go through make_result, so the constructor's defaults, such as the summed total, are
// not applied here; what happens with an absent key is up to the record reader.
std::expected<PyTaodResultWire, ErrorValue> result_from_dict(DictArg d) {
  auto text = wire_dict_to_text(d);
  if (!text) return std::unexpected(std::move(text.error()));
  // The reader sees the whole dict at once as text, so a failure leaves no half-filled record
  // behind.
  auto read = agent::read_taod_result(*text);
  if (!read) return std::unexpected(deserialization_failed(read.error()));
  return PyTaodResultWire{std::move(*read)};
}

// Shows how many tools were called, not their names: ["search", "calc"] prints as tool_calls=2.
// The total and the finish reason are left out, so two results with equal repr texts can still
// differ.
std::string result_repr(const PyTaodResultWire& self) {
  const auto& r = self.record;
  return fmt::format(
      "TaodResultWire(response={}, iterations={}, tool_calls={}, elapsed_ms={}, prompt_tokens={}, "
      "completion_tokens={})",
      tf::string_debug(r.final_response), r.iterations, r.tool_calls.size(), r.elapsed_ms, r.prompt_tokens,
      r.completion_tokens);
}

std::string result_final_response(const PyTaodResultWire& self) { return self.record.final_response; }
std::uint32_t result_iterations(const PyTaodResultWire& self) { return self.record.iterations; }
// Returns a copy, so a caller who changes the Python list does not change the record.
std::vector<std::string> result_tool_calls(const PyTaodResultWire& self) { return self.record.tool_calls; }
std::uint64_t result_elapsed_ms(const PyTaodResultWire& self) { return self.record.elapsed_ms; }
std::uint64_t result_prompt_tokens(const PyTaodResultWire& self) { return self.record.prompt_tokens; }
std::uint64_t result_completion_tokens(const PyTaodResultWire& self) { return self.record.completion_tokens; }
std::uint64_t result_total_tokens(const PyTaodResultWire& self) { return self.record.total_tokens; }
std::string result_finish_reason(const PyTaodResultWire& self) { return self.record.finish_reason; }

// ---- CallerEventWire

// One JSON text argument as its value; ValueError "invalid JSON {what}: {reader message}".
std::expected<core::json::Json, ErrorValue> event_json_argument(const std::string& text, const char* what) {
  // The argument must be JSON text, not just any string. Passing hello without JSON quotes is
  // refused, and so is an empty string, so a call without arguments needs something like {}.
  auto parsed = core::json::parse(text);
  // The word in what tells the caller which parameter was bad: a broken arguments text starts with
  // "invalid JSON arguments: ".
  if (!parsed) return std::unexpected(value_error(fmt::format("invalid JSON {}: {}", what, parsed.error().to_string())));
  return std::move(*parsed);
}

// Takes the text as it is, with no JSON parsing, so it cannot fail the way the two tool call
// factories can.
PyCallerEventWire event_text_delta(std::string text) { return {Wire{Wire::TextDelta{std::move(text)}}}; }

std::expected<PyCallerEventWire, ErrorValue> event_tool_call_start(std::string name, std::string id,
                                                                   std::string arguments) {
  auto value = event_json_argument(arguments, "arguments");
  if (!value) return std::unexpected(std::move(value.error()));
  // The event holds the parsed value and not the text. Given {"q": 1}, it carries an object with
  // the member q, and spacing in the caller's text is not kept.
  return PyCallerEventWire{Wire{Wire::ToolCallStart{std::move(name), std::move(id), std::move(*value)}}};
}

// The result is parsed whatever is_error says. A tool's error message must therefore be JSON as
// well, and bare text such as timed out raises ValueError.
std::expected<PyCallerEventWire, ErrorValue> event_tool_call_done(std::string name, std::string id,
                                                                  std::string result, bool is_error) {
  auto value = event_json_argument(result, "result");
  if (!value) return std::unexpected(std::move(value.error()));
  return PyCallerEventWire{Wire{Wire::ToolCallDone{std::move(name), std::move(id), std::move(*value), is_error}}};
}

PyCallerEventWire event_iteration_start(std::uint32_t iteration) { return {Wire{Wire::IterationStart{iteration}}}; }

// Copies the record into the event, so the event stays valid after the TaodResultWire object it
// was made from is gone.
PyCallerEventWire event_done(const PyTaodResultWire& result) { return {Wire{Wire::Done{result.record}}}; }

PyCallerEventWire event_error(std::string message, std::optional<std::string> code) {
  // An omitted code stays an empty optional and is not turned into an empty string, so having no
  // code remains distinct from having a blank one.
  return {Wire{Wire::Error{std::move(message), std::move(code)}}};
}

std::string event_json(const PyCallerEventWire& self) { return caller_event_json(self.event); }

std::expected<PyRef, ErrorValue> event_to_dict(const PyCallerEventWire& self) {
  return wire_text_to_dict(event_json(self));
}

std::expected<PyCallerEventWire, ErrorValue> event_from_dict(DictArg d) {
  auto text = wire_dict_to_text(d);
  if (!text) return std::unexpected(std::move(text.error()));
  // The reader picks the event kind from the dict's contents; nothing on this side checks the type
  // first. An unreadable event comes back as an error and not as some default kind.
  auto read = executor::read_caller_event(*text);
  if (!read) return std::unexpected(deserialization_failed(read.error()));
  return PyCallerEventWire{std::move(*read)};
}

std::string event_type(const PyCallerEventWire& self) { return caller_event_type(self.event); }
bool event_is_text_delta(const PyCallerEventWire& self) {
  // Tests the kind only, so a delta whose text is empty still counts as a text delta.
  return std::holds_alternative<Wire::TextDelta>(self.event.kind);
}
// Leaves the decision to the event record, so which kinds end a stream is defined there and not
// repeated here.
bool event_is_terminal(const PyCallerEventWire& self) { return self.event.is_terminal(); }
std::optional<std::string> event_text(const PyCallerEventWire& self) {
  // Gives None for other kinds, but an empty string for a delta with empty text. Both are false in
  // a Python condition, so callers who need the kind should use is_text_delta.
  if (const auto* delta = std::get_if<Wire::TextDelta>(&self.event.kind)) return delta->text;
  return std::nullopt;
}

// Shows the type alone. The payload is left out, so message texts, tool arguments and results do
// not appear in a printed event.
std::string event_repr(const PyCallerEventWire& self) {
  return fmt::format("CallerEventWire(type=\"{}\")", agent::to_string(self.event.event_kind()));
}

}  // namespace
}  // namespace wire_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyTaodResultWire> PyClass<pellix::PyTaodResultWire>::define() {
  using namespace pellix;
  using namespace pellix::wire_ops;  // NOLINT: scoped to this definition
  // The argument names line up by position with the parameters of make_result. With only the four
  // required values, as in TaodResultWire("Done.", 2, ["search", "calc"], 1500), both token counts
  // are 0, the total is their sum 0 and the finish reason is "stop".
  return ClassDef<PyTaodResultWire>("TaodResultWire", kResultDoc)
      .constructor<&make_result>({"final_response", "iterations", "tool_calls", "elapsed_ms",
                                  arg("prompt_tokens", 0), arg("completion_tokens", 0), arg("total_tokens", none),
                                  arg("finish_reason", "stop")})
      .getter<&result_final_response>("final_response", "The final text response from the LLM.")
      .getter<&result_iterations>("iterations", "Number of TAOD iterations executed.")
      .getter<&result_tool_calls>("tool_calls", "Names of all tools called during the run.")
      .getter<&result_elapsed_ms>("elapsed_ms", "Wall-clock time in milliseconds.")
      .getter<&result_prompt_tokens>("prompt_tokens", "Prompt (input) tokens used across all LLM calls.")
      .getter<&result_completion_tokens>("completion_tokens",
                                         "Completion (output) tokens used across all LLM calls.")
      .getter<&result_total_tokens>("total_tokens",
                                    "Tokens used across all LLM calls; by default prompt plus completion.")
      .getter<&result_finish_reason>("finish_reason",
                                     "Why the last reply ended: ``\"stop\"`` for a finished answer,\n"
                                     "``\"max_iterations\"`` for one the length limit cut.")
      .method<&result_to_dict>("to_dict", "Serialize to a Python dict.")
      .static_method<&result_from_dict>("from_dict", "Deserialize from a Python dict.", {"d"})
      .method<&result_json>("to_json", "Serialize to a JSON string.")
      .repr<&result_repr>();
}

ClassDef<pellix::PyCallerEventWire> PyClass<pellix::PyCallerEventWire>::define() {
  using namespace pellix;
  using namespace pellix::wire_ops;  // NOLINT: scoped to this definition
  // No constructor is registered, so Python makes events through the static methods: one factory
  // for each of six kinds, or from_dict. The names listed for each factory follow the order of its
  // C++ parameters, and is_error has no default, so callers must state it.
  return ClassDef<PyCallerEventWire>("CallerEventWire", kEventDoc)
      .static_method<&event_text_delta>("text_delta", "Create a TextDelta event.", {"text"})
      .static_method<&event_tool_call_start>("tool_call_start", "Create a ToolCallStart event.",
                                             {"name", "id", "arguments"})
      .static_method<&event_tool_call_done>("tool_call_done", "Create a ToolCallDone event.",
                                            {"name", "id", "result", "is_error"})
      .static_method<&event_iteration_start>("iteration_start", "Create an IterationStart event.", {"iteration"})
      .static_method<&event_done>("done", "Create a Done event from a TaodResultWire.", {"result"})
      .static_method<&event_error>("error", "Create an Error event.", {"message", arg("code", none)})
      .getter<&event_type>("event_type", kEventTypeDoc)
      .getter<&event_is_text_delta>("is_text_delta", "Whether this is a text_delta event.")
      .getter<&event_is_terminal>("is_terminal", "Whether this is a terminal event (done, budget_exhausted, or error).")
      .getter<&event_text>("text", "The text content for TextDelta events, or None.")
      .method<&event_to_dict>("to_dict", "Serialize to a Python dict.")
      .static_method<&event_from_dict>("from_dict", "Deserialize from a Python dict.", {"d"})
      .method<&event_json>("to_json", "Serialize to a JSON string.")
      .repr<&event_repr>();
}

}  // namespace verided::py

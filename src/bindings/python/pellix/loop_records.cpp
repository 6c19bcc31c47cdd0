/*
 * Exposes the records of an agent loop to Python as five classes: decisions, observations, run
 * results, tool call records and tool access. Each Python class wraps one C++ value; small free
 * functions read it for getters and reprs, and the define() functions at the end bind those
 * functions to Python names. Constructors turn Python arguments into the C++ value. Where input
 * can be refused, or a Python call can fail, the function returns the error as an ErrorValue in
 * std::expected.
 */
#include "bindings/python/pellix/loop_records.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/tool_records.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace llm = ::verided::pellix::llm;

namespace loop_records_ops {
namespace {

constexpr const char kDecisionDoc[] =
    "The output of the decide phase: what to do next.\n"
    "\n"
    "Attributes:\n"
    "    next_step (str): \"continue\", \"done\" or \"escalate\".\n"
    "    response (str or None): The final response text, if done.";
constexpr const char kObservationDoc[] =
    "The output of the observe phase: synthesized observation from action results.\n"
    "\n"
    "Attributes:\n"
    "    summary (str): Synthesized summary of the action results.";
constexpr const char kAgentResultDoc[] =
    "The result of an agent run.\n"
    "\n"
    "Attributes:\n"
    "    response (str), session_id (str), iterations (int), tool_calls_made (int),\n"
    "    total_tokens (int), prompt_tokens (int), completion_tokens (int), duration_ms (int).";
constexpr const char kToolCallRecordDoc[] =
    "A record of a tool call with its optional result.\n"
    "\n"
    "Attributes:\n"
    "    request (ToolCallRequest): The original tool call request.\n"
    "    result (ToolCallResult or None): The result, if the tool has been executed.";
constexpr const char kToolAccessDoc[] =
    "Tool access configuration for an agent.\n"
    "\n"
    "Values:\n"
    "    \"none\": No tools available.\n"
    "    \"full\": All registered tools.\n"
    "\n"
    "Pass a list of tool names for constrained access.";

// ---- Decision.

std::expected<PyDecision, ErrorValue> make_decision(std::string next_step, std::optional<std::string> response) {
  // The step is parsed before the response is moved, so an unknown name ends in a ValueError
  // quoting the caller's text, and no record with an invalid step can come out of this
  // constructor.
  auto step = agent::next_step_named(next_step);
  if (!step) return std::unexpected(value_error("unknown step: " + next_step));
  return PyDecision{agent::Decision{*step, std::move(response)}};
}
std::string decision_step(const PyDecision& d) { return std::string(agent::name(d.decision.next_step)); }
std::optional<std::string> decision_response(const PyDecision& d) { return d.decision.response; }
// Shows only whether a response is present, not its text. Presence is that of the optional, so an
// empty string still counts: Decision("done", "") prints has_response=true, in lower case, unlike
// Python's True.
std::string decision_repr(const PyDecision& d) {
  return "Decision(next_step='" + decision_step(d) + "', has_response=" + (d.decision.response ? "true" : "false") +
         ")";
}

// ---- Observation.

PyObservation make_observation(std::string summary) { return PyObservation{agent::Observation{std::move(summary), {}}}; }
std::string observation_summary(const PyObservation& o) { return o.observation.summary; }
// The Python constructor takes just a summary and leaves the updates empty, so this is false for
// an observation built from Python; only one filled in by C++ code can report true.
bool observation_has_update(const PyObservation& o) { return o.observation.context_updates.has_value(); }
std::string observation_repr(const PyObservation& o) {
  // Both views borrow from the observation's own string, which outlives this call; the text is
  // copied when the result is put together.
  const std::string_view summary = o.observation.summary;
  const std::string_view shown = agent::loop_records::display_prefix(summary, 50);
  // The dots appear only if the prefix came out shorter than the summary. A summary of "ok" prints
  // as summary='ok', without dots.
  return "Observation(summary='" + std::string(shown) + (shown.size() < summary.size() ? "..." : "") + "')";
}

// ---- AgentResult.

std::string result_response(const PyAgentResult& r) { return r.result.response; }
std::string result_session(const PyAgentResult& r) { return r.result.session_id.to_string(); }
std::uint64_t result_iterations(const PyAgentResult& r) { return r.result.iterations; }
std::uint64_t result_tool_calls(const PyAgentResult& r) { return r.result.tool_calls_made; }
std::uint64_t result_total(const PyAgentResult& r) { return r.result.total_tokens; }
std::uint64_t result_prompt(const PyAgentResult& r) { return r.result.prompt_tokens; }
std::uint64_t result_completion(const PyAgentResult& r) { return r.result.completion_tokens; }
std::uint64_t result_duration(const PyAgentResult& r) { return r.result.duration_ms; }
std::string result_finish(const PyAgentResult& r) { return std::string(llm::to_string(r.result.finish_reason)); }
// Keys are spelled like the Python attributes, and the session id and finish reason go through the
// same helpers as their getters, so both views of a result agree. A new getter needs its own entry
// here to show up in the dict.
std::expected<PyRef, ErrorValue> result_to_dict(const PyAgentResult& r) {
  PyRef dict = DictBuilder()
                   .add("response", r.result.response)
                   .add("session_id", result_session(r))
                   .add("iterations", result_iterations(r))
                   .add("tool_calls_made", result_tool_calls(r))
                   .add("total_tokens", r.result.total_tokens)
                   .add("prompt_tokens", r.result.prompt_tokens)
                   .add("completion_tokens", r.result.completion_tokens)
                   .add("duration_ms", r.result.duration_ms)
                   .add("finish_reason", result_finish(r))
                   .finish();
  // An empty reference means that building the dict failed with a Python exception set;
  // pending_error hands that exception on instead of replacing it with a new one.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}
// Keeps the line short by cutting the response with a limit of 30. The tokens figure is
// total_tokens, without the prompt and completion split.
std::string agent_result_repr(const PyAgentResult& r) {
  return "AgentResult(response='" + std::string(agent::loop_records::display_prefix(r.result.response, 30)) +
         "...', iterations=" + std::to_string(r.result.iterations) +
         ", tokens=" + std::to_string(r.result.total_tokens) + ")";
}

// ---- ToolCallRecord.

PyToolCallRequest record_request(const PyToolCallRecord& r) { return PyToolCallRequest{r.record.request}; }
std::optional<PyToolCallResult> record_result(const PyToolCallRecord& r) {
  // The optional must be tested before it is dereferenced, as a call that has not run yet holds no
  // result; Python then sees None.
  if (!r.record.result) return std::nullopt;
  return PyToolCallResult{*r.record.result};
}
std::string record_repr(const PyToolCallRecord& r) {
  return "ToolCallRecord(tool='" + r.record.request.tool_name + "', has_result=" +
         (r.record.result ? "true" : "false") + ")";
}

// ---- ToolAccess.

std::expected<PyToolAccess, ErrorValue> make_tool_access(PyRef access) {
  PyObject* object = access.get();
  // Strings are handled before lists because a Python str is itself a sequence of one-letter
  // strings. Here "full" must be read as a mode name, never as the tools "f", "u", "l", "l".
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    // The conversion fails for text that has no UTF-8 form, such as a lone surrogate, and leaves a
    // Python exception set, which is passed on. On success the buffer belongs to the str object,
    // so the view below is good only while access holds it.
    if (text == nullptr) return std::unexpected(pending_error());
    const std::string_view name(text, static_cast<std::size_t>(size));
    // Matching is exact and case-sensitive: "None" or "full " falls through to the ValueError. A
    // single tool name passed as a plain string ends there too; it has to be wrapped in a list.
    if (name == "none") return PyToolAccess{agent::ToolAccess{agent::ToolAccess::None{}}};
    if (name == "full") return PyToolAccess{agent::ToolAccess{agent::ToolAccess::Full{}}};
    return std::unexpected(
        value_error("unknown tool access: " + std::string(name) + "; expected none/full or a list of names"));
  }
  Loader<std::vector<std::string>> names;
  if (!names.load(object)) {
    // A failed load may leave its own Python exception set. It is cleared so that the TypeError
    // returned here is the only error in play.
    PyErr_Clear();
    return std::unexpected(type_error("expected str ('none'/'full') or list of tool name strings"));
  }
  return PyToolAccess{agent::ToolAccess{names.get()}};
}
std::string access_mode(const PyToolAccess& a) { return std::string(a.access.mode_name()); }
std::vector<std::string> access_tools(const PyToolAccess& a) {
  // An empty list is also what the modes without names give, so callers must look at the mode to
  // tell "none" from "full".
  if (auto* names = std::get_if<agent::ToolAccess::Constrained>(&a.access.mode)) return *names;
  return {};
}
std::string access_repr(const PyToolAccess& a) {
  // The pointer is null unless the access holds a list of names; the other modes print just their
  // mode name in quotes.
  auto* names = std::get_if<agent::ToolAccess::Constrained>(&a.access.mode);
  if (names == nullptr) return "ToolAccess('" + access_mode(a) + "')";
  std::string out = "ToolAccess([";
  for (std::size_t i = 0; i < names->size(); ++i) {
    // The separator goes before every name but the first, so one name gets no comma and two names
    // get exactly one.
    if (i > 0) out += ", ";
    out += core::text_forms::string_debug((*names)[i]);
  }
  return out + "])";
}

}  // namespace
}  // namespace loop_records_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The define() functions stand outside the pellix namespace because members of a PyClass
// specialization must be defined in a namespace that encloses the template. The None default makes
// Decision("continue") a valid call.
ClassDef<pellix::PyDecision> PyClass<pellix::PyDecision>::define() {
  using namespace pellix::loop_records_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyDecision>("Decision", kDecisionDoc)
      .constructor<&make_decision>({"next_step", arg("response", none)})
      .getter<&decision_step>("next_step", "What the agent should do next.")
      .getter<&decision_response>("response", "The final response text, if done.")
      .repr<&decision_repr>()
      .subclassable();
}

ClassDef<pellix::PyObservation> PyClass<pellix::PyObservation>::define() {
  using namespace pellix::loop_records_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyObservation>("Observation", kObservationDoc)
      .constructor<&make_observation>({"summary"})
      .getter<&observation_summary>("summary", "Synthesized summary of the action results.")
      .getter<&observation_has_update>("has_context_update", "Whether there are context updates.")
      .repr<&observation_repr>()
      .subclassable();
}

// Unlike Decision, this definition registers neither a constructor nor subclassing: the class
// presents the outcome of a run and offers only reads.
ClassDef<pellix::PyAgentResult> PyClass<pellix::PyAgentResult>::define() {
  using namespace pellix::loop_records_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyAgentResult>("AgentResult", kAgentResultDoc)
      .getter<&result_response>("response", "The final response text.")
      .getter<&result_session>("session_id", "UUID of the execution session.")
      .getter<&result_iterations>("iterations", "Number of TAOD loop iterations executed.")
      .getter<&result_tool_calls>("tool_calls_made", "Total tool calls made across all iterations.")
      .getter<&result_total>("total_tokens", "Total tokens used across all LLM calls.")
      .getter<&result_prompt>("prompt_tokens", "Total prompt (input) tokens used.")
      .getter<&result_completion>("completion_tokens", "Total completion (output) tokens used.")
      .getter<&result_duration>("duration_ms", "Execution duration in milliseconds.")
      .getter<&result_finish>("finish_reason",
                              "Why the answer's last reply ended: \"stop\", or \"max_iterations\" / \"continue\" "
                              "for a cut answer.")
      .method<&result_to_dict>("to_dict", "Convert to a Python dict.")
      .repr<&agent_result_repr>();
}

// Also registered without a constructor. Both getters return the wrapper types of
// tool_records.hpp, which this file does not define itself.
ClassDef<pellix::PyToolCallRecord> PyClass<pellix::PyToolCallRecord>::define() {
  using namespace pellix::loop_records_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyToolCallRecord>("ToolCallRecord", kToolCallRecordDoc)
      .getter<&record_request>("request", "The original tool call request.")
      .getter<&record_result>("result", "The result, if the tool has been executed.")
      .repr<&record_repr>();
}

// The single constructor argument covers both forms, a mode name or a list; make_tool_access sorts
// them out by type.
ClassDef<pellix::PyToolAccess> PyClass<pellix::PyToolAccess>::define() {
  using namespace pellix::loop_records_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyToolAccess>("ToolAccess", kToolAccessDoc)
      .constructor<&make_tool_access>({"access"})
      .getter<&access_mode>("mode", "The access mode as a string.")
      .getter<&access_tools>("allowed_tools", "The list of allowed tool names (empty for \"none\" or \"full\").")
      .repr<&access_repr>()
      .subclassable();
}

}  // namespace verided::py

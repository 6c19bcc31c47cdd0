/*
 * Prepares input for the multi-agent classes and turns native agent results into Python
 * dictionaries. A run-style method first gets its text from `resolve_input`; `run_agent_blocking`
 * then drives one agent to its end and converts the result with `run_result_to_dict`, which the
 * orchestrator binding also calls for each agent's entry. Inner helpers signal a failed Python
 * call by null or false and leave the exception set; the outer functions collect it with
 * `pending_error`, so no other Python call should come in between.
 */
#include "bindings/python/pellix/multi_agent_shared.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;

namespace {

// warnings.warn(message, DeprecationWarning); false with the error pending.
bool warn_deprecated_alias(std::string_view label) {
  // The label fills both places: "WorkerAgent.run" gives "WorkerAgent.run(input_text=...) is
  // deprecated, use WorkerAgent.run(input=...) instead."
  const std::string message = fmt::format(
      "{0}(input_text=...) is deprecated, use {0}(input=...) instead. The `input_text` spelling is kept for "
      "older callers only and will be removed in a later release.",
      label);
  PyRef warnings = pycall::import_module("warnings");
  if (!warnings) return false;
  PyRef warn = pycall::attr(warnings.get(), "warn");
  if (!warn) return false;
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return false;
  // A warning filter set to "error" makes `warn` raise, so its result is checked, not dropped.
  PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(warn.get(), text.get(), PyExc_DeprecationWarning, nullptr));
  return static_cast<bool>(done);
}

// The coroutine frame owns the agent pointer, so the agent outlives its run even if the caller
// lets go of its own reference.
async::Task<Result<agents::AgentResult, agents::AgentError>> run_held(
    std::shared_ptr<const agents::orchestration::OrchestrationAgent> agent, std::string input) {
  auto run = agent->run(std::move(input));
  co_return co_await std::move(run);
}

}  // namespace

std::expected<std::string, ErrorValue> resolve_input(std::string_view label, std::optional<std::string> input,
                                                     std::optional<std::string> input_text) {
  // Presence is tested, not content: an empty string counts as given, and passing both is refused
  // even when the two texts are equal.
  if (input && input_text)
    return std::unexpected(type_error(
        fmt::format("{}() got both 'input' and the deprecated alias 'input_text'; pass 'input' only", label)));
  if (input) return std::move(*input);
  if (!input_text) return std::unexpected(type_error(fmt::format("{}() missing required argument 'input'", label)));
  // The warning comes before the text is handed over, so when it is raised as an exception the
  // method fails before any agent has run.
  if (!warn_deprecated_alias(label)) return std::unexpected(pending_error());
  return std::move(*input_text);
}

namespace {

// {"position", "member", "error"} of each failed member, in member order.
PyRef failed_members_list(const agents::MemberTally& tally) {
  std::vector<PyRef> entries;
  entries.reserve(tally.failed.size());
  for (const agents::MemberFailure& failure : tally.failed) {
    PyRef entry = DictBuilder()
                      .add("position", static_cast<std::uint64_t>(failure.position))
                      .add("member", failure.member)
                      .add("error", failure.error)
                      .finish();
    if (!entry) return {};
    entries.push_back(std::move(entry));
  }
  // With no failed members this still converts an empty vector, so the key is present in each
  // fan-out's dictionary.
  return PyRef::steal(ToPython<std::vector<PyRef>>::convert(std::move(entries)));
}

// A fan-out's result also says how many members it asked, how many answered and which
// failed; false with the error pending.
bool add_member_tally(PyObject* dict, const agents::MemberTally& tally) {
  PyRef failed = failed_members_list(tally);
  if (!failed) return false;
  PyRef asked = PyRef::steal(ToPython<std::uint64_t>::convert(tally.asked));
  PyRef answered = PyRef::steal(ToPython<std::uint64_t>::convert(tally.answered));
  // The null checks stand first in the chain, so a failed conversion never reaches
  // `PyDict_SetItemString`. If a later insertion fails, some keys are already in; the caller then
  // discards the whole dictionary.
  return asked && answered && PyDict_SetItemString(dict, "members_asked", asked.get()) == 0 &&
         PyDict_SetItemString(dict, "members_answered", answered.get()) == 0 &&
         PyDict_SetItemString(dict, "failed_members", failed.get()) == 0;
}

}  // namespace

PyRef run_result_to_dict(const agents::AgentResult& result) {
  PyRef dict = DictBuilder()
      .add("response", result.response)
      .add("iterations", static_cast<std::uint64_t>(result.iterations))
      .add("tool_calls_made", static_cast<std::uint64_t>(result.tool_calls_made))
      .add("total_tokens", result.total_tokens)
      .add("prompt_tokens", result.prompt_tokens)
      .add("completion_tokens", result.completion_tokens)
      .add("duration_ms", result.duration_ms)
      .add("session_id", result.session_id.to_string())
      .add("finish_reason", std::string(::verided::pellix::llm::to_string(result.finish_reason)))
      .finish();
  // A result without `members` lacks the three tally keys altogether; they are not set to None.
  // Testing `dict` first keeps a failed build from being passed on as a null dictionary.
  if (dict && result.members && !add_member_tally(dict.get(), *result.members)) return {};
  return dict;
}

// `prefix` is a view that is read only after the run, so its text must stay valid until this
// function returns; the same holds for `runtime`, which is taken by reference.
std::expected<PyRef, ErrorValue> run_agent_blocking(
    async::Runtime& runtime, std::shared_ptr<const agents::orchestration::OrchestrationAgent> agent,
    std::string input, std::string_view prefix) {
  auto done = block_on(runtime, run_held(std::move(agent), std::move(input)));
  if (!done) return std::unexpected(runtime_error(fmt::format("{}: {}", prefix, done.error().to_string())));
  PyRef dict = run_result_to_dict(*done);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

}  // namespace verided::py::pellix

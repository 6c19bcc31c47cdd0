/*
 * Puts the agent layer's journeys into Python: steps are collected in an orchestrator, a run plays
 * them through an agent, and a result object reports what happened. The three `define` functions
 * at the end bind the free functions above them to Python names. `run` is the one operation that
 * leaves the interpreter: it takes its own handle on the agent, starts a runtime for this one
 * call, blocks until the journey ends and takes the runtime down again. Failures come back as
 * `ErrorValue`s, while a journey that was cut short is still a normal result.
 */
#include "bindings/python/pellix/journeys.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace dx = ::verided::pellix::agents::dx;

namespace journeys_ops {
namespace {

using core::text_forms::string_debug;

// ---- JourneyStep.

PyJourneyStep make_step(std::string name, std::string prompt_template,
                        std::optional<std::vector<std::string>> required_fields) {
  // None and an empty list mean the same here: both store an empty vector, so the step demands no
  // fields.
  return PyJourneyStep{{std::move(name), std::move(prompt_template), required_fields.value_or(std::vector<std::string>{})}};
}

std::string step_name(const PyJourneyStep& self) { return self.step.name; }
std::string step_template(const PyJourneyStep& self) { return self.step.prompt_template; }
std::vector<std::string> step_required(const PyJourneyStep& self) { return self.step.required_fields; }

// The prompt template is left out of the form; it can still be read through its own getter.
std::string step_repr(const PyJourneyStep& self) {
  return fmt::format("JourneyStep(name={}, required_fields={})", string_debug(self.step.name),
                     core::text_forms::string_list_debug(self.step.required_fields));
}

// ---- JourneyOrchestrator.

std::expected<PyJourneyOrchestrator, ErrorValue> make_journey(std::string name, std::optional<GovernanceArg> governance,
                                                              std::optional<std::string> role_address) {
  // Both values go to the parser even when absent, so the pairing rule for them is applied there
  // and its error is handed on unchanged. With neither given, the handle that is passed on may be
  // empty.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  return PyJourneyOrchestrator{dx::JourneyOrchestrator(std::move(name), std::move(*interceptor))};
}

// The step is passed as const, so the Python object stays as it was and may be added again or to
// another journey. No check for a repeated step name is made at this point.
void add_step(PyJourneyOrchestrator& self, const PyJourneyStep& step) { self.journey.add_step(step.step); }

// The agent and the context are taken by value and so live in the coroutine's frame across its
// suspensions. The journey is held by reference: the caller has to keep it alive until the task is
// finished, which `run` does by blocking on it.
async::Task<Result<dx::JourneyResult, ::verided::pellix::agents::AgentError>> journey_run(
    const dx::JourneyOrchestrator& journey, std::shared_ptr<const ::verided::pellix::agents::BaseAgent> agent,
    dx::JourneyContext context, std::size_t start) {
  auto running = journey.run(std::move(agent), std::move(context), start);
  co_return co_await std::move(running);
}

// The steps are: fill the context, get an own handle on the agent, create the runtime, block on
// the journey, end the runtime, and then translate the outcome. Each failure before the journey
// starts returns early, with nothing run.
std::expected<PyJourneyResult, ErrorValue> run(const PyJourneyOrchestrator& self, const PyAgent& agent,
                                               std::optional<std::map<std::string, std::string>> initial_context,
                                               std::optional<std::uint64_t> resume_from_step) {
  dx::JourneyContext context;
  // The context is empty before this, so each given pair goes in as it is. None leaves it empty,
  // the same as passing an empty dict.
  if (initial_context) context.insert(initial_context->begin(), initial_context->end());
  auto copy = clone_inner(agent);
  if (!copy) return std::unexpected(runtime_error("failed to clone agent: " + copy.error().to_string()));
  // The runtime belongs to this call alone, so two runs of one journey share no worker threads
  // through it.
  auto runtime = async::Runtime::create({async::RuntimeFlavour::MultiThread});
  if (!runtime) return std::unexpected(runtime_error("failed to create runtime: " + runtime.error().message));
  // With no `resume_from_step` the start index is 0, the first step; a value of 2 would name the
  // third. The index is not compared with the number of steps here, but handed to the journey as
  // given.
  auto ran = block_on(**runtime, journey_run(self.journey, std::move(*copy), std::move(context),
                                             static_cast<std::size_t>(resume_from_step.value_or(0))));
  {
    // The call's own runtime ends here, its threads joined without the lock.
    GilRelease unlocked;
    // This stands before the check of `ran`, so the runtime ends on success and failure alike.
    // Were the lock held during the join, a runtime thread waiting for that lock could never
    // finish, and both would hang. The pointer is null afterwards and must not be used again.
    runtime->reset();
  }
  if (!ran) return std::unexpected(runtime_error("journey failed: " + ran.error().to_string()));
  // A cut answer also arrives here: it is no error but a result whose `cut_step` is set, so Python
  // callers have to look at `completed`.
  return PyJourneyResult{std::move(*ran)};
}

std::string journey_name(const PyJourneyOrchestrator& self) { return self.journey.name(); }
std::uint64_t journey_step_count(const PyJourneyOrchestrator& self) { return self.journey.steps().size(); }

std::string journey_repr(const PyJourneyOrchestrator& self) {
  return fmt::format("JourneyOrchestrator(name={}, steps={})", string_debug(self.journey.name()),
                     self.journey.steps().size());
}

// ---- JourneyResult.

bool result_completed(const PyJourneyResult& self) { return self.result.completed; }
// Copies the context into an ordered map, so the entries come sorted by key, not in the order in
// which the steps produced them. As a copy, it can be changed without touching the result.
std::map<std::string, std::string> result_context(const PyJourneyResult& self) {
  return {self.result.context.begin(), self.result.context.end()};
}
// Counts the records of the run, which can be fewer than the orchestrator's `step_count`, the
// number of steps added.
std::uint64_t result_step_count(const PyJourneyResult& self) { return self.result.steps.size(); }
std::vector<std::string> result_step_names(const PyJourneyResult& self) {
  std::vector<std::string> names;
  names.reserve(self.result.steps.size());
  for (const auto& record : self.result.steps) names.push_back(record.step_name);
  return names;
}

std::optional<std::string> result_cut_step(const PyJourneyResult& self) { return self.result.cut_step; }
// Walks the same records in the same order as `result_step_names`, so entry i of both lists
// describes the same step.
std::vector<std::string> result_finish_reasons(const PyJourneyResult& self) {
  std::vector<std::string> reasons;
  reasons.reserve(self.result.steps.size());
  for (const auto& record : self.result.steps) reasons.emplace_back(::verided::llm::to_string(record.result.finish_reason));
  return reasons;
}

// A set `cut_step` decides the form before `completed` is looked at, so a cut run prints
// `completed=false` as fixed text. For instance, two records with the second one cut give
// `steps=2` and that step's name. The flags are printed in lower case, unlike Python's own True
// and False.
std::string result_repr(const PyJourneyResult& self) {
  if (self.result.cut_step) {
    return fmt::format("JourneyResult(completed=false, steps={}, cut_step={})", self.result.steps.size(),
                       string_debug(*self.result.cut_step));
  }
  return fmt::format("JourneyResult(completed={}, steps={})", self.result.completed ? "true" : "false",
                     self.result.steps.size());
}

constexpr const char kStepDoc[] =
    "A single step in a user journey.\n"
    "\n"
    "Args:\n"
    "    name: Step name (used as key for context propagation).\n"
    "    prompt_template: Prompt with ``{step_name.field}`` interpolation.\n"
    "    required_fields: Fields that must be present in step output.";

constexpr const char kJourneyDoc[] =
    "Orchestrates multi-step user journeys with context propagation.\n"
    "\n"
    "```python\n"
    "journey = JourneyOrchestrator(\"onboarding\")\n"
    "journey.add_step(JourneyStep(\"greeting\", \"What is your name?\", [\"user_name\"]))\n"
    "journey.add_step(JourneyStep(\"prefs\", \"Hello {greeting.user_name}, theme?\"))\n"
    "result = journey.run(agent)\n"
    "print(result.context[\"greeting.user_name\"])\n"
    "```";

constexpr const char kRunDoc[] =
    "Runs the journey using the given agent.\n"
    "\n"
    "Args:\n"
    "    agent: An Agent instance to execute each step.\n"
    "    initial_context: Pre-filled context (for resume).\n"
    "    resume_from_step: Step index to resume from (optional).\n"
    "\n"
    "Returns:\n"
    "    A JourneyResult with the completed steps and the context.";

constexpr const char kResultDoc[] =
    "Result of executing a journey.\n"
    "\n"
    "Attributes:\n"
    "    completed: Whether all steps completed successfully; false when a step's answer was cut.\n"
    "    context: The accumulated context from all steps.\n"
    "    step_count: Number of steps the run took.\n"
    "    step_names: Names of the steps the run took.\n"
    "    finish_reasons: Why each step's answer ended, in step order (``\"max_iterations\"`` when the\n"
    "        length limit cut it).\n"
    "    cut_step: The step whose answer was cut, which ended the run there (its reply stays out of\n"
    "        the context; resume from it to ask again), or None.\n"
    "\n"
    "```python\n"
    "result = journey.run(agent)\n"
    "assert result.completed\n"
    "print(result.step_names)\n"
    "```";

}  // namespace
}  // namespace journeys_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The argument names are matched by position with the parameters of `make_step`, so the two lists
// have to change together.
ClassDef<pellix::PyJourneyStep> PyClass<pellix::PyJourneyStep>::define() {
  using namespace pellix::journeys_ops;
  return ClassDef<pellix::PyJourneyStep>("JourneyStep", kStepDoc)
      .constructor<&make_step>({"name", "prompt_template", arg("required_fields", none)})
      .getter<&step_name>("name", "The step name.")
      .getter<&step_template>("prompt_template", "The prompt template.")
      .getter<&step_required>("required_fields", "Required fields for this step's output.")
      .repr<&step_repr>();
}

// For methods the name list starts after `self`. The arguments marked `none` may be left out and
// reach C++ as an empty optional.
ClassDef<pellix::PyJourneyOrchestrator> PyClass<pellix::PyJourneyOrchestrator>::define() {
  using namespace pellix::journeys_ops;
  return ClassDef<pellix::PyJourneyOrchestrator>("JourneyOrchestrator", kJourneyDoc)
      .constructor<&make_journey>({"name", arg("governance", none), arg("role_address", none)})
      .method<&add_step>("add_step", "Adds a step to the journey.", {"step"})
      .method<&run>("run", kRunDoc, {"agent", arg("initial_context", none), arg("resume_from_step", none)})
      .getter<&journey_name>("name", "The journey name.")
      .getter<&journey_step_count>("step_count", "Number of steps.")
      .repr<&journey_repr>();
}

// No constructor is registered: Python code receives a result from `run` and does not build one
// itself.
ClassDef<pellix::PyJourneyResult> PyClass<pellix::PyJourneyResult>::define() {
  using namespace pellix::journeys_ops;
  return ClassDef<pellix::PyJourneyResult>("JourneyResult", kResultDoc)
      .getter<&result_completed>("completed", "Whether all steps completed successfully.")
      .getter<&result_context>("context", "The accumulated context from all steps.")
      .getter<&result_step_count>("step_count", "Number of completed steps.")
      .getter<&result_step_names>("step_names", "Names of the steps the run took.")
      .getter<&result_finish_reasons>("finish_reasons", "Why each step's answer ended, in step order.")
      .getter<&result_cut_step>("cut_step", "The step whose answer was cut, which ended the run; else None.")
      .repr<&result_repr>();
}

}  // namespace verided::py

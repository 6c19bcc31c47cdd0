/*
 * Runs one input through several worker agents and reduces their answers to one, behind the Python
 * classes `EnsembleAgent` and `MapReduceAgent`. Both wrap the same `PyFanOutAgent` state and share
 * the code that constructs, runs and prints it; a `FanOutKind` constant supplies the differing
 * texts and selects the native agent. The reducer is chosen at construction, workers are added
 * afterwards, and each run builds a new native agent from the state. A Python callable used as
 * reducer is called back under the interpreter lock, and its errors become agent errors.
 */
#include "bindings/python/pellix/ensemble_agents.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/pellix/multi_agent_shared.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/worker_agent.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace orch = ::verided::pellix::agents::orchestration;

namespace fan_out_ops {
namespace {

// The successful responses and their sums, or the outcome to answer when none succeeded.
struct Successes {
  // Kept in the order of the outcomes, with failed members left out, so an index here need not be
  // a member's position.
  std::vector<std::string> responses;
  std::uint64_t total_tokens = 0;
  std::uint64_t duration_ms = 0;
};

// Returns an empty reference with the Python error pending when a step fails; the partly filled
// list is then released by its `PyRef`.
PyRef text_list(const std::vector<std::string>& texts) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& text : texts) {
    // The explicit length keeps text with embedded null characters whole. Bytes that are not valid
    // UTF-8 make this call fail.
    PyRef item = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // `PyList_Append` takes a reference of its own, so `item` may drop its reference at the end of
    // each pass.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// Call this with the interpreter lock held and an error pending. It takes the error's text and
// leaves none set, so the exception goes on only as an `AgentError` and does not leak into later
// Python calls on this thread.
agents::AgentError reducer_failed(std::string_view what) {
  return agents::AgentError::tool_execution(fmt::format("{}{}", what, take_pending_error_text()));
}

// The callable's answer to the responses, under the interpreter lock, which is held for
// nothing else: the result around the answer is built after it is released.
std::expected<std::string, agents::AgentError> ask_reducer(PyObject* callable, const std::vector<std::string>& texts) {
  // Must be declared before the `PyRef` locals: they are destroyed in reverse order, so the
  // references are dropped while the lock is still held.
  GilAcquire gil;
  PyRef responses = text_list(texts);
  if (!responses) return std::unexpected(reducer_failed("reducer callback failed: "));
  PyRef answer = pycall::call1(callable, responses.get());
  if (!answer) return std::unexpected(reducer_failed("reducer callback failed: "));
  // Subclasses of str pass this check too. An answer of 5 gives "reducer must return str: 'int'
  // object is not an instance of 'str'".
  if (!PyUnicode_Check(answer.get())) {
    // If the type's name cannot be had, the message shows "?" in its place, and the error from the
    // failed lookup is cleared because the agent error replaces it.
    PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(answer.get())));
    std::optional<std::string> name = pycall::text_of(type_name.get());
    if (!type_name) PyErr_Clear();
    return std::unexpected(agents::AgentError::tool_execution(
        fmt::format("reducer must return str: '{}' object is not an instance of 'str'", name.value_or("?"))));
  }
  Py_ssize_t size = 0;
  // The buffer belongs to the answer object, so the text is copied out before `answer` goes away.
  // A str with a lone surrogate cannot be encoded as UTF-8 and ends in the error below.
  const char* data = PyUnicode_AsUTF8AndSize(answer.get(), &size);
  if (data == nullptr) return std::unexpected(reducer_failed("reducer must return str: "));
  return std::string(data, static_cast<std::size_t>(size));
}

// Turns the callable's text into a complete agent result under a new session id. Tokens and
// duration are the sums over the successful members, so members of 300 ms and 500 ms give 800 ms
// even when they ran side by side. Prompt and completion counts are not set here.
orch::MemberOutcome call_reducer(PyObject* callable, const Successes& ok) {
  // Has to come before `ask_reducer`, since a thread that asks for the interpreter lock during
  // shutdown may never get it back.
  if (interpreter_exiting())
    return std::unexpected(agents::AgentError::tool_execution("reducer callback failed: the interpreter is exiting"));
  auto answer = ask_reducer(callable, ok.responses);
  if (!answer) return std::unexpected(std::move(answer.error()));
  agents::AgentResult result;
  result.response = std::move(*answer);
  result.session_id = core::Uuid::new_v4();
  result.total_tokens = ok.total_tokens;
  result.duration_ms = ok.duration_ms;
  result.iterations = 1;
  return result;
}

// Splits the outcomes into successes and failures and calls the reducer only if something
// succeeded. With a failure, "x" at 10 tokens and "y" at 20, the callable receives ["x", "y"] and
// the result reports 30 tokens. Whether a failure should have stopped the run is not decided here.
orch::MemberOutcome reduce_through(PyObject* callable, const std::vector<orch::MemberOutcome>& outcomes) {
  Successes ok;
  const agents::AgentError* first_error = nullptr;
  for (const auto& outcome : outcomes) {
    if (!outcome) {
      // Only the first failure in outcome order is remembered. The pointer refers into `outcomes`,
      // which outlives this call, and the error is copied when it is returned.
      if (first_error == nullptr) first_error = &outcome.error();
      continue;
    }
    ok.responses.push_back(outcome->response);
    ok.total_tokens += outcome->total_tokens;
    ok.duration_ms += outcome->duration_ms;
  }
  // Tests the number of successes, not their text: a member that answered with an empty string
  // still counts and reaches the reducer. An empty `outcomes` list has no error to repeat and gets
  // the configuration error instead.
  if (ok.responses.empty()) {
    if (first_error != nullptr) return std::unexpected(*first_error);
    return std::unexpected(agents::AgentError::configuration("no results to reduce"));
  }
  return call_reducer(callable, ok);
}

}  // namespace
}  // namespace fan_out_ops

// Adapts a Python callable to the native reducer type. The reference sits behind a shared pointer,
// so copies of the closure share it and copying one leaves the Python reference count alone.
orch::Reducer python_reducer(PyRef callable) {
  auto held = std::make_shared<const PyRef>(std::move(callable));
  return std::make_shared<const std::function<orch::MemberOutcome(const std::vector<orch::MemberOutcome>&)>>(
      [held](const std::vector<orch::MemberOutcome>& outcomes) {
        return fan_out_ops::reduce_through(held->get(), outcomes);
      });
}

namespace fan_out_ops {
namespace {

// The wording that tells the two classes apart.
struct FanOutKind {
  // Fixed texts of one class. `class_name` and `count_word` go into the repr, the two messages
  // into the errors of a run.
  std::string_view class_name;
  std::string_view count_word;
  std::string_view empty_message;
  std::string_view failure_prefix;
  // Must be a name that `by_name` knows, because `resolve_reducer` dereferences the lookup of the
  // default without testing it.
  std::string_view default_reducer;
};

// `build_native` recognizes this constant by its address, so pass the object itself by reference;
// a copy with equal texts would be taken for the map-reduce kind.
constexpr FanOutKind kEnsemble{"EnsembleAgent", "members", "ensemble has no members; call add_member() before run()",
                               "ensemble run failed", "majority_vote"};
constexpr FanOutKind kMapReduce{"MapReduceAgent", "workers",
                                "map-reduce has no workers; call add_worker() before run()", "map-reduce run failed",
                                "concat"};

// An omitted reducer and an explicit None both select the kind's default. A str is looked up by
// name, anything else has to be callable, and the remaining objects are refused with a ValueError.
std::expected<orch::Reducer, ErrorValue> resolve_reducer(const std::optional<PyRef>& reducer,
                                                         std::string_view default_name) {
  if (!reducer || reducer->get() == Py_None) return *orch::reducers::by_name(default_name);
  if (PyUnicode_Check(reducer->get())) {
    std::optional<std::string> name = pycall::text_of(reducer->get());
    std::string_view looked_up = name.value_or("");
    // "vote" is accepted as a short form of "majority_vote", although the error text below does
    // not list it.
    if (looked_up == "vote") looked_up = "majority_vote";
    // The lookup is used only if the text could be read; unreadable text ends in the same
    // ValueError, shown there as an empty name.
    if (name)
      if (auto found = orch::reducers::by_name(looked_up)) return *found;
    return std::unexpected(value_error(fmt::format(
        "unknown reducer {}; use \"concat\", \"majority_vote\", \"best_score\", or a callable (list[str]) -> str",
        core::text_forms::string_debug(name.value_or("")))));
  }
  // Only callability is checked. A callable with the wrong parameters or return type is accepted
  // here and fails later, in the reduction step of a run.
  if (PyCallable_Check(reducer->get())) return python_reducer(PyRef::borrow(reducer->get()));
  return std::unexpected(value_error("reducer must be a built-in name string or a callable (list[str]) -> str"));
}

// Shared constructor of both classes. It checks in the order runtime, reducer, governance, and the
// first failure is the one raised. The member list starts empty, which is allowed until `run` is
// called.
std::expected<PyFanOutAgent, ErrorValue> make_fan_out(const FanOutKind& kind, std::string name,
                                                      std::optional<PyRef> reducer, BoolArg parallel,
                                                      std::optional<GovernanceArg> governance,
                                                      std::optional<std::string> role_address, BoolArg fail_fast) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto chosen = resolve_reducer(reducer, kind.default_reducer);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Called even when no governance was given, with a null engine, so a `role_address` passed on
  // its own still goes through the same parsing.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // The initializers are positional and must follow the field order of `PyFanOutAgent`; `parallel`
  // and `fail_fast` are both bools, so swapping them would still compile.
  return PyFanOutAgent{std::move(name), {}, std::move(*chosen), std::move(*interceptor),
                       GuardedRuntime::wrap(std::move(*runtime)), parallel.value, fail_fast.value};
}

async::Task<orch::MemberOutcome> run_native(std::shared_ptr<const orch::OrchestrationAgent> agent,
                                            std::string input) {
  auto run = agent->run(std::move(input));
  co_return co_await std::move(run);
}

// Builds the native agent anew from the Python-side state, which is only read. Workers added after
// one run therefore take part in the next, and the object can be run again.
std::expected<std::shared_ptr<const orch::OrchestrationAgent>, ErrorValue> build_native(const FanOutKind& kind,
                                                                                        const PyFanOutAgent& self) {
  // The kind is told by address, not by its texts. The two branches differ because the ensemble
  // takes its reducer through a setter and the map-reduce agent takes it at creation.
  if (&kind == &kEnsemble) {
    auto built = orch::EnsembleAgent::create(self.name, self.members);
    if (!built) return std::unexpected(runtime_error(fmt::format("{}: {}", kind.failure_prefix, built.error().to_string())));
    (*built)->set_reducer(self.reducer);
    (*built)->set_parallel(self.parallel);
    (*built)->set_fail_fast(self.fail_fast);
    (*built)->set_interceptor(self.governance);
    // From here on the agent is shared as const, so all the settings have to be made before this
    // return.
    return std::shared_ptr<const orch::OrchestrationAgent>(std::move(*built));
  }
  // Creation can fail, so the setters below may be reached only after the check.
  auto built = orch::MapReduceAgent::create(self.name, self.members, self.reducer);
  if (!built)
    return std::unexpected(runtime_error(
        fmt::format("{}: configuration error: map-reduce construction: {}", kind.failure_prefix, built.error().to_string())));
  (*built)->set_parallel(self.parallel);
  (*built)->set_fail_fast(self.fail_fast);
  (*built)->set_interceptor(self.governance);
  // Both branches return the common base type, which lets `run_fan_out` go on without knowing the
  // kind.
  return std::shared_ptr<const orch::OrchestrationAgent>(std::move(*built));
}

// The common run path: check for members, get the runtime, build the agent, then block until it
// finishes. An error from any step is returned at once, and the steps after it do not happen.
std::expected<PyRef, ErrorValue> run_fan_out(const FanOutKind& kind, const PyFanOutAgent& self, std::string input) {
  // Tested first so that the caller gets a message naming the method to call, such as
  // `add_member()`, and not a native construction error.
  if (self.members.empty()) return std::unexpected(runtime_error(std::string(kind.empty_message)));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto native = build_native(kind, self);
  if (!native) return std::unexpected(std::move(native.error()));
  // The first star opens the expected and the second the runtime handle inside it. The handle is a
  // local, so it is held until the blocking call has returned.
  return run_agent_blocking(**runtime, std::move(*native), std::move(input), kind.failure_prefix);
}

// Gives for example `EnsembleAgent(name="panel", members=3, parallel=true)`. The flag is spelled
// in lower case, unlike Python's own True.
std::string fan_out_repr(const FanOutKind& kind, const PyFanOutAgent& self) {
  return fmt::format("{}(name={}, {}={}, parallel={})", kind.class_name, core::text_forms::string_debug(self.name),
                     kind.count_word, self.members.size(), self.parallel ? "true" : "false");
}

// ---- The two classes.

std::expected<PyEnsembleAgent, ErrorValue> make_ensemble(std::string name, std::optional<PyRef> reducer,
                                                         BoolArg parallel, std::optional<GovernanceArg> governance,
                                                         std::optional<std::string> role_address, BoolArg fail_fast) {
  // Passing `kEnsemble` here and again in `run_ensemble` keeps the default reducer and the native
  // agent in step; mixing the two constants would combine one class's reducer with the other's
  // agent.
  auto state = make_fan_out(kEnsemble, std::move(name), std::move(reducer), parallel, std::move(governance),
                            std::move(role_address), fail_fast);
  if (!state) return std::unexpected(std::move(state.error()));
  return PyEnsembleAgent{std::move(*state)};
}

std::expected<PyMapReduceAgent, ErrorValue> make_map_reduce(std::string name, std::optional<PyRef> reducer,
                                                            BoolArg parallel, std::optional<GovernanceArg> governance,
                                                            std::optional<std::string> role_address, BoolArg fail_fast) {
  // Same path as the ensemble, but a reducer left out becomes "concat" and not "majority_vote".
  auto state = make_fan_out(kMapReduce, std::move(name), std::move(reducer), parallel, std::move(governance),
                            std::move(role_address), fail_fast);
  if (!state) return std::unexpected(std::move(state.error()));
  return PyMapReduceAgent{std::move(*state)};
}

// Appends without looking for duplicates, so a worker added twice is listed twice and counted
// twice. The order of the calls is the order of the members.
void add_member(PyEnsembleAgent& self, const PyWorkerAgent& worker) { self.state.members.push_back(worker.worker); }
void add_map_worker(PyMapReduceAgent& self, const PyWorkerAgent& worker) {
  self.state.members.push_back(worker.worker);
}
// Counts entries and not distinct workers.
std::uint64_t member_count(const PyEnsembleAgent& self) { return self.state.members.size(); }
std::uint64_t map_worker_count(const PyMapReduceAgent& self) { return self.state.members.size(); }

// Self is const: a run reads the state and adds nothing to it, so results and failures of one run
// leave no trace in the object.
std::expected<PyRef, ErrorValue> run_ensemble(const PyEnsembleAgent& self, std::string input) {
  return run_fan_out(kEnsemble, self.state, std::move(input));
}
// `kMapReduce` also supplies the prefix under which this run's errors are raised.
std::expected<PyRef, ErrorValue> run_map_reduce(const PyMapReduceAgent& self, std::string input) {
  return run_fan_out(kMapReduce, self.state, std::move(input));
}
std::string ensemble_repr(const PyEnsembleAgent& self) { return fan_out_repr(kEnsemble, self.state); }
std::string map_reduce_repr(const PyMapReduceAgent& self) { return fan_out_repr(kMapReduce, self.state); }

constexpr const char kEnsembleDoc[] =
    "An ensemble agent: runs N member agents on the SAME input in parallel and aggregates or\n"
    "votes on their outputs.\n"
    "\n"
    "``reducer`` is a built-in name (\"majority_vote\", the default; \"concat\"; \"best_score\")\n"
    "or a Python callable taking the list of responses (list[str]) and returning str.\n"
    "A callable reducer's result reports ``prompt_tokens`` and ``completion_tokens`` as 0 and\n"
    "``total_tokens`` as the members' true sum, so adding the two parts under-counts.\n"
    "``parallel`` runs the members concurrently (default True) or sequentially.\n"
    "\n"
    "``fail_fast`` (default True) makes a member's failure the run's error: ``run`` raises\n"
    "RuntimeError with it and the members still running are given up on. With\n"
    "``fail_fast=False`` the vote goes on over the members that answered, and the result\n"
    "says so: ``members_asked`` and ``members_answered`` count them, ``failed_members``\n"
    "lists each failed member as ``{\"position\", \"member\", \"error\"}``, and\n"
    "``finish_reason`` is ``\"partial\"`` when any failed. When every member fails the first\n"
    "failure is raised either way.";

constexpr const char kMapReduceDoc[] =
    "A map-reduce agent: maps a task across worker agents and reduces their results into a\n"
    "single output.\n"
    "\n"
    "``reducer`` is a built-in name (\"concat\", the default; \"majority_vote\"; \"best_score\")\n"
    "or a Python callable taking the list of responses (list[str]) and returning str.\n"
    "A callable reducer's result reports ``prompt_tokens`` and ``completion_tokens`` as 0 and\n"
    "``total_tokens`` as the members' true sum, so adding the two parts under-counts.\n"
    "``parallel`` runs the map phase concurrently (default True) or sequentially. Every\n"
    "worker receives the whole input.\n"
    "\n"
    "``fail_fast`` (default True) makes a worker's failure the run's error: ``run`` raises\n"
    "RuntimeError with it and the workers still running are given up on. With\n"
    "``fail_fast=False`` the reduction goes on over the parts that came back, and the\n"
    "result says so: ``members_asked`` and ``members_answered`` count the workers,\n"
    "``failed_members`` lists each failed worker as ``{\"position\", \"member\", \"error\"}``,\n"
    "and ``finish_reason`` is ``\"partial\"`` when any failed. When every worker fails the\n"
    "first failure is raised either way.";

}  // namespace
}  // namespace fan_out_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The argument names follow the parameters of `make_ensemble`. `reducer` defaults to None and not
// to a name, because the default is filled in from the kind by `resolve_reducer`.
ClassDef<pellix::PyEnsembleAgent> PyClass<pellix::PyEnsembleAgent>::define() {
  using namespace pellix::fan_out_ops;
  return ClassDef<pellix::PyEnsembleAgent>("EnsembleAgent", kEnsembleDoc)
      .constructor<&make_ensemble>({"name", arg("reducer", none), arg("parallel", true), arg("governance", none),
                                    arg("role_address", none), arg("fail_fast", true)})
      .method<&add_member>("add_member", "Adds a member; the same worker may be added more than once.", {"worker"})
      .getter<&member_count>("member_count", "The number of registered members.")
      .method<&run_ensemble>("run", "Execute the ensemble: fan out to every member, then aggregate.", {"input"})
      .repr<&ensemble_repr>();
}

// Takes the same constructor arguments and defaults as the ensemble; only the method and getter
// names follow this class's own wording, `add_worker` and `worker_count`.
ClassDef<pellix::PyMapReduceAgent> PyClass<pellix::PyMapReduceAgent>::define() {
  using namespace pellix::fan_out_ops;
  return ClassDef<pellix::PyMapReduceAgent>("MapReduceAgent", kMapReduceDoc)
      .constructor<&make_map_reduce>({"name", arg("reducer", none), arg("parallel", true), arg("governance", none),
                                      arg("role_address", none), arg("fail_fast", true)})
      .method<&add_map_worker>("add_worker", "Adds a map worker; the same worker may be added more than once.",
                               {"worker"})
      .getter<&map_worker_count>("worker_count", "The number of registered map workers.")
      .method<&run_map_reduce>("run", "Execute the map-reduce: run every worker, then reduce.", {"input"})
      .repr<&map_reduce_repr>();
}

}  // namespace verided::py

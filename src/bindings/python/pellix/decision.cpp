/*
 * Lets Python create orchestration decisions of five kinds, each through its own static factory. A
 * factory takes arguments the binding frame has already converted, builds the matching native
 * alternative and wraps it by value in `PyOrchestrationDecision`. The class definition registers
 * these factories and no constructor, so they are the way to get an instance from Python. They
 * share no state and can be called in any order.
 */
#include "bindings/python/pellix/decision.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;

namespace decision_ops {
namespace {

constexpr const char kDecDecisionDoc[] =
    "The five categories of LLM-driven orchestration decisions.\n"
    "\n"
    "Instances are made by the static factories only::\n"
    "\n"
    "    OrchestrationDecision.decomposition(3)\n"
    "    OrchestrationDecision.design(\"parse CSV\", True)\n"
    "    OrchestrationDecision.recomposition(\"Replace\", 2)\n"
    "    OrchestrationDecision.context_injection(\"Semantic\", 4)\n"
    "    OrchestrationDecision.escalation(\"Retry\")";

// The inner braces build the native alternative and the outer ones the wrapper, whose single
// member is initialized from it. The other factories follow the same pattern.
PyOrchestrationDecision decomposition(CountArg<std::size_t> subtask_count) {
  return {agents::Decomposition{subtask_count}};
}
// `BoolArg` is a wrapper, so the flag is read through `.value`, while the count arguments of the
// other factories convert by themselves.
PyOrchestrationDecision design(std::string subtask_description, BoolArg is_novel) {
  return {agents::Design{std::move(subtask_description), is_novel.value}};
}
// The strategy text is moved in as given: it is not compared with a list of known names here, and
// the same goes for the method and action texts below.
PyOrchestrationDecision recomposition(std::string strategy, CountArg<std::size_t> action_count) {
  return {agents::Recomposition{std::move(strategy), action_count}};
}
PyOrchestrationDecision context_injection(std::string method, CountArg<std::size_t> selected_key_count) {
  return {agents::ContextInjection{std::move(method), selected_key_count}};
}
PyOrchestrationDecision escalation(std::string action) { return {agents::Escalation{std::move(action)}}; }

}  // namespace
}  // namespace decision_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyOrchestrationDecision> PyClass<pellix::PyOrchestrationDecision>::define() {
  using namespace pellix;
  using namespace pellix::decision_ops;
  // The names in braces are the Python keyword names and must stay in the order of the C++
  // parameters.
  return ClassDef<PyOrchestrationDecision>("OrchOrchestrationDecision", kDecDecisionDoc)
      .static_method<&decision_ops::decomposition>("decomposition", "A decomposition of the objective into subtasks.",
                                     {"subtask_count"})
      .static_method<&decision_ops::design>("design", "A designed (novel) or matched agent specification for a subtask.",
                              {"subtask_description", "is_novel"})
      .static_method<&decision_ops::recomposition>("recomposition", "A recomposition strategy with its number of actions.",
                                     {"strategy", "action_count"})
      .static_method<&decision_ops::context_injection>("context_injection",
                                         "A context injection method with the number of keys it selected.",
                                         {"method", "selected_key_count"})
      .static_method<&decision_ops::escalation>("escalation", "An escalation with its action.", {"action"});
}

}  // namespace verided::py

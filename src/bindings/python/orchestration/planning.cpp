/*
 * Builds the engine's planning values from Python arguments and hands them back field by field, as
 * text or as JSON. The make functions move what Python passed into a wrapper struct; the getters
 * return copies and no setter is registered, so a value keeps what construction gave it. Subtask
 * and policy meet in the spawn rule, which weighs a subtask's complexity and capability count
 * against the policy's thresholds. Failures travel as an `ErrorValue` inside `std::expected`. The
 * PyClass definitions at the end bind these functions to Python names, defaults and argument
 * order.
 */
#include "bindings/python/orchestration/planning.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/orchestration/diagnosis.hpp"
#include "core/json/record.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace planning_ops {
namespace {

constexpr const char kSubtaskDoc[] =
    "A validated subtask from task decomposition.\n"
    "\n"
    "A single unit of work with capabilities, complexity and dependency information.";
constexpr const char kSpawnPolicyDoc[] = "Configuration for spawn vs inline decisions.";
constexpr const char kSpecDoc[] = "A designed agent specification.";
constexpr const char kMatcherDoc[] =
    "Capability matching: runs ``decide_spawn`` deterministic logic.\n"
    "\n"
    "This is a module-level function exposed via a pyclass method.";
constexpr const char kFindDoc[] =
    "Find an exact capability match.\n"
    "\n"
    "Returns a dict with keys \"match_type\", \"agent_name\", \"capabilities\" and optionally\n"
    "\"confidence\", or ``None`` if there is no match.";
constexpr const char kDecideDoc[] =
    "Deterministic spawn decision.\n"
    "\n"
    "Returns ``\"spawn\"`` or ``\"inline\"``.";

// NaN fails both comparisons, so it is outside.
bool within_unit_range(double x) { return x >= 0.0 && x <= 1.0; }

// Two decimals of the exact stored value, a tie going to the even digit.
std::string two_decimals(double x) {
  // The one caller passes a complexity already held to [0.0, 1.0], which needs four characters and
  // the terminator; `snprintf` is bounded by the buffer size in any case. 0.125 is stored exactly
  // and prints as 0.12, while 0.375 prints as 0.38.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

// ---- OrchSubtask

std::expected<PyOrchSubtask, ErrorValue> make_subtask(std::string description, std::vector<std::string> capabilities,
                                                      double complexity,
                                                      std::optional<std::vector<std::uint64_t>> dependencies,
                                                      std::optional<std::vector<std::string>> required_context_keys) {
  // Checked before anything is moved, so a rejected call builds no subtask. Both ends are allowed:
  // 0.0 and 1.0 pass, 1.01 and NaN do not.
  if (!within_unit_range(complexity)) return std::unexpected(value_error("complexity must be in [0.0, 1.0]"));
  agents::Subtask s;
  s.description = std::move(description);
  s.capabilities = std::move(capabilities);
  s.complexity = complexity;
  // Copied through iterators because the engine's container need not be a vector of
  // `std::uint64_t`. With None the field stays as a default-constructed `Subtask` has it. The ids
  // are not compared with any other subtask here.
  if (dependencies) s.dependencies.assign(dependencies->begin(), dependencies->end());
  if (required_context_keys) s.required_context_keys = std::move(*required_context_keys);
  return PyOrchSubtask{std::move(s)};
}
std::string subtask_description(const PyOrchSubtask& s) { return s.subtask.description; }
std::vector<std::string> subtask_capabilities(const PyOrchSubtask& s) { return s.subtask.capabilities; }
double subtask_complexity(const PyOrchSubtask& s) { return s.subtask.complexity; }
// Rebuilds the list as 64-bit integers, the reverse of the `assign` in `make_subtask`.
std::vector<std::uint64_t> subtask_dependencies(const PyOrchSubtask& s) {
  return {s.subtask.dependencies.begin(), s.subtask.dependencies.end()};
}
std::vector<std::string> subtask_context_keys(const PyOrchSubtask& s) { return s.subtask.required_context_keys; }
// Rounds for display only: a complexity of 0.999 shows as 1.00 here, while the getter still
// returns the stored value.
std::string subtask_repr(const PyOrchSubtask& s) {
  return fmt::format("OrchSubtask('{}', complexity={})", s.subtask.description, two_decimals(s.subtask.complexity));
}

// ---- OrchSpawnPolicyConfig

ErrorValue fraction_out_of_range(std::string_view name, double value) {
  // Names the offending argument and quotes its value, so one message form serves both fractions
  // that `make_policy` checks.
  return value_error(
      fmt::format("{} out of range: {} (must be within [0.0, 1.0])", name, core::text_forms::float_display(value)));
}

// Both fractions must lie in [0.0, 1.0], which also keeps NaN out of the comparisons in `decide`.
// The tool count has no upper bound here, and zero is a usable threshold: a subtask with a single
// capability then already exceeds it.
std::expected<PyOrchSpawnPolicyConfig, ErrorValue> make_policy(double complexity_threshold,
                                                               CountArg<std::uint64_t> tool_count_threshold,
                                                               AmountArg min_budget_pct) {
  // The complexity threshold is tested first, so when both fractions are out of range the error
  // speaks of this one.
  if (!within_unit_range(complexity_threshold)) {
    return std::unexpected(fraction_out_of_range("complexity_threshold", complexity_threshold));
  }
  if (!within_unit_range(min_budget_pct)) return std::unexpected(fraction_out_of_range("min_budget_pct", min_budget_pct));
  // The inner braces fill the engine's config by position, so this order has to follow the order
  // of its fields.
  return PyOrchSpawnPolicyConfig{{complexity_threshold, tool_count_threshold, min_budget_pct}};
}
double policy_complexity(const PyOrchSpawnPolicyConfig& p) { return p.config.complexity_threshold; }
std::uint64_t policy_tools(const PyOrchSpawnPolicyConfig& p) { return p.config.tool_count_threshold; }
double policy_budget(const PyOrchSpawnPolicyConfig& p) { return p.config.min_budget_pct; }
// The labels are shorter than the constructor's keywords, so this text is for reading and cannot
// be evaluated back into a policy.
std::string policy_repr(const PyOrchSpawnPolicyConfig& p) {
  namespace tf = core::text_forms;
  return fmt::format("OrchSpawnPolicyConfig(complexity={}, tools={}, budget={})",
                     tf::float_display(p.config.complexity_threshold), p.config.tool_count_threshold,
                     tf::float_display(p.config.min_budget_pct));
}

// ---- OrchDesignedAgentSpec

PyOrchDesignedAgentSpec make_spec(std::string name, std::string description, std::vector<std::string> capabilities,
                                  std::optional<std::vector<std::string>> tool_ids,
                                  std::optional<std::string> system_prompt, BoolArg is_novel) {
  agents::DesignedAgentSpec s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.capabilities = std::move(capabilities);
  // None leaves the default tool list in place, whereas a given list, even an empty one, replaces
  // it.
  if (tool_ids) s.tool_ids = std::move(*tool_ids);
  // The optional is moved whole, so a missing prompt stays distinct from an empty one.
  s.system_prompt = std::move(system_prompt);
  s.is_novel = is_novel.value;
  return PyOrchDesignedAgentSpec{std::move(s)};
}
std::string spec_name(const PyOrchDesignedAgentSpec& s) { return s.spec.name; }
std::string spec_description(const PyOrchDesignedAgentSpec& s) { return s.spec.description; }
std::vector<std::string> spec_capabilities(const PyOrchDesignedAgentSpec& s) { return s.spec.capabilities; }
std::vector<std::string> spec_tool_ids(const PyOrchDesignedAgentSpec& s) { return s.spec.tool_ids; }
std::optional<std::string> spec_system_prompt(const PyOrchDesignedAgentSpec& s) { return s.spec.system_prompt; }
bool spec_is_novel(const PyOrchDesignedAgentSpec& s) { return s.spec.is_novel; }
std::string spec_to_json(const PyOrchDesignedAgentSpec& s) { return agents::designed_spec_json(s.spec); }
// The counterpart of `spec_to_json`. It fills the engine's struct straight from the text without
// passing through `make_spec`, so a check added to the constructor would have to be repeated here.
std::expected<PyOrchDesignedAgentSpec, ErrorValue> spec_from_json(std::string_view json) {
  auto read = core::json::read<agents::DesignedAgentSpec>(json);
  // A read failure becomes a value error with the reader's own message behind a fixed prefix.
  if (!read) return std::unexpected(value_error("JSON error: " + read.error().to_string()));
  return PyOrchDesignedAgentSpec{std::move(*read)};
}
std::string spec_repr(const PyOrchDesignedAgentSpec& s) {
  return fmt::format("OrchDesignedAgentSpec('{}', novel={})", s.spec.name, bool_text(s.spec.is_novel));
}

// ---- OrchCapabilityMatcher

PyOrchCapabilityMatcher make_matcher(std::vector<PyOrchAgentCapability> capabilities) {
  PyOrchCapabilityMatcher m;
  m.registry.reserve(capabilities.size());
  // Entries keep the order of the Python list, and duplicates are not merged here. Moving out of
  // the elements is possible because the vector was taken by value and is dropped on return. An
  // empty list gives an empty registry.
  for (auto& c : capabilities) {
    m.registry.push_back({std::move(c.name), std::move(c.description), std::move(c.capabilities)});
  }
  return m;
}

// Ends in one of three ways: None when the engine reports anything but an exact match, a dict
// describing the matched agent, or the pending Python error when the dict could not be built.
std::expected<PyRef, ErrorValue> find_exact_match(const PyOrchCapabilityMatcher& m, std::string_view capability) {
  const auto match = agents::CapabilityMatcher::find_exact_match(m.registry, capability);
  // `exact` points into `match`, so `match` has to stay alive until the dict has taken the name
  // and the capabilities.
  const auto* exact = std::get_if<agents::CapabilityMatch::Exact>(&match.kind);
  if (exact == nullptr) return PyRef::borrow(Py_None);
  PyRef dict = DictBuilder()
                   .add("match_type", std::string("exact"))
                   .add("agent_name", exact->agent_name)
                   .add("capabilities", exact->capabilities)
                   .finish();
  // An empty reference means that a Python call failed while the dict was being built; its
  // exception is picked up and passed on, not replaced by None.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The first step that applies decides: no usable budget share, then a share below the
// minimum, keep the work inline; a known agent, a complex subtask or one needing more
// tools than the threshold gets an agent of its own.
agents::SpawnDecision decide(const agents::Subtask& subtask, AmountArg budget_remaining_pct, bool has_capability_match,
                             const agents::SpawnPolicyConfig& policy) {
  using agents::SpawnDecision;
  // Has to come before the comparison below: NaN is not less than any minimum, so without this
  // line a NaN share, or positive infinity, would go on to the steps that can spawn.
  if (!std::isfinite(budget_remaining_pct)) return SpawnDecision::Inline;
  // Strictly less: with a minimum of 0.10 a share of 0.10 goes on and 0.09 stays inline. The
  // budget is tested before the match, so even a known agent is not spawned below the minimum.
  if (budget_remaining_pct < policy.min_budget_pct) return SpawnDecision::Inline;
  if (has_capability_match) return SpawnDecision::Spawn;
  // A complexity equal to the threshold does not count as complex: at 0.5 against 0.5 the decision
  // falls to the next step.
  if (subtask.complexity > policy.complexity_threshold) return SpawnDecision::Spawn;
  // The number of capabilities stands in for the number of tools. With a threshold of 3, a simple
  // subtask with three capabilities stays inline and one with four is spawned.
  if (subtask.capabilities.size() > policy.tool_count_threshold) return SpawnDecision::Spawn;
  return SpawnDecision::Inline;
}

// The registry takes no part in the decision: whether a capability matched comes from the caller's
// flag, so a Python caller that wants the lookup to count runs `find_exact_match` first and passes
// on its outcome.
std::string decide_spawn(const PyOrchCapabilityMatcher&, const PyOrchSubtask& subtask, AmountArg budget_remaining_pct,
                         BoolArg has_capability_match, const PyOrchSpawnPolicyConfig& config) {
  return std::string(
      agents::spawn_decision_name(decide(subtask.subtask, budget_remaining_pct, has_capability_match, config.config)));
}

}  // namespace
}  // namespace planning_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchSubtask> PyClass<orchestration::PyOrchSubtask>::define() {
  using namespace orchestration;
  using namespace orchestration::planning_ops;
  // The names are listed in the parameter order of `make_subtask`, and the text signature is a
  // separate string that has to be changed along with them.
  return ClassDef<PyOrchSubtask>("OrchSubtask", kSubtaskDoc)
      .constructor<&make_subtask>({"description", "capabilities", "complexity", arg("dependencies", none),
                                   arg("required_context_keys", none)})
      .text_signature("OrchSubtask(description, capabilities, complexity, dependencies=None, required_context_keys=None)")
      .getter<&subtask_description>("description")
      .getter<&subtask_capabilities>("capabilities")
      .getter<&subtask_complexity>("complexity")
      .getter<&subtask_dependencies>("dependencies")
      .getter<&subtask_context_keys>("required_context_keys")
      .repr<&subtask_repr>();
}

ClassDef<orchestration::PyOrchSpawnPolicyConfig> PyClass<orchestration::PyOrchSpawnPolicyConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::planning_ops;
  // Each default appears twice, as a value used by calls and as text shown to Python users, so a
  // change has to reach both. All three arguments may be omitted.
  return ClassDef<PyOrchSpawnPolicyConfig>("OrchSpawnPolicyConfig", kSpawnPolicyDoc)
      .constructor<&make_policy>(
          {arg("complexity_threshold", 0.5), arg("tool_count_threshold", 3), arg("min_budget_pct", 0.10)})
      .text_signature("OrchSpawnPolicyConfig(complexity_threshold=0.5, tool_count_threshold=3, min_budget_pct=0.10)")
      .getter<&policy_complexity>("complexity_threshold")
      .getter<&policy_tools>("tool_count_threshold")
      .getter<&policy_budget>("min_budget_pct")
      .repr<&policy_repr>();
}

ClassDef<orchestration::PyOrchDesignedAgentSpec> PyClass<orchestration::PyOrchDesignedAgentSpec>::define() {
  using namespace orchestration;
  using namespace orchestration::planning_ops;
  return ClassDef<PyOrchDesignedAgentSpec>("OrchDesignedAgentSpec", kSpecDoc)
      .constructor<&make_spec>({"name", "description", "capabilities", arg("tool_ids", none),
                                arg("system_prompt", none), arg("is_novel", false)})
      .text_signature(
          "OrchDesignedAgentSpec(name, description, capabilities, tool_ids=None, system_prompt=None, is_novel=False)")
      .getter<&spec_name>("name")
      .getter<&spec_description>("description")
      .getter<&spec_capabilities>("capabilities")
      .getter<&spec_tool_ids>("tool_ids")
      .getter<&spec_system_prompt>("system_prompt")
      .getter<&spec_is_novel>("is_novel")
      .method<&spec_to_json>("to_json", "")
      .static_method<&spec_from_json>("from_json", "", {"json"})
      .repr<&spec_repr>();
}

ClassDef<orchestration::PyOrchCapabilityMatcher> PyClass<orchestration::PyOrchCapabilityMatcher>::define() {
  using namespace orchestration;
  using namespace orchestration::planning_ops;
  // `decide_spawn` lists four names for five parameters because the matcher itself is the first;
  // none of the four has a default.
  return ClassDef<PyOrchCapabilityMatcher>("OrchCapabilityMatcher", kMatcherDoc)
      .constructor<&make_matcher>({"capabilities"})
      .text_signature("OrchCapabilityMatcher(capabilities)")
      .method<&find_exact_match>("find_exact_match", kFindDoc, {"capability"})
      .method<&decide_spawn>("decide_spawn", kDecideDoc,
                             {"subtask", "budget_remaining_pct", "has_capability_match", "config"});
}

}  // namespace verided::py

/*
 * Assembles the monitor from its planning engines and hands each run request to a MonitorRun that
 * does the work. Both entry points meet in run_loop; run only drops the execution records from its
 * answer. They are const and per-run state sits in the MonitorRun, so the with_ methods belong
 * before the first run. Two free functions turn specs into text and text answers into JSON for
 * executors outside C++.
 */
#include "pellix/agents/monitor/plan_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/monitor/failure_classification.hpp"
#include "pellix/agents/monitor/internal/json_out.hpp"
#include "pellix/agents/monitor/internal/monitor_run.hpp"

namespace verided::pellix::agents {

using core::json::Json;
using executor::OrchestrationError;

namespace {

// The closure owns the registry, so the lookup does not depend on the caller's copy. Only an exact
// match counts; any other match kind gives nullopt.
CapabilityLookup lookup_over(CapabilityRegistry registry) {
  return [registry = std::move(registry)](std::string_view capability) -> std::optional<RegisteredAgent> {
    const auto match = CapabilityMatcher::find_exact_match(registry, capability);
    if (const auto* exact = std::get_if<CapabilityMatch::Exact>(&match.kind)) {
      return RegisteredAgent{exact->agent_name, exact->capabilities};
    }
    return std::nullopt;
  };
}

}  // namespace

// Members are initialized in declaration order and designer_ reads config_, so config_ must stay
// declared before designer_.
PlanMonitor::PlanMonitor(executor::structured_llm::GovernedClient client, MonitorConfig config)
    : config_(std::move(config)),
      decomposer_(client),
      designer_(lookup_over(config_.known_agents), client, config_.design),
      composer_(client),
      diagnoser_(client),
      recomposer_(std::make_shared<const Recomposer>(client)) {
  // Captures the shared engine and not this, so a copied or moved monitor holds no pointer back to
  // the object it came from.
  recompose_ = [recomposer = recomposer_](std::string node_id, Diagnosis diagnosis) {
    return recomposer->recompose(std::move(node_id), std::move(diagnosis), std::nullopt);
  };
}

PlanMonitor& PlanMonitor::with_governance(GovernanceHooks hooks) {
  governance_ = std::make_shared<const GovernanceHooks>(std::move(hooks));
  return *this;
}

PlanMonitor& PlanMonitor::with_recomposer(RecomposeFn recompose) {
  recompose_ = std::move(recompose);
  return *this;
}

MonitorResult split_monitor_output(MonitorOutput output) { return std::move(output.result); }

async::Task<Result<MonitorOutput, OrchestrationError>> PlanMonitor::run_loop(
    std::string objective, std::vector<std::string> context_keys, NodeExecutor execute_node,
    std::optional<core::Uuid> expected_binding) const {
  // The run lives in this coroutine's frame and is awaited here, so it outlasts the task it hands
  // out.
  monitor_internal::MonitorRun run(*this, std::move(execute_node), expected_binding);
  auto running = run.run(std::move(objective), std::move(context_keys));
  co_return co_await std::move(running);
}

async::Task<Result<MonitorResult, OrchestrationError>> PlanMonitor::run(std::string objective,
                                                                        std::vector<std::string> context_keys,
                                                                        NodeExecutor execute_node) const {
  auto looping = run_loop(std::move(objective), std::move(context_keys), std::move(execute_node));
  auto output = co_await std::move(looping);
  if (!output) co_return unexpected(std::move(output.error()));
  co_return split_monitor_output(std::move(*output));
}

std::string designed_spec_json(const DesignedAgentSpec& spec) {
  auto list = [](std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      core::json::write_string(out, items[i]);
    }
    out += ']';
  };
  std::string out;
  // o and the direct appends write to the same string, so each hand-written value must follow its
  // key before o writes again.
  monitor_internal::JsonOut o(out);
  o.text("name", spec.name);
  o.text("description", spec.description);
  o.key("capabilities");
  list(out, spec.capabilities);
  o.key("tool_ids");
  list(out, spec.tool_ids);
  o.key("system_prompt");
  if (spec.system_prompt) {
    core::json::write_string(out, *spec.system_prompt);
  } else {
    out += "null";
  }
  o.key("is_novel");
  out += spec.is_novel ? "true" : "false";
  o.close();
  return out;
}

Json node_output_from_text(std::string_view text) {
  // Any JSON value passes through, not only objects: the text 42 becomes the number 42, while done
  // does not parse and becomes {"result": "done"}.
  auto parsed = core::json::parse(text);
  if (parsed) return std::move(*parsed);
  return Json(core::json::JsonObject{{"result", Json(text)}});
}

}  // namespace verided::pellix::agents

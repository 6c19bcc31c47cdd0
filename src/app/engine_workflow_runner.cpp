/*
 * Runs workflows on an execution engine and turns each finished run into the nested map that a
 * server sends back. The factory functions at the end wrap an engine in a runner; the runner
 * starts a coroutine per run, which awaits the engine and passes a successful result to the
 * conversion code. That code first copies the outputs and counts, then merges three separate
 * tables of passed-over nodes into one report keyed by node id. A failed run skips the conversion
 * and becomes an execution error. The runner's one field is its engine handle, which each run
 * copies.
 */
#include "app/engine_workflow_runner.hpp"

#include <chrono>
#include <utility>

#include "app/register_all_nodes.hpp"

namespace verided::app {

namespace {

// Starts the skip report that the two functions below add to. A "gate_closed" entry has no "via";
// an entry of any other kind does, so readers must check the reason before they look for it.
core::ValueMap skipped_value(const engine::SkipTable& skipped) {
  core::ValueMap out;
  for (const auto& [node_id, reason] : skipped) {
    core::ValueMap entry;
    if (reason.kind == engine::SkipReason::Kind::GateClosed) {
      entry.insert("reason", "gate_closed");
    } else {
      entry.insert("reason", "transitively_gated");
      entry.insert("via", reason.via);
    }
    out.insert(node_id, std::move(entry));
  }
  return out;
}

// Nodes passed over for a required input that never arrived join the skip report under
// their own reason, so a node that did not run is never silent.
void add_missing_inputs(core::ValueMap& skipped, const engine::MissingInputTable& missing) {
  for (const auto& [node_id, names] : missing) {
    core::ValueMap entry;
    entry.insert("reason", "missing_required_input");
    core::Array inputs;
    for (const auto& name : names) inputs.emplace_back(name);
    entry.insert("inputs", std::move(inputs));
    skipped.insert(node_id, std::move(entry));
  }
}

// A sub-workflow node whose nested run passed over nodes, with those nodes under "nodes".
void add_nested_skips(core::ValueMap& skipped,
                      const std::map<std::string, workflow::NestedSkips, std::less<>>& nested) {
  // Two levels of map: the outer key is the sub-workflow node, the inner keys are the nodes of its
  // own run. Here "via" depends on being non-empty and "inputs" on the reason word, which must
  // stay spelled as in add_missing_inputs.
  for (const auto& [node_id, inner] : nested) {
    core::ValueMap nodes;
    for (const auto& [inner_id, skip] : inner) {
      core::ValueMap one;
      one.insert("reason", skip.reason);
      if (!skip.via.empty()) one.insert("via", skip.via);
      if (skip.reason == "missing_required_input") {
        core::Array inputs;
        for (const auto& name : skip.inputs) inputs.emplace_back(name);
        one.insert("inputs", std::move(inputs));
      }
      nodes.insert(inner_id, std::move(one));
    }
    core::ValueMap entry;
    entry.insert("reason", "inner_nodes_skipped");
    entry.insert("nodes", std::move(nodes));
    skipped.insert(node_id, std::move(entry));
  }
}

core::Value inert_gates_value(const engine::InertGates& gates) {
  const bool incomplete = gates.kind == engine::InertGates::Kind::IncompleteBelowResume;
  core::Array known;
  for (const auto& id : gates.ids) known.emplace_back(id);
  core::ValueMap out;
  out.insert("state", incomplete ? "incomplete_below_resume" : "complete");
  out.insert("known", std::move(known));
  return out;
}

}  // namespace

std::int64_t whole_milliseconds(std::chrono::nanoseconds duration) {
  // The cast truncates towards zero, so 1,999,999 ns reports 1 and anything under a millisecond
  // reports 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms < 0 ? 0 : ms;
}

core::Value run_result_value(const engine::ExecutionResult& result) {
  core::ValueMap results;
  for (const auto& [node_id, outputs] : result.results) results.insert(node_id, outputs);
  core::ValueMap metadata;
  metadata.insert("duration_ms", whole_milliseconds(result.metadata.total_duration));
  metadata.insert("nodes_executed", static_cast<std::int64_t>(result.metadata.nodes_executed));
  metadata.insert("levels_executed", static_cast<std::int64_t>(result.metadata.levels_executed));
  core::ValueMap out;
  out.insert("results", std::move(results));
  out.insert("run_id", result.run_id);
  out.insert("metadata", std::move(metadata));
  // Any one of the three tables is enough to bring in the key; with all three empty "skipped" is
  // absent rather than an empty map.
  if (!result.skipped.empty() || !result.missing_inputs.empty() || !result.nested_skipped.empty()) {
    core::ValueMap skipped = skipped_value(result.skipped);
    add_missing_inputs(skipped, result.missing_inputs);
    add_nested_skips(skipped, result.nested_skipped);
    out.insert("skipped", std::move(skipped));
  }
  // An incomplete state is reported even with no gate ids, since an empty "known" list then does
  // not mean that there are no inert gates.
  if (result.inert_gates.kind == engine::InertGates::Kind::IncompleteBelowResume ||
      !result.inert_gates.ids.empty())
    out.insert("inert_gates", inert_gates_value(result.inert_gates));
  return out;
}

namespace {

// Arguments by value: they must outlive the suspension.
async::Task<Result<core::Value, velder::VelderError>> run_on_engine(
    std::shared_ptr<engine::Runtime> engine, std::shared_ptr<const workflow::Workflow> workflow,
    core::ValueMap inputs) {
  auto run = engine->execute(std::move(workflow), std::move(inputs));
  engine::RunResult result = co_await std::move(run);
  // Just the message survives the change of error type; the engine's own error ends here.
  if (!result) co_return std::unexpected(velder::VelderError::execution(result.error().message()));
  co_return run_result_value(*result);
}

class EngineRunner final : public velder::WorkflowRunner {
 public:
  explicit EngineRunner(std::shared_ptr<engine::Runtime> engine) : engine_(std::move(engine)) {}

  async::Task<Result<core::Value, velder::VelderError>> run(
      std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs) const override {
    // Not a coroutine itself: it passes a copy of the engine handle into the task, so a run under
    // way does not depend on this runner staying alive.
    return run_on_engine(engine_, std::move(workflow), std::move(inputs));
  }

 private:
  std::shared_ptr<engine::Runtime> engine_;
};

}  // namespace

std::shared_ptr<const velder::WorkflowRunner> engine_workflow_runner(
    std::shared_ptr<engine::Runtime> engine) {
  return std::make_shared<const EngineRunner>(std::move(engine));
}

Result<std::shared_ptr<const velder::WorkflowRunner>, std::string> default_engine_runner(
    std::shared_ptr<async::Runtime> runtime) {
  // A failure here comes back as text, before any runner exists, so a caller never holds a runner
  // without an engine.
  auto engine = engine::Runtime::create(engine::RuntimeConfig::defaults(), build_default_registry(),
                                        std::move(runtime));
  if (!engine)
    return std::unexpected("failed to create the workflow engine: " + engine.error().message);
  return engine_workflow_runner(std::move(*engine));
}

}  // namespace verided::app

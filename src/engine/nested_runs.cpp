#include "engine/nested_runs.hpp"

#include "engine/runtime.hpp"

namespace verided::engine {

namespace {

// Ends a nested run: a drain that gives it no time cancels it.
async::Task<void> stop_nested(std::shared_ptr<Runtime> nested) {
  auto drained = nested->shutdown(std::chrono::nanoseconds(0));
  (void)co_await std::move(drained);
}

// The nodes the run passed over, in the words its result uses; those of runs nested in it
// under "<subworkflow node id>.<inner id>".
workflow::NestedSkips nested_skips(const ExecutionResult& result) {
  workflow::NestedSkips out;
  for (const auto& [id, reason] : result.skipped) {
    const bool closed = reason.kind == SkipReason::Kind::GateClosed;
    out.insert_or_assign(id, workflow::NestedSkip{closed ? "gate_closed" : "transitively_gated", closed ? "" : reason.via, {}});
  }
  for (const auto& [id, inputs] : result.missing_inputs)
    out.insert_or_assign(id, workflow::NestedSkip{"missing_required_input", "", inputs});
  for (const auto& [outer, inner] : result.nested_skipped)
    for (const auto& [id, skip] : inner) out.insert_or_assign(outer + "." + id, skip);
  return out;
}

class EngineNestedRuns final : public workflow::NestedRuns {
 public:
  async::Task<workflow::NestedRunResult> run(std::shared_ptr<const workflow::Workflow> workflow,
                                             std::shared_ptr<const workflow::NodeRegistry> registry, core::ValueMap inputs,
                                             async::CancellationToken cancellation) const override {
    // Borrows the caller's async runtime without owning it; outside any, the engine
    // starts one for the nested runtime.
    async::Runtime* here = async::Runtime::current();
    std::shared_ptr<async::Runtime> threads = here ? std::shared_ptr<async::Runtime>(std::shared_ptr<void>(), here) : nullptr;
    auto created = Runtime::create(RuntimeConfig::defaults(), std::move(registry), std::move(threads));
    if (!created) co_return unexpected(workflow::NestedRunFailure{created.error().message, nullptr});
    std::shared_ptr<Runtime> nested = std::move(*created);
    auto stop = cancellation.on_cancel([nested] { nested->async_runtime().spawn(stop_nested(nested)); });
    // The node that asked for the run held its inputs to the nested roots' declarations.
    auto running =
        nested->execute_with_opts(std::move(workflow), std::move(inputs), ExecuteOpts{.inputs_checked = true});
    RunResult result = co_await std::move(running);
    if (!result) {
      auto error = std::make_shared<const RuntimeError>(std::move(result.error()));
      co_return unexpected(workflow::NestedRunFailure{error->message(), error});
    }
    workflow::NestedRunReport report;
    for (auto& [id, values] : result->results)
      report.outputs.emplace_hint(report.outputs.end(), std::move(id), std::move(values));
    report.skipped = nested_skips(*result);
    co_return report;
  }
};

}  // namespace

std::shared_ptr<const workflow::NestedRuns> nested_runs() {
  static const std::shared_ptr<const workflow::NestedRuns> service = std::make_shared<const EngineNestedRuns>();
  return service;
}

}  // namespace verided::engine

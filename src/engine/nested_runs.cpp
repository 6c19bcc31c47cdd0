#include "engine/nested_runs.hpp"

#include "engine/runtime.hpp"

namespace verided::engine {

namespace {

// Ends a nested run: a drain that gives it no time cancels it.
async::Task<void> stop_nested(std::shared_ptr<Runtime> nested) {
  auto drained = nested->shutdown(std::chrono::nanoseconds(0));
  (void)co_await std::move(drained);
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
    workflow::NestedRunOutputs outputs;
    for (auto& [id, values] : result->results) outputs.emplace_hint(outputs.end(), std::move(id), std::move(values));
    co_return outputs;
  }
};

}  // namespace

std::shared_ptr<const workflow::NestedRuns> nested_runs() {
  static const std::shared_ptr<const workflow::NestedRuns> service = std::make_shared<const EngineNestedRuns>();
  return service;
}

}  // namespace verided::engine

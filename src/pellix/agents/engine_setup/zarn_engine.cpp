#include "pellix/agents/engine_setup/zarn_engine.hpp"

#include <utility>

#include "pellix/agents/monitor/governed_supervisor.hpp"

namespace verided::pellix::agents {

ZarnEngine::ZarnEngine(OrchZarnEngineConfig config, std::shared_ptr<::verided::governance::GovernanceEngine> engine,
                       std::uint64_t budget_microdollars)
    : config_(std::move(config)),
      governance_(std::move(engine)),
      budget_(std::make_shared<GovernanceBudgetTracker>(budget_microdollars)),
      active_tasks_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Result<ZarnEngine, executor::OrchestrationError> ZarnEngine::create(const ::verided::governance::OrgDefinition& organisation) {
  auto engine = ::verided::governance::GovernanceEngine::create(organisation);
  if (!engine) {
    return unexpected(executor::OrchestrationError::with_text(
        executor::OrchestrationError::Kind::EnvelopeAdapterError,
        "governance engine creation failed: " + engine.error().message));
  }
  // The caller's configuration, when it has one, is applied afterwards by the caller.
  return ZarnEngine(OrchZarnEngineConfig{}, std::move(*engine), 0);
}

ZarnEngine ZarnEngine::with_engine(std::shared_ptr<::verided::governance::GovernanceEngine> engine, OrchZarnEngineConfig config) {
  const std::uint64_t total = budget_microdollars(config.budget_usd);
  return ZarnEngine(std::move(config), std::move(engine), total);
}

}  // namespace verided::pellix::agents

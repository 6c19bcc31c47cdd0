/*
 * Builds engines in three ways: from an organisation alone, from a YAML document with a few
 * settings, or around a governance engine the caller already has. All three end in the private
 * constructor, which sets up fresh shared state. The YAML path first creates an engine with
 * defaults and a budget of 0, then applies the settings it supports and warns about the others.
 */
#include "pellix/agents/engine_setup/zarn_engine.hpp"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "observability/diag.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"
#include "zarn/org_config.hpp"

namespace verided::pellix::agents {

// Each construction makes its own budget, counter, hold register and snapshot cache; only copying
// an engine shares them.
ZarnEngine::ZarnEngine(OrchZarnEngineConfig config, std::shared_ptr<::verided::governance::GovernanceEngine> engine,
                       std::uint64_t budget_microdollars)
    : config_(std::move(config)),
      governance_(std::move(engine)),
      budget_(std::make_shared<GovernanceBudgetTracker>(budget_microdollars)),
      active_tasks_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      held_(std::make_shared<governance::BypassManager>()),
      snapshots_(std::make_shared<EnvelopeSnapshotCache>()) {}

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

namespace zarn_engine_ops {

// The sections of the document beside the organisation that hold anything.
std::vector<std::string> given_sections(const ::verided::zarn::YamlOrgConfig& document) {
  // The names collected here appear as they stand in the warning of apply_simple_configuration.
  std::vector<std::string> out;
  if (!document.clearances.empty()) out.emplace_back("clearances");
  if (!document.envelopes.empty()) out.emplace_back("envelopes");
  if (!document.bridges.empty()) out.emplace_back("bridges");
  if (!document.ksps.empty()) out.emplace_back("ksps");
  return out;
}

}  // namespace zarn_engine_ops

Result<ZarnEngine, std::string> ZarnEngine::simple(std::string_view org_yaml, const OrchZarnEngineConfig* config) {
  auto document = ::verided::zarn::load_org_config_yaml(org_yaml);
  if (!document) return unexpected("YAML parse error: " + document.error().message());
  auto engine = create(document->org);
  if (!engine) return unexpected("governance engine creation failed: " + engine.error().to_string());
  // Runs before the engine is handed out, so no copy exists yet that would keep the budget account
  // replaced here. With a null config the budget stays 0.
  engine->apply_simple_configuration(config, zarn_engine_ops::given_sections(*document));
  return std::move(*engine);
}

ZarnEngine ZarnEngine::with_engine(std::shared_ptr<::verided::governance::GovernanceEngine> engine, OrchZarnEngineConfig config) {
  // The total is taken before config is moved from; 1.5 dollars become 1,500,000 microdollars.
  const std::uint64_t total = budget_microdollars(config.budget_usd);
  return ZarnEngine(std::move(config), std::move(engine), total);
}

void ZarnEngine::apply_simple_configuration(const OrchZarnEngineConfig* config,
                                            const std::vector<std::string>& discarded_sections) {
  std::vector<std::string> not_applied = discarded_sections;
  if (config != nullptr) {
    // Zero, a negative amount and NaN all fail this test and leave the present budget in place.
    if (config->budget_usd > 0.0) {
      config_.budget_usd = config->budget_usd;
      // Swaps in a new account with nothing consumed. Engine copies made earlier keep the old one,
      // so their spending is no longer shared with this engine.
      budget_ = std::make_shared<GovernanceBudgetTracker>(budget_microdollars(config->budget_usd));
    }
    if (!config->model.empty()) config_.model = config->model;
    const OrchZarnEngineConfig defaults;
    // Compares with the defaults because a plain struct cannot tell which fields were set: asking
    // for 10 agents is reported, asking for 50 is not. Neither changes config_.
    if (config->max_agents != defaults.max_agents) not_applied.emplace_back("max_agents");
    if (config->auto_hold_on_governance != defaults.auto_hold_on_governance)
      not_applied.emplace_back("auto_hold_on_governance");
  }
  // Everything left out goes into a single event: a document with clearances and a limit of 10
  // agents gives "clearances, max_agents".
  if (not_applied.empty()) return;
  // The simple path builds from the organisation alone; saying what it left out keeps a
  // caller from believing a limit or a clearance is in force.
  observability::emit(observability::Level::Warn, "pellix_agents::zarn_engine",
                      "the simple construction path does not apply these settings; use the configured path to apply them",
                      {{"not_applied", fmt::format("{}", fmt::join(not_applied, ", "))}});
}

}  // namespace verided::pellix::agents

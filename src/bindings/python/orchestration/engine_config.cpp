#include "bindings/python/orchestration/engine_config.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/limit_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace engine_config_ops {
namespace {

constexpr const char kConfigDoc[] =
    "Configuration for a ``ZarnEngine``.\n"
    "\n"
    "Args:\n"
    "    model: Model name for the supervisor (default empty).\n"
    "    budget_usd: Budget in USD (default 0.0).\n"
    "    max_agents: Maximum concurrent agents (default 50).\n"
    "    auto_hold_on_governance: Whether to auto-hold on governance HELD verdicts (default True).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = OrchZarnEngineConfig(\"gpt-4o\", 5.0)\n"
    "    assert config.max_agents == 50\n"
    "    assert config.auto_hold_on_governance is True";

std::expected<PyOrchZarnEngineConfig, ErrorValue> make_config(std::string model, AmountArg budget_usd,
                                                              CountArg<std::uint64_t> max_agents, BoolArg auto_hold_on_governance) {
  auto budget = finite_limit_arg("budget_usd", budget_usd);
  if (!budget) return std::unexpected(std::move(budget.error()));
  return PyOrchZarnEngineConfig{::verided::pellix::agents::OrchZarnEngineConfig{std::move(model), *budget, max_agents,
                                                                                auto_hold_on_governance.value}};
}

std::string config_model(const PyOrchZarnEngineConfig& c) { return c.config.model; }
double config_budget(const PyOrchZarnEngineConfig& c) { return c.config.budget_usd; }
std::uint64_t config_max_agents(const PyOrchZarnEngineConfig& c) { return c.config.max_agents; }
bool config_auto_hold(const PyOrchZarnEngineConfig& c) { return c.config.auto_hold_on_governance; }
std::string config_repr(const PyOrchZarnEngineConfig& c) {
  return fmt::format("OrchZarnEngineConfig(model='{}', budget_usd={}, max_agents={}, auto_hold={})", c.config.model,
                     core::text_forms::float_display(c.config.budget_usd), c.config.max_agents,
                     bool_text(c.config.auto_hold_on_governance));
}

}  // namespace
}  // namespace engine_config_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchZarnEngineConfig> PyClass<orchestration::PyOrchZarnEngineConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::engine_config_ops;
  return ClassDef<PyOrchZarnEngineConfig>("OrchZarnEngineConfig", kConfigDoc)
      .constructor<&make_config>({arg("model", ""), arg("budget_usd", 0.0), arg("max_agents", 50),
                                  arg("auto_hold_on_governance", true)})
      .text_signature("OrchZarnEngineConfig(model=\"\", budget_usd=0.0, max_agents=50, auto_hold_on_governance=True)")
      .getter<&config_model>("model", "The model name.")
      .getter<&config_budget>("budget_usd", "The budget in USD.")
      .getter<&config_max_agents>("max_agents", "Maximum concurrent agents.")
      .getter<&config_auto_hold>("auto_hold_on_governance", "Whether to auto-hold on governance HELD verdicts.")
      .repr<&config_repr>();
}

}  // namespace verided::py

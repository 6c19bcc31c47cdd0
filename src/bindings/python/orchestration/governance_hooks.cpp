#include "bindings/python/orchestration/governance_hooks.hpp"

#include <string>

#include "bindings/python/orchestration/accountability.hpp"
#include "bindings/python/orchestration/audit.hpp"
#include "bindings/python/orchestration/budget.hpp"
#include "bindings/python/orchestration/dereliction.hpp"
#include "bindings/python/orchestration/holds.hpp"
#include "bindings/python/orchestration/lifecycle.hpp"
#include "bindings/python/orchestration/transport.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace hooks_ops {
namespace {

constexpr const char kHooksDoc[] =
    "Composition of all governance components for governed orchestration.\n"
    "\n"
    "Bundles lifecycle, accountability, clearance, cascade, bypass, vacancy,\n"
    "dereliction, budget, audit, and transport into a single governance context.\n"
    "\n"
    "Example::\n"
    "\n"
    "    lifecycle = OrchAgentLifecycleManager()\n"
    "    hooks = OrchGovernanceHooks(\n"
    "        lifecycle=lifecycle,\n"
    "        accountability=OrchAccountabilityTracker(),\n"
    "        clearance=OrchClearanceEnforcer(),\n"
    "        cascade=OrchCascadeManager(lifecycle),\n"
    "        bypass=OrchBypassManager(),\n"
    "        vacancy=OrchVacancyManager(),\n"
    "        dereliction=OrchDerelictionDetector(),\n"
    "        budget=OrchGovernanceBudgetTracker(10.0),\n"
    "        audit=OrchAuditTrail(),\n"
    "        transport=OrchMessageTransport(),\n"
    "    )";

PyOrchGovernanceHooks make_hooks(const PyOrchAgentLifecycleManager& lifecycle,
                                 const PyOrchAccountabilityTracker& accountability,
                                 const PyOrchClearanceEnforcer& clearance, const PyOrchCascadeManager& cascade,
                                 const PyOrchBypassManager& bypass, const PyOrchVacancyManager& vacancy,
                                 const PyOrchDerelictionDetector& dereliction,
                                 const PyOrchGovernanceBudgetTracker& budget, const PyOrchAuditTrail& audit,
                                 const PyOrchMessageTransport& transport) {
  return {agents::GovernanceHooks::create(agents::GovernanceComponents{
      lifecycle.manager, accountability.tracker, clearance.enforcer, cascade.cascade, bypass.manager,
      vacancy.manager, dereliction.detector, budget.tracker, audit.trail, transport.transport})};
}

std::string hooks_repr(const PyOrchGovernanceHooks& self) { return self.hooks.repr(); }

}  // namespace
}  // namespace hooks_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchGovernanceHooks> PyClass<orchestration::PyOrchGovernanceHooks>::define() {
  using namespace orchestration;
  using namespace orchestration::hooks_ops;
  return ClassDef<PyOrchGovernanceHooks>("OrchGovernanceHooks", kHooksDoc)
      .constructor<&make_hooks>({"lifecycle", "accountability", "clearance", "cascade", "bypass", "vacancy",
                                 "dereliction", "budget", "audit", "transport"})
      .text_signature(
          "OrchGovernanceHooks(lifecycle, accountability, clearance, cascade, bypass, vacancy, dereliction, budget, "
          "audit, transport)")
      .repr<&hooks_repr>();
}

}  // namespace verided::py

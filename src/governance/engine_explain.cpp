// The access decision explained step by step, and addresses described by the names along
// their path: both for people, never for enforcement.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "governance/access_trace.hpp"
#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_explain_ops {

// Explains an access decision as a list of steps and renders an address as readable text.
// explain_access resolves the identifier, takes the state lock, loads policies and bridges, and
// feeds one set of inputs both to the decision and to the trace from which the steps are parsed.
// Anything that fails before that point ends in a denial at step 0 with a single explaining step,
// so the caller gets a decision and not an error.
ExplainedAccessDecision single_step_denial(std::string decision_reason, std::string name, std::string step_reason) {
  ExplainedAccessDecision out;
  out.decision.allowed = false;
  out.decision.reason = std::move(decision_reason);
  out.decision.step_reached = 0;
  out.steps.push_back(ExplainStep{std::move(name), std::move(step_reason), ExplainResult::Deny, 0});
  return out;
}

}  // namespace engine_explain_ops

// Builds the denial without reading any engine state, since that state is what cannot be relied on
// here.
AccessDecision GovernanceEngine::poisoned_state_denial() {
  AccessDecision d;
  d.allowed = false;
  d.reason = "governance state unavailable (poisoned lock) \u2014 default deny";
  d.step_reached = 0;
  return std::move(d).with_detail("step", "0: preconditions").with_detail("failure", "state_lock_poisoned");
}

// The returned function captures the store handle, not the engine, and takes no state lock, so it
// can run while explain_access holds that lock.
ClearanceLookup GovernanceEngine::clearance_lookup() const {
  // A clearance that cannot be read counts as none: the steps then deny on their own terms.
  return [clearances = stores_.clearances](std::string_view id) -> std::optional<RoleClearance> {
    auto found = clearances->get_clearance(id);
    if (!found) return std::nullopt;
    return *found;
  };
}

ExplainedAccessDecision GovernanceEngine::explain_access(std::string_view identifier, const KnowledgeItem& item,
                                                         TrustPostureLevel posture) const {
  using namespace engine_explain_ops;
  // Resolved before the state lock is taken below.
  const std::optional<std::string> role_id = resolve_role_id(identifier);
  if (!role_id) {
    return single_step_denial(fmt::format("role not found: '{}' \u2014 default deny", identifier), "preconditions",
                              fmt::format("role not found: '{}'", identifier));
  }
  StateReadLock lock(mu_);
  // Tested before the organisation and the stores are read, so nothing is judged on state behind a
  // poisoned lock.
  if (mu_.poisoned()) {
    ExplainedAccessDecision out{poisoned_state_denial(), {}};
    out.steps.push_back(ExplainStep{"preconditions", "governance state unavailable (poisoned lock)", ExplainResult::Deny, 0});
    return out;
  }
  auto policies = stores_.access_policies->list_ksps();
  // A list that fails to load denies outright; going on with an empty one would present a store
  // failure as if no policy existed.
  if (!policies) {
    return single_step_denial("failed to load KSPs from store \u2014 default deny", "store_load",
                              "failed to load KSPs from store");
  }
  auto bridges = stores_.access_policies->list_bridges();
  if (!bridges) {
    return single_step_denial("failed to load bridges from store \u2014 default deny", "store_load",
                              "failed to load bridges from store");
  }
  const ClearanceLookup lookup = clearance_lookup();
  // Bridges are judged on the engine's clock, as the decision itself judges them.
  const core::UtcNanos wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  // Trace and decision share these inputs, so both rest on the same policies, bridges and bridge
  // time.
  const AccessInputs inputs{*role_id, item, posture, *organisation_, lookup, *policies, *bridges, wall};
  const std::string trace =
      render_access_trace(inputs, std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()));
  ExplainedAccessDecision out;
  out.decision = can_access_steps(inputs, std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()));
  // The steps come from parsing the rendered trace, so a change to the trace's text format must be
  // matched in explain_steps.
  out.steps = explain_steps(trace);
  return out;
}

Result<std::string, ZarnError> GovernanceEngine::describe_address(std::string_view address) const {
  auto parsed = Address::parse(address);
  if (!parsed) return unexpected(ZarnError(std::move(parsed.error())));
  StateReadLock lock(mu_);
  // A missing organisation still gives a description, the address with a note; a malformed address
  // is the error case.
  if (!organisation_) return fmt::format("{} (not found in org)", parsed->text());
  return render_address_description(*parsed, *organisation_);
}

}  // namespace verided::governance

// Turning older descriptions of an agent's trust into current ones: the legacy constraint
// flags and resource limits into an unsigned constraint envelope, and the posture system
// that moves an agent's trust level one step at a time along its allowed transitions,
// asking its hooks first.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vrix/envelope.hpp"
#include "vrix/error.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

// An envelope granting what the flags and limits grant: allowed_operations from the flags
// that are set and the allowed tools. When that list comes out empty (no flag set, no
// tool) the five flag operations are denied instead, since an empty allow-list means every
// operation. Spending is refused; Internal when the random source fails.
Result<constraints::ConstraintEnvelope, VrixError> migrate_legacy_constraints(const ConstraintDimensions& flags,
                                                                              const ResourceLimits& limits);

// A hook is asked before every change of level: (current, target, reason).
using PostureHook = std::function<async::Task<Result<void, VrixError>>(TrustLevel, TrustLevel, std::string)>;

// Not thread-safe: a transition needs the system to itself across its hooks' awaits; the
// owner guards it.
class PostureSystem {
 public:
  // One-step promotions and demotions only.
  explicit PostureSystem(TrustLevel initial, std::vector<PostureHook> hooks = {});

  TrustLevel level() const { return level_; }
  // Nothing to do for the current level; PostureTransitionDenied for a move outside the map;
  // otherwise the first hook's refusal, or the new level.
  async::Task<Result<void, VrixError>> transition_to(TrustLevel target, std::string reason);
  // Straight to Untrusted, without the map or the hooks.
  void emergency_revoke() { level_ = TrustLevel::Untrusted; }
  // Straight to Untrusted without the map, once every hook agrees; nothing to do at
  // Untrusted. The first hook's refusal leaves the level as it was.
  async::Task<Result<void, VrixError>> revoke(std::string reason);
  // The denial a move outside the map gets, or nothing when the map allows it.
  Result<void, VrixError> check_allowed(TrustLevel target) const;

 private:
  TrustLevel level_;
  std::map<TrustLevel, std::vector<TrustLevel>> allowed_;
  std::vector<PostureHook> hooks_;
};

}  // namespace verided::vrix

// A posture system several callers share: the system behind an asynchronous mutex, so a
// transition keeps the system to itself across its hooks' awaits while other callers
// queue, and a quick look at the level that never waits (for a representation).
//
// Thread-safe; share it by shared_ptr. Every operation but `try_level` suspends for the
// mutex, never blocking a thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/legacy.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

class GuardedPostureSystem {
 public:
  explicit GuardedPostureSystem(TrustLevel initial, std::vector<PostureHook> hooks = {});

  async::Task<TrustLevel> current_level();
  // Granted when the current level reaches the capability's minimum level.
  async::Task<bool> check_capability(Capability capability);
  async::Task<std::vector<Capability>> granted_capabilities();
  // Along the allowed transitions only; the level stays put on a refusal.
  async::Task<Result<void, VrixError>> transition_to(TrustLevel target, std::string reason);
  // Straight to Untrusted from any level, whatever the map allows.
  async::Task<Result<void, VrixError>> emergency_revoke(std::string reason);
  // The level when nobody holds the mutex; nothing while a call is inside.
  std::optional<TrustLevel> try_level();

 private:
  async::AsyncMutex mutex_;
  PostureSystem system_;  // under mutex_
};

}  // namespace verided::vrix

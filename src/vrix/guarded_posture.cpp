/*
 * Puts a mutex around a posture system so that its level is read and changed by one caller at a
 * time. Each task takes the mutex first and keeps its guard in the coroutine frame until it
 * finishes.
 */
#include "vrix/guarded_posture.hpp"

#include <utility>

namespace verided::vrix {

GuardedPostureSystem::GuardedPostureSystem(TrustLevel initial, std::vector<PostureHook> hooks)
    : system_(initial, std::move(hooks)) {}

async::Task<TrustLevel> GuardedPostureSystem::current_level() {
  auto locking = mutex_.lock();
  auto guard = co_await std::move(locking);
  co_return system_.level();
}

async::Task<bool> GuardedPostureSystem::check_capability(Capability capability) {
  auto locking = mutex_.lock();
  auto guard = co_await std::move(locking);
  // The answer holds for the moment of the check; a transition may change the level once the guard
  // is gone.
  co_return system_.level() >= minimum_level(capability);
}

async::Task<std::vector<Capability>> GuardedPostureSystem::granted_capabilities() {
  auto locking = mutex_.lock();
  auto guard = co_await std::move(locking);
  co_return capabilities_for_level(system_.level());
}

async::Task<Result<void, VrixError>> GuardedPostureSystem::transition_to(TrustLevel target, std::string reason) {
  auto locking = mutex_.lock();
  auto guard = co_await std::move(locking);
  auto moving = system_.transition_to(target, std::move(reason));
  // Awaited while `guard` is still alive, so no other caller sees the system halfway through a
  // transition.
  co_return co_await std::move(moving);
}

async::Task<Result<void, VrixError>> GuardedPostureSystem::emergency_revoke(std::string reason) {
  auto locking = mutex_.lock();
  auto guard = co_await std::move(locking);
  auto revoking = system_.revoke(std::move(reason));
  co_return co_await std::move(revoking);
}

std::optional<TrustLevel> GuardedPostureSystem::try_level() {
  auto guard = mutex_.try_lock();
  // An empty result means the mutex was taken, not that there is no level.
  if (!guard) return std::nullopt;
  return system_.level();
}

}  // namespace verided::vrix

// The frame every writer of a loaded trust project runs in: the handle's in-process write
// mutex, then the directory lock on ".lock" (10 s), then a reload of the manifest and the
// derived chain tip, and only then the writer's own checks and writes. Internal to dravel/.
#pragma once

#include <mutex>
#include <type_traits>

#include "dravel/anchors.hpp"
#include "dravel/locking.hpp"

namespace verided::dravel {

template <class Body>
auto under_write_locks(TrustProject& project, Body&& body) -> std::invoke_result_t<Body&> {
  std::lock_guard<std::mutex> guard(*project.write_mutex);
  auto lock = FileLock::acquire(project.trust_dir / ".lock", kDirectoryLockTimeout);
  if (!lock) return unexpected(std::move(lock.error()));
  if (auto reloaded = project.reload_state(); !reloaded) return unexpected(std::move(reloaded.error()));
  return body();
}

}  // namespace verided::dravel

// OwnedRuntime: the shared holder of the owning runtime of the framework's blocking
// classes. A VantorExpressSync holds one reference from its construction on, every
// VantorTransactionSync it begins holds another; the release of the last reference shuts
// the runtime down: in the background, without waiting, when the releasing thread is
// inside a runtime (joining that runtime's workers there could stall or deadlock it), and
// with an ordinary shutdown that waits for the workers otherwise.
//
// Thread safety: shared through std::shared_ptr; `runtime` may be called from any thread.
#pragma once

#include <memory>

#include "async/runtime.hpp"
#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::sync_runtime {

class OwnedRuntime {
 public:
  // A caller-driven single-threaded runtime, as the blocking classes own one: no worker of
  // its own, so a caller outside any runtime runs its operation in place, and what the
  // framework spawns on it (background tasks, write events) moves on while some caller
  // is in. A runtime that cannot be built gives Config "failed to create runtime: {}".
  static Result<std::shared_ptr<OwnedRuntime>, VantorError> create();
  // Holds a runtime that the caller built (tests choose the flavour).
  explicit OwnedRuntime(std::shared_ptr<async::Runtime> runtime);

  ~OwnedRuntime();
  OwnedRuntime(const OwnedRuntime&) = delete;
  OwnedRuntime& operator=(const OwnedRuntime&) = delete;

  // The runtime, for one call. Fatal ("runtime taken only during final Drop") when the
  // holder has none, which only its destruction brings about.
  async::Runtime& runtime() const;
  // The same as a shared pointer, for a call that wants one; fatal under the same rule.
  std::shared_ptr<async::Runtime> shared() const;

  // For observers: expires once the runtime has been shut down and released.
  std::weak_ptr<async::Runtime> observe() const { return runtime_; }

 private:
  std::shared_ptr<async::Runtime> runtime_;
};

using OwnedRuntimePtr = std::shared_ptr<OwnedRuntime>;

}  // namespace verided::vantor::sync_runtime

// Stopping a long fit early. A caller that can be interrupted (the Python bindings, on
// Ctrl-C) installs an InterruptScope on the thread that runs the fit; the iterative solvers
// ask interrupt_requested() between two iterations and, when it answers true, stop and
// return interrupted_error(). Without a scope on the thread the answer is always false, so
// library callers that never install one see no change.
//
// The flag is shared: the installer sets it from another thread (the one that sees the
// signal), and the solver only reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

using InterruptFlag = std::shared_ptr<const std::atomic<bool>>;

// While one lives, interrupt_requested() on this thread reads `flag`. Scopes nest; each
// restores what it found.
class InterruptScope {
 public:
  explicit InterruptScope(InterruptFlag flag);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptFlag flag_;
  const std::atomic<bool>* previous_;
};

// True once the flag of this thread's innermost scope is set.
bool interrupt_requested();

// The error a solver returns when it stops on a request: ConvergenceFailed with the
// iterations done and "fit interrupted after {} iterations".
MlError interrupted_error(std::uint64_t iterations);

namespace interrupt_detail {

// The flag interrupt_requested() reads on this thread, for handing it to pool workers
// that run the thread's tasks.
const std::atomic<bool>* current();
void set_current(const std::atomic<bool>* flag);

}  // namespace interrupt_detail

}  // namespace verided::ml::core

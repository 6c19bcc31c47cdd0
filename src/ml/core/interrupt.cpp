/*
 * Keeps one raw flag pointer per thread, which scopes swap in and out and interrupt_requested
 * polls.
 */
#include "ml/core/interrupt.hpp"

#include <fmt/format.h>

#include <utility>

namespace verided::ml::core {
namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

}  // namespace

// previous_ must read current_flag before the body overwrites it. flag_ holds a share of the
// atomic, as the thread's pointer owns nothing; a null flag hides an outer scope's request.
InterruptScope::InterruptScope(InterruptFlag flag) : flag_(std::move(flag)), previous_(current_flag) {
  current_flag = flag_.get();
}

InterruptScope::~InterruptScope() { current_flag = previous_; }

bool interrupt_requested() {
  const std::atomic<bool>* flag = current_flag;
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

MlError interrupted_error(std::uint64_t iterations) {
  return MlError::convergence_failed(iterations,
                                     fmt::format("fit interrupted after {} iterations", iterations));
}

namespace interrupt_detail {

const std::atomic<bool>* current() { return current_flag; }
void set_current(const std::atomic<bool>* flag) { current_flag = flag; }

}  // namespace interrupt_detail

}  // namespace verided::ml::core

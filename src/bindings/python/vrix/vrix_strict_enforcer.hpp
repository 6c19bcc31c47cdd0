// `VrixStrictEnforcer`: the strict enforcement policy for security-critical decision points
// (only AutoApproved passes; Flagged is escalated to Blocked), a confidentiality ceiling,
// and the record of every enforced decision, read back whole or as the review queue.
//
// Thread safety: requires the interpreter lock; the decision list has its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/vrix/vrix_verdicts.hpp"
#include "core/poison_mutex.hpp"

namespace verided::py::vrix {

// One enforced decision, four bytes.
struct EnforcementDecision {
  std::uint8_t allowed = 0;
  std::uint8_t input = 0;
  std::uint8_t applied = 0;
  std::uint8_t held_behavior = kNoHeldBehavior;

  static constexpr std::uint8_t kNoHeldBehavior = 255;
};

struct PyStrictEnforcer {
  HeldBehaviorCode on_held = HeldBehaviorCode::Queue;
  std::shared_ptr<core::PoisonMutex<std::vector<EnforcementDecision>>> decisions;
};

// The strict policy's decision for `input`.
EnforcementDecision strict_decision(VerdictCode input, HeldBehaviorCode on_held);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyStrictEnforcer);

// The verdict on one recovery action a recomposer proposed for a failed node: the monitor
// applies only a retry of the failed node (when the failed execution left nothing in
// effect) and an abort of the plan; anything else would change the plan and holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pellix/agents/monitor/monitor_events.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "pellix/agents/records/recomposition.hpp"

namespace verided::pellix::agents {

struct RecoveryCheck {
  struct RetryAuthorized {
    friend bool operator==(const RetryAuthorized&, const RetryAuthorized&) = default;
  };
  struct Abort {
    std::string reason;
    friend bool operator==(const Abort&, const Abort&) = default;
  };
  struct Unsupported {
    std::string node_id;  // the failed node
    std::string action_kind;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct RefusedByEffect {
    std::string node_id;
    std::string action_kind;
    RecoveryEffect effect = RecoveryEffect::Applied;
    friend bool operator==(const RefusedByEffect&, const RefusedByEffect&) = default;
  };
  std::variant<RetryAuthorized, Abort, Unsupported, RefusedByEffect> value;

  // Unsupported and RefusedByEffect hold the plan.
  bool is_held() const;
  // The held reason of a held check.
  // REQUIRES: is_held().
  HeldReason held_reason() const;
  friend bool operator==(const RecoveryCheck&, const RecoveryCheck&) = default;
};

// `typed_state` is the failed execution's effect: present only for a typed receipt. The
// caller checks only executions that left one.
RecoveryCheck check_recovery_action(std::string_view failed_node_id, const RecompositionAction& action,
                                    ExecutionEffect typed_state);

}  // namespace verided::pellix::agents

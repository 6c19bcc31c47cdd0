// What a failed plan node means for the plan: retry it, flag it, hold the plan for recovery,
// block the plan, or skip the node. A pure function of the failure's circumstances and the
// plan's gradient; the first rule that applies decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pellix/l3/gradient.hpp"

namespace verided::pellix::agents {

struct NodeFailureContext {
  std::optional<double> budget_usage;  // fraction of the budget consumed
  std::string error;
  std::optional<std::string> dimension;
  std::uint32_t retry_count = 0;
  bool retryable = false;
  bool optional = false;
  bool envelope_violation = false;
  bool plan_cancelled = false;
  bool parent_terminated = false;
  bool resolution_timed_out = false;
};

struct FailureClassification {
  struct Retry {
    std::uint32_t attempt = 1;  // the retry about to be made, from 1
    std::uint32_t budget = 0;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Flag {
    std::string message;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  struct Hold {
    std::string reason;
    std::optional<std::string> dimension;
    friend bool operator==(const Hold&, const Hold&) = default;
  };
  struct Block {
    std::string reason;
    std::optional<std::string> dimension;
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct Skip {
    std::string message;
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  std::variant<Retry, Flag, Hold, Block, Skip> value;

  // The zone a gradient_classified event shows: AutoApproved for Retry, Flagged for Flag and
  // Skip, Held for Hold, Blocked for Block.
  l3::GradientZone zone() const;
  friend bool operator==(const FailureClassification&, const FailureClassification&) = default;
};

FailureClassification classify_failure(const NodeFailureContext& context, const l3::PlanGradient& gradient);

}  // namespace verided::pellix::agents

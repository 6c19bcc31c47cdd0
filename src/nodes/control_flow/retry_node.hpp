// RetryNodeFactory: the "RetryNode" type, which paces a retry loop with exponential
// backoff. It re-runs nothing itself: a workflow feeds back the attempt number and the
// previous attempt's error; the node forwards the data, counts attempts, waits out the
// backoff delay on the runtime's timer and fails once the attempts are used up. The
// factory and its nodes are immutable and may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "workflow/node.hpp"

namespace verided::nodes {

// A retry node's fixed settings, as the factory reads them from the configuration.
struct RetrySettings {
  std::uint64_t max_retries = 3;         // at most 4294967295
  std::uint64_t initial_delay_ms = 100;  // milliseconds
  double backoff_multiplier = 2.0;       // finite and greater than 0
};

class RetryNodeFactory final : public workflow::NodeFactory {
 public:
  RetryNodeFactory();

  // Reads the declared settings ("max_retries", "initial_delay_ms", "backoff_multiplier", in
  // this order) and returns the first refusal; an undeclared key is refused first.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;

  static Result<RetrySettings, workflow::NodeError> read_settings(const core::ValueMap& config);
};

// The backoff delay before the given attempt: 0 for attempt 0, else
// initial × multiplier^(attempt − 1) truncated to whole milliseconds (negative and NaN
// results give 0, results beyond the unsigned 64-bit range its maximum).
std::uint64_t retry_backoff_ms(const RetrySettings& settings, std::uint32_t attempt);

}  // namespace verided::nodes

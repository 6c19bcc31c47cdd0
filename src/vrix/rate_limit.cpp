#include "vrix/rate_limit.hpp"

namespace verided::vrix {

namespace {

// The earliest instant still inside a window of `secs` seconds ending at `now`; a window
// longer than the clock can reach counts every recorded time.
core::UtcNanos window_start(core::UtcNanos now, std::uint64_t secs) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(INT64_MAX / 1000000000);
  const auto floor = core::UtcNanos(nanoseconds(INT64_MIN));
  if (secs > kMaxSecs) return floor;
  const auto span = nanoseconds(static_cast<std::int64_t>(secs) * 1000000000);
  if (now.time_since_epoch().count() < INT64_MIN + span.count()) return floor;
  return now - span;
}

}  // namespace

RateLimitTally::RateLimitTally(const std::vector<RateLimit>& rules, bool exceeded_is_held, core::WallClock clock)
    : exceeded_is_held_(exceeded_is_held), clock_(std::move(clock)) {
  for (const auto& rule : rules) {
    auto it = rules_.find(rule.operation);
    if (it == rules_.end()) it = rules_.emplace(rule.operation, std::vector<RateLimit>{}).first;
    it->second.push_back(rule);
  }
}

bool RateLimitTally::has_rules_for(std::string_view operation) const { return rules_.contains(operation); }

EvaluationVerdict RateLimitTally::check_and_record(std::string_view operation) {
  auto rules = rules_.find(operation);
  if (rules == rules_.end()) return EvaluationVerdict::allowed();
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  const std::string op(operation);
  auto verdict = tallies_.with([&](Tallies& tallies) {
    std::vector<std::deque<core::UtcNanos>*> queues;
    queues.reserve(rules->second.size());
    for (const auto& rule : rules->second) {
      auto& queue = tallies[{op, rule.window_seconds}];
      const auto start = window_start(now, rule.window_seconds);
      while (!queue.empty() && queue.front() < start) queue.pop_front();
      if (queue.size() >= rule.max_count) {
        std::string reason = "rate limit exceeded for operation '" + op + "': " + std::to_string(queue.size()) +
                             " invocations in the last " + std::to_string(rule.window_seconds) +
                             " seconds meets or exceeds max_count " + std::to_string(rule.max_count);
        return exceeded_is_held_ ? EvaluationVerdict::held("temporal", std::move(reason))
                                 : EvaluationVerdict::denied("temporal", std::move(reason));
      }
      queues.push_back(&queue);
    }
    for (auto* queue : queues) queue->push_back(now);
    return EvaluationVerdict::allowed();
  });
  if (!verdict) {
    return EvaluationVerdict::denied(
        "temporal", "rate-limit tally for operation '" + op + "' is unavailable (poisoned lock); failing closed");
  }
  return std::move(*verdict);
}

}  // namespace verided::vrix

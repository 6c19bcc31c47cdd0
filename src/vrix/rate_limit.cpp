/*
 * Limits how often named operations may run by queueing the times of allowed calls under each
 * configured name and window length. Construction groups the rules by exact name; a check gathers
 * the rules of all names that read like the requested one, then trims, tests and records under one
 * lock. No method changes the rules after construction, so they are read without the lock and the
 * pointers from rules_for stay valid.
 */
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
  // Adding the span to the minimum cannot overflow, whereas subtracting it from an early `now`
  // could.
  if (now.time_since_epoch().count() < INT64_MIN + span.count()) return floor;
  return now - span;
}

}  // namespace

RateLimitTally::RateLimitTally(const std::vector<RateLimit>& rules, bool exceeded_is_held, core::WallClock clock)
    : exceeded_is_held_(exceeded_is_held), clock_(std::move(clock)) {
  for (const auto& rule : rules) {
    auto it = rules_.find(rule.operation);
    if (it == rules_.end()) {
      // The reading forms are worked out once per configured name and kept, so a lookup computes
      // only those of the requested operation.
      it = rules_.emplace(rule.operation, OperationRules{core::name_matching::reading_forms(rule.operation), {}}).first;
    }
    it->second.limits.push_back(rule);
  }
}

std::vector<const RateLimit*> RateLimitTally::rules_for(std::string_view operation) const {
  std::vector<const RateLimit*> out;
  if (rules_.empty()) return out;
  const core::name_matching::ReadingForms wanted = core::name_matching::reading_forms(operation);
  for (const auto& [name, rules] : rules_) {
    if (!core::name_matching::read_alike(rules.forms, wanted)) continue;
    for (const RateLimit& limit : rules.limits) out.push_back(&limit);
  }
  return out;
}

bool RateLimitTally::has_rules_for(std::string_view operation) const { return !rules_for(operation).empty(); }

EvaluationVerdict RateLimitTally::check_and_record(std::string_view operation) {
  const std::vector<const RateLimit*> rules = rules_for(operation);
  if (rules.empty()) return EvaluationVerdict::allowed();
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  const std::string op(operation);
  auto verdict = tallies_.with([&](Tallies& tallies) {
    std::vector<std::deque<core::UtcNanos>*> queues;
    queues.reserve(rules.size());
    for (const RateLimit* limit : rules) {
      const RateLimit& rule = *limit;
      // Map nodes do not move on insertion, so the queue pointers collected here survive the keys
      // that later rules add.
      auto& queue = tallies[{rule.operation, rule.window_seconds}];
      // The window includes its start: with 60 seconds and now at 100, an entry at 40 still counts
      // and one at 39 is dropped.
      const auto start = window_start(now, rule.window_seconds);
      while (!queue.empty() && queue.front() < start) queue.pop_front();
      // With max_count 3 and three calls in the window the next is refused; a max_count of 0
      // refuses every call.
      if (queue.size() >= rule.max_count) {
        std::string reason = "rate limit exceeded for operation '" + op + "': " + std::to_string(queue.size()) +
                             " invocations in the last " + std::to_string(rule.window_seconds) +
                             " seconds meets or exceeds max_count " + std::to_string(rule.max_count);
        return exceeded_is_held_ ? EvaluationVerdict::held("temporal", std::move(reason))
                                 : EvaluationVerdict::denied("temporal", std::move(reason));
      }
      queues.push_back(&queue);
    }
    // Recording waits until all rules have passed; otherwise a refusal by a later rule would use
    // up room in the windows of earlier ones.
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

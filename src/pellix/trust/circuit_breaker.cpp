/*
 * Decides whether a call to an agent may go ahead, from the outcomes reported for earlier calls.
 * admit() comes before a call and record_success() or record_failure() after it; failures in a row
 * lead to trip(), and enough probe successes lead to close_locked(). No timer runs: the end of a
 * cool-down is noticed by the next admit(). State changes happen under mu_, and the registry hands
 * out one shared breaker per agent name.
 */
#include "pellix/trust/circuit_breaker.hpp"

#include <vector>

namespace verided::pellix::trust {

namespace {

// These match the BreakerState values, because state() casts the stored byte straight to the enum.
constexpr std::uint8_t kClosed = 0;
constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kHalfOpen = 2;

}  // namespace

std::string_view breaker_state_name(BreakerState s) {
  switch (s) {
    case BreakerState::Closed: return "Closed";
    case BreakerState::Open: return "Open";
    case BreakerState::HalfOpen: return "HalfOpen";
  }
  return "Closed";
}

AgentCircuitBreaker::AgentCircuitBreaker(CircuitBreakerConfig config)
    : config_(config), created_(std::chrono::steady_clock::now()) {}

std::uint64_t AgentCircuitBreaker::now_ms() const {
  const auto since = std::chrono::steady_clock::now() - created_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return (ms < 0 ? 0 : static_cast<std::uint64_t>(ms)) + skew_ms_.load();
}

// Whole milliseconds, rounded down: a duration under 1 ms gives 0, so the next admit() after a
// trip already starts probing.
std::uint64_t AgentCircuitBreaker::open_ms() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(config_.open_duration).count());
}

std::size_t AgentCircuitBreaker::probes_in_flight() const {
  std::lock_guard lock(mu_);
  return probes_.size();
}

void AgentCircuitBreaker::expire_probes(std::uint64_t now) {
  while (!probes_.empty() && now - probes_.front() >= open_ms()) probes_.pop_front();
}

void AgentCircuitBreaker::close_locked() {
  state_.store(kClosed);
  consecutive_failures_.store(0);
  half_open_successes_.store(0);
  closes_.fetch_add(1);
  probes_.clear();
}

void AgentCircuitBreaker::trip() {
  state_.store(kOpen);
  opened_at_ms_.store(now_ms());
  consecutive_failures_.store(0);
  half_open_successes_.store(0);
  trips_.fetch_add(1);
  probes_.clear();
}

Admission AgentCircuitBreaker::admit() {
  std::lock_guard lock(mu_);
  const std::uint64_t now = now_ms();
  if (state_.load() == kOpen) {
    // Opened at 1000 with a 30 s duration, a call at 25000 is refused with 6000 to wait and one at
    // 31000 becomes the first probe.
    const std::uint64_t reopen = opened_at_ms_.load() + open_ms();
    if (now < reopen) {
      rejected_.fetch_add(1);
      return {false, reopen - now};
    }
    // The cool-down is over: this call moves the breaker to HalfOpen and is its first probe.
    state_.store(kHalfOpen);
    consecutive_failures_.store(0);
    half_open_successes_.store(0);
    probes_.clear();
    probes_.push_back(now);
    admitted_.fetch_add(1);
    return {true, 0};
  }
  if (state_.load() == kHalfOpen) {
    // A probe that never reported within the open duration no longer holds its slot.
    expire_probes(now);
    if (probes_.size() >= config_.half_open_max_calls) {
      rejected_.fetch_add(1);
      // The wait runs until the oldest probe expires, though a report can free its slot sooner.
      // The list is empty here only when half_open_max_calls is 0, and front() must not be read
      // then.
      const std::uint64_t free_at = probes_.empty() ? now : probes_.front() + open_ms();
      return {false, free_at > now ? free_at - now : 0};
    }
    probes_.push_back(now);
  }
  admitted_.fetch_add(1);
  return {true, 0};
}

void AgentCircuitBreaker::record_success() {
  std::lock_guard lock(mu_);
  const std::uint8_t state = state_.load();
  if (state == kClosed) {
    consecutive_failures_.store(0);
    return;
  }
  // A late success from a call admitted before the trip must not shorten the cool-down.
  if (state != kHalfOpen) return;
  if (!probes_.empty()) probes_.pop_front();  // the probe reported: its slot is free
  const std::uint32_t successes = half_open_successes_.load() + 1;
  half_open_successes_.store(successes);
  if (successes >= config_.success_threshold) close_locked();
}

void AgentCircuitBreaker::record_failure() {
  std::lock_guard lock(mu_);
  total_failures_.fetch_add(1);
  const std::uint8_t state = state_.load();
  if (state == kClosed) {
    const std::uint32_t failures = consecutive_failures_.load() + 1;
    consecutive_failures_.store(failures);
    if (failures >= config_.failure_threshold) trip();
  } else if (state == kHalfOpen) {
    // One failure is enough here: a full new cool-down starts and the probe successes counted so
    // far are dropped.
    trip();
  }
}

void AgentCircuitBreaker::reset() {
  std::lock_guard lock(mu_);
  close_locked();
}

std::shared_ptr<AgentCircuitBreaker> CircuitBreakerRegistry::entry(std::string_view agent) {
  if (auto found = breakers_.get(agent); found && *found) return *found;
  return breakers_.upsert(agent, [&](std::shared_ptr<AgentCircuitBreaker>& slot) {
    // Another thread may have filled the slot since the lookup above, so it is checked again.
    if (!slot) slot = std::make_shared<AgentCircuitBreaker>(default_config_);
    return slot;
  });
}

// Whoever still holds the replaced breaker's pointer goes on reporting to that one, not to the new
// breaker.
void CircuitBreakerRegistry::register_agent(std::string agent, CircuitBreakerConfig config) {
  breakers_.insert(std::move(agent), std::make_shared<AgentCircuitBreaker>(config));
}

void CircuitBreakerRegistry::reset_existing(std::string_view agent) {
  if (auto found = breakers_.get(agent); found && *found) (*found)->reset();
}

void CircuitBreakerRegistry::reset_all() {
  // The pointers are gathered first, so no breaker's mutex is taken while the map is being walked.
  std::vector<std::shared_ptr<AgentCircuitBreaker>> all;
  auto scan = breakers_.scan([](const std::string&, const std::shared_ptr<AgentCircuitBreaker>& b) {
    return std::optional<std::shared_ptr<AgentCircuitBreaker>>(b);
  });
  while (auto b = scan.next()) all.push_back(std::move(*b));
  for (const auto& b : all) b->reset();
}

}  // namespace verided::pellix::trust

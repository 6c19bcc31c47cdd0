// Per-agent circuit breakers: after a run of consecutive failures an agent's breaker opens
// and refuses calls for a cool-down, then lets a limited number of probe calls through
// (half-open) and closes after enough of them succeed.
//
// The registry keeps one breaker per agent identifier, made on first use with the default
// configuration, in a sharded map. Each operation on a breaker is one critical section under
// the breaker's own small lock, so two callers can never both open it or lose a count; the
// counters stay atomics so that readers need no lock. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sharded_map.hpp"

namespace verided::pellix::trust {

struct CircuitBreakerConfig {
  std::uint32_t failure_threshold = 5;
  std::uint32_t success_threshold = 2;
  std::chrono::nanoseconds open_duration = std::chrono::seconds(30);
  std::uint32_t half_open_max_calls = 1;
};

enum class BreakerState : std::uint8_t { Closed = 0, Open = 1, HalfOpen = 2 };
std::string_view breaker_state_name(BreakerState s);  // "Closed", "Open", "HalfOpen"

// The admission check's answer: a refusal tells how long until a call may be tried again.
struct Admission {
  bool allowed = true;
  std::uint64_t retry_after_ms = 0;
};

class AgentCircuitBreaker {
 public:
  explicit AgentCircuitBreaker(CircuitBreakerConfig config);

  Admission admit();
  void record_success();
  void record_failure();
  // Closed with both small counters and the probe slots cleared; counts one close.
  void reset();

  BreakerState state() const { return static_cast<BreakerState>(state_.load()); }
  const CircuitBreakerConfig& config() const { return config_; }
  std::uint64_t opened_at_ms() const { return opened_at_ms_.load(); }
  std::uint64_t admitted() const { return admitted_.load(); }
  std::uint64_t total_failures() const { return total_failures_.load(); }
  std::uint64_t rejected() const { return rejected_.load(); }
  std::uint64_t trips() const { return trips_.load(); }
  std::uint64_t closes() const { return closes_.load(); }
  std::uint32_t consecutive_failures() const { return consecutive_failures_.load(); }
  std::uint32_t half_open_successes() const { return half_open_successes_.load(); }
  // Probes admitted in HalfOpen and not yet reported (nor expired).
  std::size_t probes_in_flight() const;

  // Milliseconds since this breaker was made; a seam for tests that move time.
  std::uint64_t now_ms() const;
  void advance_for_test(std::chrono::milliseconds by) { skew_ms_ += static_cast<std::uint64_t>(by.count()); }

 private:
  // REQUIRES (these three): mu_ held.
  void trip();
  void close_locked();
  // Drops probe slots admitted at least an open duration ago.
  void expire_probes(std::uint64_t now);
  std::uint64_t open_ms() const;

  CircuitBreakerConfig config_;
  std::chrono::steady_clock::time_point created_;
  std::atomic<std::uint64_t> skew_ms_{0};
  std::atomic<std::uint64_t> opened_at_ms_{0};
  std::atomic<std::uint64_t> admitted_{0};
  std::atomic<std::uint64_t> total_failures_{0};
  std::atomic<std::uint64_t> rejected_{0};
  std::atomic<std::uint64_t> trips_{0};
  std::atomic<std::uint64_t> closes_{0};
  std::atomic<std::uint32_t> consecutive_failures_{0};
  std::atomic<std::uint32_t> half_open_successes_{0};
  std::atomic<std::uint8_t> state_{0};
  mutable std::mutex mu_;  // one transition at a time
  std::deque<std::uint64_t> probes_;  // under mu_: admission times of unreported probes, oldest first
};

class CircuitBreakerRegistry {
 public:
  explicit CircuitBreakerRegistry(CircuitBreakerConfig default_config = {}) : default_config_(default_config) {}

  // The agent's breaker, made with the default configuration on first use (one of two
  // racing creators wins and both get its breaker).
  std::shared_ptr<AgentCircuitBreaker> entry(std::string_view agent);
  // A fresh Closed breaker with this configuration, replacing the agent's old one.
  void register_agent(std::string agent, CircuitBreakerConfig config);
  Admission can_execute(std::string_view agent) { return entry(agent)->admit(); }
  void record_success(std::string_view agent) { entry(agent)->record_success(); }
  void record_failure(std::string_view agent) { entry(agent)->record_failure(); }
  void reset(std::string_view agent) { entry(agent)->reset(); }
  // Resets the agent's breaker when it has one; makes none.
  void reset_existing(std::string_view agent);
  BreakerState state(std::string_view agent) { return entry(agent)->state(); }
  // Every breaker Closed, its small counters cleared, one more close each.
  void reset_all();

 private:
  CircuitBreakerConfig default_config_;
  core::ShardedMap<std::shared_ptr<AgentCircuitBreaker>> breakers_;
};

}  // namespace verided::pellix::trust

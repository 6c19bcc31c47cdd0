// The anti-runaway breaker kept per (subject, operation): too many failures of one role's
// operation within a window open it; it refuses through a cooldown, then admits exactly one
// probe whose outcome closes or re-opens it. The configuration comes from the role's
// effective envelope and is resolved by the engine; this table only keeps the states, behind
// its own lock, which a failed holder leaves poisoned (and then every check refuses).
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/poison_mutex.hpp"
#include "core/time.hpp"
#include "vrix/dimensions.hpp"

namespace verided::governance {

// None (no breaker), enabled with its three values, or why the envelope's trio is unusable.
struct BreakerConfig {
  enum class Kind : std::uint8_t { None, Enabled, Error };
  Kind kind = Kind::None;
  double window_seconds = 0;
  double cooldown_seconds = 0;
  std::uint32_t threshold = 0;
  std::string error;
};

// The breaker's trio of a temporal dimension, or the "circuit breaker config error: {}" text.
BreakerConfig breaker_config_of(const vrix::TemporalConstraints& temporal);
// Seconds as the breaker counts them: whole milliseconds, rounded half away from zero, a
// positive value never below 1 ms, anything unrepresentable the longest duration.
std::chrono::milliseconds breaker_duration(double seconds);

class CircuitBreaker {
 public:
  enum class State : std::uint8_t { Closed = 0, Open = 1, HalfOpen = 2 };

  // Nothing when the call may go ahead, else the refusal. The config is the subject's as the
  // engine resolved it; `now` was read before the call.
  std::optional<std::string> check(std::string_view subject, std::string_view operation, const BreakerConfig& config,
                                   core::UtcNanos now);
  void record_outcome(std::string_view subject, std::string_view operation, const BreakerConfig& config, bool failed,
                      core::UtcNanos now);
  // The state of a pair, when it has one.
  std::optional<State> state_of(std::string_view subject, std::string_view operation);

 private:
  struct Entry {
    std::deque<core::UtcNanos> failures;
    double window_seconds = 0;
    double cooldown_seconds = 0;
    std::uint32_t threshold = 0;
    std::optional<core::UtcNanos> opened_at;
    // When the probe was admitted: a probe whose outcome never comes is given up after a
    // cooldown, so a lost caller cannot hold the pair half-open forever.
    std::optional<core::UtcNanos> probe_since;
    State state = State::Closed;
  };
  using Table = std::map<std::pair<std::string, std::string>, Entry, std::less<>>;

  core::PoisonMutex<Table> table_;
};

}  // namespace verided::governance

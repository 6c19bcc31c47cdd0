/*
 * Decides whether a subject's operation may run, and moves its breaker between closed, open and
 * half-open as outcomes arrive. The envelope's values are first validated into a BreakerConfig; a
 * caller then asks check before the call and reports through record_outcome after it. Both work on
 * one table entry under the table's lock, and an enabled config refreshes that entry's limits each
 * time, so a changed envelope also governs pairs already tracked.
 */
#include "governance/circuit_breaker.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "vrix/breaker_rules.hpp"

namespace verided::governance {

namespace circuit_breaker_ops {

constexpr std::string_view kTarget = "verided_governance::engine";

// The numeric fields stay zero and are not read: check returns on Error before touching the table,
// and record_outcome copies limits only from an enabled config.
BreakerConfig config_error(vrix::CircuitBreakerConfigError kind) {
  BreakerConfig c;
  c.kind = BreakerConfig::Kind::Error;
  c.error = fmt::format("circuit breaker config error: {}", vrix::message(kind));
  return c;
}

// Whether at least `span` has passed from `since` to `now`; a span beyond what nanoseconds
// hold never passes.
bool elapsed_at_least(core::UtcNanos now, core::UtcNanos since, std::chrono::milliseconds span) {
  // Nanoseconds are milliseconds times 1,000,000, so a span above 9,223,372,036,854 ms would
  // overflow the cast below. The longest duration from breaker_duration ends up here.
  constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (span.count() > kMaxMs) return false;
  return now - since >= std::chrono::duration_cast<std::chrono::nanoseconds>(span);
}

// Strictly older than the window. Operand order matters: elapsed_at_least rejects a window too
// long for nanoseconds before the last operand casts it.
bool older_than(core::UtcNanos now, core::UtcNanos at, std::chrono::milliseconds window) {
  return at < now && elapsed_at_least(now, at, window) &&
         now - at != std::chrono::duration_cast<std::chrono::nanoseconds>(window);
}

}  // namespace circuit_breaker_ops

std::chrono::milliseconds breaker_duration(double seconds) {
  constexpr auto kLongest = std::chrono::milliseconds::max();
  if (!std::isfinite(seconds)) return kLongest;
  const double ms = std::round(seconds * 1000.0);
  // The bound is 2^63, the first double past the int64 range; casting it would be undefined
  // behaviour.
  if (ms >= 9223372036854775808.0) return kLongest;
  // A positive value can round to zero: 0.0004 s is 0.4 ms, rounds to 0 and comes back as 1 ms.
  // Zero and negative input give 0.
  if (ms < 1.0) return std::chrono::milliseconds(seconds > 0 ? 1 : 0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

BreakerConfig breaker_config_of(const vrix::TemporalConstraints& temporal) {
  using namespace circuit_breaker_ops;
  using E = vrix::CircuitBreakerConfigError;
  const auto& t = temporal.circuit_failure_threshold;
  const auto& w = temporal.circuit_window_seconds;
  const auto& c = temporal.circuit_cooldown_seconds;
  // Three absent values mean no breaker, but a partial trio is an error, so a forgotten field
  // makes check refuse instead of switching the breaker off.
  if (!t) return (w || c) ? config_error(E::Incomplete) : BreakerConfig{};
  if (!w || !c) return config_error(E::Incomplete);
  // Finiteness is tested first because NaN compares false and would pass the range tests below.
  if (!std::isfinite(*w) || !std::isfinite(*c)) return config_error(E::NotFinite);
  if (*t == 0 || *w <= 0 || *c <= 0) return config_error(E::OutOfRange);
  // Unlike breaker_duration, this refuses a value that rounds to zero: 0.0004 s is an error, while
  // 0.0006 s passes and counts as 1 ms.
  if (std::round(1000.0 * *w) < 1 || std::round(1000.0 * *c) < 1) return config_error(E::BelowOneMillisecond);
  return BreakerConfig{BreakerConfig::Kind::Enabled, *w, *c, *t, {}};
}

std::optional<std::string> CircuitBreaker::check(std::string_view subject, std::string_view operation,
                                                 const BreakerConfig& config, core::UtcNanos now) {
  using namespace circuit_breaker_ops;
  if (config.kind == BreakerConfig::Kind::None) return std::nullopt;
  if (config.kind == BreakerConfig::Kind::Error) {
    return fmt::format("circuit-breaker config/resolution failed (fail-closed) \u2014 {}", config.error);
  }
  auto answer = table_.with([&](Table& table) -> std::optional<std::string> {
    Entry& e = table[std::pair<std::string, std::string>(subject, operation)];
    e.window_seconds = config.window_seconds;
    e.cooldown_seconds = config.cooldown_seconds;
    e.threshold = config.threshold;
    const auto cooldown = breaker_duration(e.cooldown_seconds);
    switch (e.state) {
      case State::Closed: return std::nullopt;
      case State::Open:
        // The call that finds the cooldown over becomes the probe. With a 30 s cooldown opened at
        // 100 s, calls are refused until 130 s; the one at 130 s is admitted, and the state
        // changes under the same lock, so the next caller sees HalfOpen.
        if (e.opened_at && elapsed_at_least(now, *e.opened_at, cooldown)) {
          e.state = State::HalfOpen;
          e.probe_since = now;
          return std::nullopt;
        }
        return fmt::format("circuit breaker OPEN \u2014 holding through the {:.3f}s cooldown before admitting a probe",
                           e.cooldown_seconds);
      case State::HalfOpen:
        if (e.probe_since && !elapsed_at_least(now, *e.probe_since, cooldown)) {
          return std::string(
              "circuit breaker HALF_OPEN \u2014 a recovery probe is already in flight; holding all other calls");
        }
        // The previous probe went a full cooldown without an outcome, so this call replaces it and
        // the wait restarts.
        e.probe_since = now;
        return std::nullopt;
    }
    return std::nullopt;
  });
  // The outer optional is empty when the lock is poisoned; an empty inner one means the call is
  // admitted. The two must not be merged.
  if (!answer) return std::string("circuit-breaker state unavailable (poisoned lock) \u2014 failing closed");
  return std::move(*answer);
}

void CircuitBreaker::record_outcome(std::string_view subject, std::string_view operation, const BreakerConfig& config,
                                    bool failed, core::UtcNanos now) {
  using namespace circuit_breaker_ops;
  enum class Change { None, Trip, Recovery };
  std::uint32_t threshold = 0;
  double cooldown_seconds = 0;
  auto change = table_.with([&](Table& table) {
    const std::pair<std::string, std::string> key(subject, operation);
    Entry* e = nullptr;
    // Without an enabled config an outcome only updates an entry that already exists, under the
    // limits stored in it.
    if (config.kind == BreakerConfig::Kind::Enabled) {
      e = &table[key];
      e->window_seconds = config.window_seconds;
      e->cooldown_seconds = config.cooldown_seconds;
      e->threshold = config.threshold;
    } else if (auto found = table.find(key); found != table.end()) {
      e = &found->second;
    }
    if (e == nullptr) return Change::None;
    // Copied out under the lock, because the log is written after `with` returns, when `e` must
    // not be used.
    threshold = e->threshold;
    cooldown_seconds = e->cooldown_seconds;
    // Also used for a failed probe, whose `now` starts a fresh cooldown. Clearing the failures
    // makes counting start from zero after a recovery.
    auto trip = [&] {
      e->state = State::Open;
      e->opened_at = now;
      e->failures.clear();
      return Change::Trip;
    };
    switch (e->state) {
      // A late outcome from a call admitted before the trip neither extends the cooldown nor
      // closes the breaker.
      case State::Open: return Change::None;
      case State::HalfOpen:
        e->probe_since.reset();
        if (failed) return trip();
        e->state = State::Closed;
        e->failures.clear();
        e->opened_at.reset();
        return Change::Recovery;
      case State::Closed: {
        // A success leaves earlier failures in place: the threshold counts failures within the
        // window, not consecutive ones.
        if (!failed) return Change::None;
        e->failures.push_back(now);
        const auto window = breaker_duration(e->window_seconds);
        // A failure exactly one window old still counts; one from the future is kept too.
        std::erase_if(e->failures, [&](core::UtcNanos at) { return older_than(now, at, window); });
        // With threshold 3 and a 60 s window, failures at 0, 30 and 60 s trip the breaker; at 0,
        // 30 and 61 s the first is dropped and two remain.
        if (e->failures.size() >= e->threshold) return trip();
        return Change::None;
      }
    }
    return Change::None;
  });
  if (!change || *change == Change::None) return;
  if (*change == Change::Trip) {
    observability::emit(observability::Level::Warn, kTarget,
                        "BH5 circuit breaker TRIPPED to OPEN \u2014 holding the (subject, operation) through cooldown "
                        "(anti-runaway)",
                        {{"subject", std::string(subject)},
                         {"operation", std::string(operation)},
                         {"threshold", std::to_string(threshold)},
                         {"cooldown_seconds", fmt::format("{}", cooldown_seconds)}});
  } else {
    observability::emit(observability::Level::Info, kTarget,
                        "BH5 circuit breaker recovered (HALF_OPEN probe succeeded) \u2014 CLOSED",
                        {{"subject", std::string(subject)}, {"operation", std::string(operation)}});
  }
}

// Looks up without creating an entry. A poisoned lock also gives nullopt, so callers cannot tell
// it from a pair never seen.
std::optional<CircuitBreaker::State> CircuitBreaker::state_of(std::string_view subject, std::string_view operation) {
  auto found = table_.with([&](Table& table) -> std::optional<State> {
    auto it = table.find(std::pair<std::string, std::string>(subject, operation));
    if (it == table.end()) return std::nullopt;
    return it->second.state;
  });
  return found ? *found : std::nullopt;
}

}  // namespace verided::governance

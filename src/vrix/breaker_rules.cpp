/*
 * Judges circuit-breaker trios and time windows without keeping any state. A comparison puts the
 * parent's and then the child's trio through one malformation check and afterwards reads the
 * optionals without testing them again, so that check has to come first. Window equality compares
 * the time texts as they stand and the weekdays as normalised sets.
 */
#include "vrix/breaker_rules.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "core/utf8.hpp"

namespace verided::vrix {

namespace {

// Presence is settled before the optionals are read, and NaN or infinity is refused before the
// range tests. A wholly absent trio is well formed and means no breaker. A window of 0.0004 s is
// above zero but rounds to 0 ms, so it ends as BelowOneMillisecond.
std::optional<CircuitBreakerConfigError> malformation(const TemporalConstraints& t) {
  const bool threshold = t.circuit_failure_threshold.has_value();
  const bool window = t.circuit_window_seconds.has_value();
  const bool cooldown = t.circuit_cooldown_seconds.has_value();
  if (!threshold && !window && !cooldown) return std::nullopt;
  if (!(threshold && window && cooldown)) return CircuitBreakerConfigError::Incomplete;
  const double w = *t.circuit_window_seconds;
  const double c = *t.circuit_cooldown_seconds;
  if (!std::isfinite(w) || !std::isfinite(c)) return CircuitBreakerConfigError::NotFinite;
  if (*t.circuit_failure_threshold == 0 || !(w > 0) || !(c > 0)) return CircuitBreakerConfigError::OutOfRange;
  if (std::round(w * 1000.0) < 1.0 || std::round(c * 1000.0) < 1.0) return CircuitBreakerConfigError::BelowOneMillisecond;
  return std::nullopt;
}

// The threshold alone is enough once malformation has passed, since the trio is then either
// complete or absent.
bool has_breaker(const TemporalConstraints& t) { return t.circuit_failure_threshold.has_value(); }

std::string day_key(std::string_view day) {
  std::string out(core::utf8::trim_white_space(day));
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

// nullopt stands for every day.
std::optional<std::set<std::string>> day_set(const std::optional<std::vector<std::string>>& days) {
  // An empty list differs from an absent one: it yields an empty set, not every day.
  if (!days) return std::nullopt;
  std::set<std::string> set;
  for (const std::string& d : *days) set.insert(day_key(d));
  static const char* const kWeek[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  bool all = true;
  for (const char* d : kWeek) all = all && set.contains(d);
  if (all) return std::nullopt;
  return set;
}

}  // namespace

std::string_view message(CircuitBreakerConfigError error) {
  switch (error) {
    case CircuitBreakerConfigError::Incomplete:
      return "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
             "circuit_cooldown_seconds must be set together";
    case CircuitBreakerConfigError::NotFinite: return "circuit breaker window/cooldown must be finite (NaN/Inf rejected)";
    case CircuitBreakerConfigError::OutOfRange:
      return "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0";
    case CircuitBreakerConfigError::BelowOneMillisecond:
      return "circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond value collapses to a "
             "disabled control)";
  }
  return {};
}

// With a parent of 5 failures, 60 s and 30 s, a child of 3, 120 s and 30 s passes, while 3, 30 s
// and 30 s fails on its shorter window.
std::variant<CircuitBreakerConfigError, bool> compare_circuit_breakers(const TemporalConstraints& parent,
                                                                       const TemporalConstraints& child) {
  if (auto bad = malformation(parent)) return *bad;
  if (auto bad = malformation(child)) return *bad;
  if (!has_breaker(parent)) return true;
  if (!has_breaker(child)) return false;
  return *child.circuit_failure_threshold <= *parent.circuit_failure_threshold &&
         *child.circuit_window_seconds >= *parent.circuit_window_seconds &&
         *child.circuit_cooldown_seconds >= *parent.circuit_cooldown_seconds;
}

bool same_window(const TimeWindow& a, const TimeWindow& b) {
  return a.start_time == b.start_time && a.end_time == b.end_time && day_set(a.day_of_week) == day_set(b.day_of_week);
}

}  // namespace verided::vrix

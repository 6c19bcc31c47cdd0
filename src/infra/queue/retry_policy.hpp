// RetryPolicy: whether a failed queued task is tried again and how long it then waits, with
// the Backoff and RetryFilter it is made of and the JSON form the SQL task queue stores.
// Durations are exact (whole seconds plus nanoseconds); all arithmetic is on exact
// nanosecond counts. Plain values; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::infra {

// A time span of whole seconds plus 0 .. 999,999,999 nanoseconds.
struct ExactDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static ExactDuration from_nanos(unsigned __int128 nanos);
  unsigned __int128 total_nanos() const {
    return static_cast<unsigned __int128>(secs) * 1'000'000'000u + nanos;
  }
  friend bool operator==(const ExactDuration&, const ExactDuration&) = default;
};

struct Backoff {
  struct Fixed {
    ExactDuration delay;
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Exponential {
    ExactDuration base;
    ExactDuration cap;
    friend bool operator==(const Exponential&, const Exponential&) = default;
  };
  struct Linear {
    ExactDuration increment;
    ExactDuration cap;
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  std::variant<Fixed, Exponential, Linear> kind;

  // The wait after attempt n failed: zero for n = 0; fixed as given; exponential
  // base * 2^min(n-1, 31) and linear increment * n, neither above its cap.
  ExactDuration delay_for_attempt(std::uint32_t attempt) const;
  friend bool operator==(const Backoff&, const Backoff&) = default;
};

struct RetryFilter {
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct Never {
    friend bool operator==(const Never&, const Never&) = default;
  };
  struct OnSubstring {
    std::string needle;
    friend bool operator==(const OnSubstring&, const OnSubstring&) = default;
  };
  std::variant<Any, Never, OnSubstring> kind;

  // Any: yes; Never: no; OnSubstring: yes when the needle is empty or occurs in the text
  // (bytes, case-sensitive).
  bool accepts(std::string_view error) const;
  friend bool operator==(const RetryFilter&, const RetryFilter&) = default;
};

struct RetryPolicy {
  std::uint32_t max_retries = 0;
  Backoff backoff;
  RetryFilter retry_on;

  // Whether the failure of attempt `attempt` with this error text is retried: not when
  // attempt > max_retries, else as the filter says.
  bool should_retry(std::uint32_t attempt, std::string_view error) const;

  // Compact JSON, keys in the order max_retries, backoff, retry_on; tagged variants write
  // "kind" first, durations as {"secs":S,"nanos":N}.
  std::string to_json() const;
  // Reads the object form (keys in any order, unknown keys skipped) or the positional
  // array form; "kind" may stand anywhere in a variant object.
  static Result<RetryPolicy, core::json::Error> from_json(std::string_view text);

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// The attempt after `attempt`, saturating at the largest 32-bit value.
inline std::uint32_t next_attempt(std::uint32_t attempt) {
  return attempt == UINT32_MAX ? attempt : attempt + 1;
}

}  // namespace verided::infra

// Time in one place: UtcTime (a UTC date and time of day with nanoseconds, able to hold a
// leap second) with its RFC 3339 "+00:00" and ISO 8601 "Z" texts; the whole-second RFC 3339
// texts the engine and the stores write into their records; an injectable wall clock; and
// the RFC 3339 reader.
//
// Plain values and pure functions, safe on any thread.
#pragma once

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace verided::core {

// ---- The instant type.
//
// A 64-bit nanosecond count ends in 2262, yet records, tokens and sessions carry dates up to
// 9999-12-31 ("never expires"). UtcNanos therefore counts nanoseconds in a signed 128-bit
// integer: every instant of the years 0000 to 9999 with its full nanoseconds, and all the
// std::chrono arithmetic. A 64-bit clock time converts into it implicitly; the way back is
// only explicit (to_clock_nanos, saturate_to_clock or a cast), so a far instant can never be
// cut down silently.

class WideCount {
 public:
  constexpr WideCount() = default;
  template <std::integral T>
  constexpr WideCount(T v) : v_(v) {}  // NOLINT: every integer fits, as the built-in types widen
  static constexpr WideCount of(__int128 v) {
    WideCount c;
    c.v_ = v;
    return c;
  }
  constexpr __int128 wide() const { return v_; }

  template <std::integral T>
  explicit constexpr operator T() const { return static_cast<T>(v_); }
  template <std::floating_point T>
  explicit constexpr operator T() const { return static_cast<T>(v_); }

  constexpr WideCount operator+() const { return *this; }
  constexpr WideCount operator-() const { return of(-v_); }
  constexpr WideCount& operator++() { ++v_; return *this; }
  constexpr WideCount& operator--() { --v_; return *this; }
  constexpr WideCount operator++(int) { WideCount was = *this; ++v_; return was; }
  constexpr WideCount operator--(int) { WideCount was = *this; --v_; return was; }
  constexpr WideCount& operator+=(WideCount o) { v_ += o.v_; return *this; }
  constexpr WideCount& operator-=(WideCount o) { v_ -= o.v_; return *this; }
  constexpr WideCount& operator*=(WideCount o) { v_ *= o.v_; return *this; }
  constexpr WideCount& operator/=(WideCount o) { v_ /= o.v_; return *this; }
  constexpr WideCount& operator%=(WideCount o) { v_ %= o.v_; return *this; }
  friend constexpr WideCount operator+(WideCount a, WideCount b) { return of(a.v_ + b.v_); }
  friend constexpr WideCount operator-(WideCount a, WideCount b) { return of(a.v_ - b.v_); }
  friend constexpr WideCount operator*(WideCount a, WideCount b) { return of(a.v_ * b.v_); }
  friend constexpr WideCount operator/(WideCount a, WideCount b) { return of(a.v_ / b.v_); }
  friend constexpr WideCount operator%(WideCount a, WideCount b) { return of(a.v_ % b.v_); }
  friend constexpr bool operator==(WideCount a, WideCount b) { return a.v_ == b.v_; }
  friend constexpr std::strong_ordering operator<=>(WideCount a, WideCount b) {
    return a.v_ < b.v_ ? std::strong_ordering::less : a.v_ > b.v_ ? std::strong_ordering::greater
                                                                  : std::strong_ordering::equal;
  }

 private:
  __int128 v_ = 0;
};

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z, the instants a four-digit year
// spans, as nanoseconds since 1970: UtcNanos::min() and UtcNanos::max().
inline constexpr __int128 kFirstInstantNanos = __int128{-62'167'219'200} * 1'000'000'000;
inline constexpr __int128 kLastInstantNanos = __int128{253'402'300'799} * 1'000'000'000 + 999'999'999;

}  // namespace verided::core

template <std::integral T>
struct std::common_type<verided::core::WideCount, T> {
  using type = verided::core::WideCount;
};
template <std::integral T>
struct std::common_type<T, verided::core::WideCount> {
  using type = verided::core::WideCount;
};
template <std::floating_point T>
struct std::common_type<verided::core::WideCount, T> {
  using type = T;
};
template <std::floating_point T>
struct std::common_type<T, verided::core::WideCount> {
  using type = T;
};

template <>
struct std::numeric_limits<verided::core::WideCount> {
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = true;
  static constexpr bool is_exact = true;
  static constexpr bool is_bounded = true;
  static constexpr int digits = 127;
  static constexpr verided::core::WideCount min() {
    return verided::core::WideCount::of(static_cast<__int128>(static_cast<unsigned __int128>(1) << 127));
  }
  static constexpr verided::core::WideCount lowest() { return min(); }
  static constexpr verided::core::WideCount max() {
    return verided::core::WideCount::of(static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1));
  }
};

// The ends of the count as a duration are the calendar's: UtcNanos::max() is the last
// instant of year 9999, a "never" every text form can write.
template <>
struct std::chrono::duration_values<verided::core::WideCount> {
  static constexpr verided::core::WideCount zero() noexcept { return 0; }
  static constexpr verided::core::WideCount min() noexcept {
    return verided::core::WideCount::of(verided::core::kFirstInstantNanos);
  }
  static constexpr verided::core::WideCount max() noexcept {
    return verided::core::WideCount::of(verided::core::kLastInstantNanos);
  }
};

namespace verided::core {

using WideNanos = std::chrono::duration<WideCount, std::nano>;
using UtcNanos = std::chrono::sys_time<WideNanos>;
// The 64-bit nanosecond clock's own time, which timers and the system clock use.
using ClockNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant on the 64-bit clock, or the nearest end of the clock's range
// (1677-09-21T00:12:43.145224192Z, 2262-04-11T23:47:16.854775807Z) when it lies beyond.
ClockNanos saturate_to_clock(UtcNanos t);
// A span between two instants as 64-bit nanoseconds, held at the ends of that range.
std::chrono::nanoseconds saturate_to_clock(WideNanos d);
// t + d when the sum lies within UtcNanos::min() .. max(), else nullopt.
std::optional<UtcNanos> add_within(UtcNanos t, WideNanos d);
// t + d, held at UtcNanos::min() or max() when the sum lies beyond.
UtcNanos add_clamped(UtcNanos t, WideNanos d);
// The nanoseconds within the second (0 .. 999999999) of an instant.
std::uint32_t nanos_of_second(UtcNanos t);
// Whole seconds since 1970, floored (an instant before 1970 gives a negative count).
std::int64_t unix_seconds_of(UtcNanos t);
// The instant `secs` whole seconds after 1970 (before it when negative).
UtcNanos from_unix_seconds(std::int64_t secs);

struct UtcTime {
  std::chrono::sys_days date{};
  std::uint32_t second_of_day = 0;  // 0 .. 86399
  std::uint32_t nanosecond = 0;     // 0 .. 1999999999; from 1e9 on, a leap second

  // An instant beyond UtcNanos::min() / max() is taken as that end.
  static UtcTime from(UtcNanos t);
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// "2024-01-02T03:04:05.250+00:00": fraction of 3, 6 or 9 digits as the nanoseconds
// allow, none when they are zero.
std::string rfc3339_utc(const UtcTime& t);

// "2024-01-02T03:04:05.250Z", the same fraction rule; a year outside 0..9999 carries an
// explicit sign and at least four digits.
std::string iso8601_z(const UtcTime& t);

// "2024-01-02T03:04:05.000000000Z": always nine fraction digits, for texts that are
// signed and so must not vary with the value.
std::string iso8601_nanos_z(const UtcTime& t);

// ---- Record timestamps: whole seconds, suffix Z ("2024-05-01T12:00:00Z").
//
// Fractions are dropped. Instants before 1970 are written as 1970-01-01T00:00:00Z and
// instants after year 9999 as 9999-12-31T23:59:59Z, so that the texts keep their fixed
// width and compare in time order as bytes.

// The wall clock a store reads for "now". Stores take one so that tests can move time;
// the default reads the system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock system_wall_clock();

std::string utc_rfc3339(std::chrono::system_clock::time_point at);
std::string utc_rfc3339_seconds(std::int64_t unix_seconds);
std::string utc_now_rfc3339();
std::string utc_now_rfc3339(const WallClock& clock);
// Now plus / minus n whole seconds; the sum saturates and the result is clamped as above.
std::string utc_rfc3339_plus_secs(std::uint64_t secs);
std::string utc_rfc3339_plus_secs(const WallClock& clock, std::uint64_t secs);
std::string utc_rfc3339_minus_secs(std::uint64_t secs);
std::string utc_rfc3339_minus_secs(const WallClock& clock, std::uint64_t secs);

// ---- Reading RFC 3339 texts.

// How a leap second (second 60), which the clock cannot hold, is read.
enum class LeapSecond {
  LastInstantOfMinute,  // hh:mm:60.f is hh:mm:59.999999999
  NextMinute,           // hh:mm:60.f is one second after hh:mm:59.f, in the next minute
};

// What becomes of a valid text naming an instant beyond the years 0000 to 9999 once its
// offset is taken off ("9999-12-31T23:00:00-02:00").
enum class OutOfRange {
  Refuse,  // the error kInstantOutOfRange
  Clamp,   // UtcNanos::min() or UtcNanos::max(): for the bounds of a range
};
inline constexpr std::string_view kInstantOutOfRange =
    "instant is outside the supported range 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z";
// Why an instant is refused by a holder that keeps the 64-bit nanosecond clock's time.
inline constexpr std::string_view kClockOutOfRange =
    "instant is outside the supported range 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z";

// The instant on the 64-bit clock, refused with kClockOutOfRange when it lies beyond.
std::expected<ClockNanos, std::string> to_clock_nanos(UtcNanos t);

// Which offsets the reader takes besides a numeric one, and where they may stand.
enum class UtcDesignator {
  Letter,        // "Z" or "z", straight after the time
  LetterOrName,  // also "UTC" in any case, and white space before any offset, as texts written
                 // by people and other tools carry ("2025-01-31 12:00:00 UTC")
};

// Date, a separator "T", "t" or a blank, time with an optional fraction (up to nine digits
// are kept, further ones are dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm"
// (more with UtcDesignator::LetterOrName); nothing may follow the offset. The result is in
// UTC. Never wraps: see OutOfRange.
std::expected<UtcNanos, std::string> parse_rfc3339(std::string_view text,
                                                   LeapSecond leap = LeapSecond::LastInstantOfMinute,
                                                   OutOfRange out_of_range = OutOfRange::Refuse,
                                                   UtcDesignator utc = UtcDesignator::Letter);

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction when `fraction` is true, without one when
// it is false; no offset; read as UTC.
std::expected<UtcNanos, std::string> parse_naive_iso(std::string_view text, bool fraction);

// A time given by a user as text: an RFC 3339 / ISO 8601 date and time with its offset
// ("2024-01-31T12:00:00Z", "2024-01-31T14:00:00.5+02:00", what Python's `isoformat()` gives
// for a datetime with tzinfo) as whole seconds since 1970, floored. A date and time without
// an offset (a naive datetime) names no one instant: it is refused saying so, rather than
// guessed to be UTC or the machine's zone. Other texts keep the reader's refusal.
std::expected<std::int64_t, std::string> unix_seconds_of_text(std::string_view text);

}  // namespace verided::core

/*
 * Reads durations from JSON in two forms: a record of seconds and nanoseconds, and a plain number
 * of seconds that may be null. Both paths parse into a wide or floating value first, check its
 * range, and only then narrow it into the output. Both leave nanoseconds below one billion by
 * carrying the excess into the seconds.
 */
#include "pellix/l3/duration.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::core::json {

namespace {

struct DurationParts {
  std::uint64_t secs = 0;
  // Wider than the 32-bit target, so a value too large for it can still be parsed and then named
  // in the error.
  std::uint64_t nanos = 0;
  static constexpr auto json_record() {
    return record<DurationParts>("Duration", required("secs", &DurationParts::secs),
                                 required("nanos", &DurationParts::nanos));
  }
};

}  // namespace

bool FieldReader<pellix::l3::Duration>::read(Reader& r, pellix::l3::Duration& out) {
  DurationParts parts;
  if (!read_field(r, parts)) return false;
  if (parts.nanos > std::numeric_limits<std::uint32_t>::max()) {
    return r.fail_here("invalid value: integer `" + std::to_string(parts.nanos) + "`, expected u32");
  }
  // At most 4, as nanos fits 32 bits here. For example, secs 1 with nanos 2,500,000,000 carries 2
  // and gives 3 s and 500,000,000 ns.
  const std::uint64_t carry = parts.nanos / 1'000'000'000u;
  if (parts.secs > std::numeric_limits<std::uint64_t>::max() - carry) {
    return r.fail_here("overflow deserializing Duration");
  }
  out = {parts.secs + carry, static_cast<std::uint32_t>(parts.nanos % 1'000'000'000u)};
  return true;
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

bool read_optional_seconds(core::json::Reader& r, std::optional<Duration>& out) {
  using namespace core::json;
  if (r.peek() == 'n') {
    r.bump();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  double x = 0;
  if (!FieldReader<double>::read(r, x)) return false;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // The negated comparison also catches NaN. The upper bound must be tested before the cast, which
  // is undefined for values that do not fit 64 bits.
  if (!(x >= 0.0) || !std::isfinite(x) || x >= kTwoTo64) {
    return r.fail_here(fmt::format(fmt::runtime(kDurationRefusal), core::text_forms::float_display(x)));
  }
  const double whole = std::floor(x);
  auto secs = static_cast<std::uint64_t>(whole);
  // x - floor(x) is exact; the scaled fraction rounds half to even in the default mode.
  const long double scaled = static_cast<long double>(x - whole) * 1e9L;
  auto nanos = static_cast<std::uint64_t>(std::nearbyintl(scaled));
  // Rounding can reach a full second: 1.9999999999 scales to about 999,999,999.9, rounds to
  // 1,000,000,000 and becomes 2 s and 0 ns. The increment cannot overflow, since a double with a
  // fractional part is below 2^53.
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    ++secs;
  }
  out = Duration{secs, static_cast<std::uint32_t>(nanos)};
  return true;
}

}  // namespace verided::pellix::l3

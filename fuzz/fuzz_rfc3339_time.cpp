// Fuzzes the RFC 3339 and naive ISO readers under every leap-second and range policy. Any
// text must be read or refused, never crash or overflow; an accepted instant formatted back
// as RFC 3339 UTC (and as ISO 8601 "Z") reads back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/time.hpp"

using namespace verided::core;

namespace {

[[noreturn]] void fail() { std::abort(); }

void check_round_trip(UtcNanos at) {
  const UtcTime utc = UtcTime::from(at);
  for (const auto& text : {rfc3339_utc(utc), iso8601_z(utc)}) {
    auto back = parse_rfc3339(text);
    if (!back || *back != at) fail();
  }
}

void check(std::string_view text, LeapSecond leap, OutOfRange range) {
  auto at = parse_rfc3339(text, leap, range);
  if (at) check_round_trip(*at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, LeapSecond::LastInstantOfMinute, OutOfRange::Refuse);
  check(text, LeapSecond::NextMinute, OutOfRange::Refuse);
  check(text, LeapSecond::LastInstantOfMinute, OutOfRange::Clamp);
  check(text, LeapSecond::NextMinute, OutOfRange::Clamp);
  for (const bool fraction : {false, true}) {
    if (auto at = parse_naive_iso(text, fraction)) check_round_trip(*at);
  }
  return 0;
}

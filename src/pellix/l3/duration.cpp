#include "pellix/l3/duration.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::core::json {

bool FieldReader<pellix::l3::Duration>::read(Reader& r, pellix::l3::Duration& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  double x = 0;
  if (!FieldReader<double>::read(r, x)) return false;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(x >= 0.0) || !std::isfinite(x) || x >= kTwoTo64) {
    return r.fail_here(fmt::format(fmt::runtime(pellix::l3::kDurationRefusal), text_forms::float_display(x)));
  }
  const double whole = std::floor(x);
  auto secs = static_cast<std::uint64_t>(whole);
  // x - floor(x) is exact; the scaled fraction rounds half to even in the default mode.
  const long double scaled = static_cast<long double>(x - whole) * 1e9L;
  auto nanos = static_cast<std::uint64_t>(std::nearbyintl(scaled));
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    ++secs;
  }
  out = {secs, static_cast<std::uint32_t>(nanos)};
  return true;
}

}  // namespace verided::core::json

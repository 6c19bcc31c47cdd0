// Dollar amounts as microdollars, and the calendar start of budget windows.
#include "pellix/llm/cost.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time_io.hpp"
#include "pellix/llm/budget_window.hpp"

namespace verided::pellix::llm {
namespace {

TEST(CostConversion, UsdToMicrodollars) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Finite amounts at or below zero become 0, down to the lowest double. Positive ones are
  // multiplied by a million and rounded: 0.0000004 gives 0.4 and so 0, while 0.0000025 gives 2.5
  // and so 3, where rounding halves to even would give 2.
  const std::pair<double, std::uint64_t> accepted[] = {
      {0.0, 0},
      {-0.0, 0},
      {-3.0, 0},
      {-std::numeric_limits<double>::max(), 0},
      {0.0000004, 0},
      {0.0000005, 1},  // a half rounds away from zero
      {0.0000025, 3},
      {1.5, 1'500'000},
      {0.000001, 1},
      {12.345678, 12'345'678},
      {std::nextafter(cost::kMaxUsd, 0.0), 18446744073709547520u},
      {cost::kMaxUsd, kMax},  // the product is 2^64, one past the range
  };
  // Both conversions must agree on accepted amounts; they part ways only in how a refusal names
  // the amount.
  for (const auto& [usd, micros] : accepted) {
    auto r = cost::usd_to_microdollars(usd);
    ASSERT_TRUE(r) << usd << ": " << r.error().to_string();
    EXPECT_EQ(*r, micros) << usd;
    EXPECT_EQ(cost::request_cost_microdollars(usd).value(), micros) << usd;
  }
  // Negative infinity is refused although finite negative amounts clamp to 0. The last entry is
  // the next double above kMaxUsd, so the accepted range ends exactly at that constant.
  const double refused[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 2.0e13,
                            std::nextafter(cost::kMaxUsd, 1e300)};
  for (double usd : refused) {
    auto r = cost::usd_to_microdollars(usd);
    ASSERT_FALSE(r) << usd;
    const auto* detail = std::get_if<CostError::NotRepresentable>(&r.error().kind);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->what, "USD amount");
    // NaN is unequal to itself, so it has to be recognised by isnan; the other refused amounts
    // must come back unchanged.
    EXPECT_TRUE(std::isnan(usd) ? std::isnan(detail->amount) : detail->amount == usd);
    auto request = cost::request_cost_microdollars(usd);
    ASSERT_FALSE(request);
    EXPECT_EQ(std::get<CostError::NotRepresentable>(request.error().kind).what, "computed request cost");
  }
  EXPECT_EQ(cost::usd_to_microdollars(2.0e13).error().to_string(),
            "amount not representable in microdollars: USD amount = 20000000000000");
}

// Builds a time point from calendar fields. Dates before 1970 simply give negative counts, which
// the pre-epoch rows rely on.
core::UtcNanos utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0, int sec = 0, long nanos = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute) + seconds(sec) + nanoseconds(nanos);
}

TEST(BudgetCalendar, WindowStarts) {
  using U = CalendarUnit;
  struct Case {
    core::UtcNanos at;
    U unit;
    core::UtcNanos start;
  };
  // The last nanosecond of Sunday 3 March 2024 goes back to Monday 26 February, across the leap
  // day; one nanosecond later a new week starts. 31 December 1969 was a Wednesday, so its week
  // starts on the 29th. Times before the epoch must be rounded down, because rounding toward zero
  // would move 18:00 that day to 1 January 1970.
  const Case cases[] = {
      {utc(2024, 3, 10, 15), U::Week, utc(2024, 3, 4)},  // a Sunday belongs to the week begun on Monday
      {utc(2024, 3, 10, 15), U::Month, utc(2024, 3, 1)},
      {utc(2024, 3, 10, 15), U::Day, utc(2024, 3, 10)},
      {utc(2024, 3, 4), U::Week, utc(2024, 3, 4)},  // Monday midnight starts its own week
      {utc(2024, 3, 3, 23, 59, 59, 999'999'999), U::Week, utc(2024, 2, 26)},
      {utc(2024, 2, 29, 12), U::Month, utc(2024, 2, 1)},
      {utc(2025, 1, 1, 0, 0, 0, 1), U::Week, utc(2024, 12, 30)},  // a week across the year
      {utc(2024, 12, 31, 23, 59, 59), U::Day, utc(2024, 12, 31)},
      {utc(1969, 12, 31, 18), U::Day, utc(1969, 12, 31)},  // before the epoch: still the day's start
      {utc(1969, 12, 31, 18), U::Week, utc(1969, 12, 29)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(budget_window::calendar_start(c.at, c.unit), c.start)
        << c.at.time_since_epoch().count() << " unit " << static_cast<int>(c.unit);
  }
}

}  // namespace
}  // namespace verided::pellix::llm

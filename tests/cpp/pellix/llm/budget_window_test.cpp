// Budget windows on a manual clock: rollovers of rolling and calendar windows, the cap and
// active-span refusals with their texts, saturation, the one-shot alert, and concurrent
// reservations that never pass the cap.
#include "pellix/llm/budget_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace verided::pellix::llm {
namespace {

// Wednesday 2024-01-03T12:34:56Z; that week's Monday is 2024-01-01T00:00:00Z.
constexpr std::int64_t kWednesday = 1704285296;
// Noon-ish Wednesday minus 2 days and 45296 s (12:34:56) gives 1704067200. This Monday is also the
// first of January, so the calendar cases use it as the month's start as well as the week's.
constexpr std::int64_t kMonday = 1704067200;
// Seven days of 86400 s after kMonday: 1704067200 + 604800 = 1704672000.
constexpr std::int64_t kNextMonday = 1704672000;
constexpr std::int64_t kMicros = 1'000'000;

// The window gets the same clock object through its options, so a test moves the window's time by
// moving this clock after the window is built.
struct Fixture {
  std::shared_ptr<BudgetClock> clock = std::make_shared<BudgetClock>(kWednesday);
  BudgetWindow::Options options() const { return {.clock = clock}; }
};

// A granted reservation becomes "<reserved>", so a grant where a refusal was expected fails as a
// readable text mismatch instead of reading the error of a successful result.
std::string refusal(const Result<void, BudgetWindowExceeded>& r) { return r ? "<reserved>" : r.error().to_string(); }

TEST(BudgetWindow, CapRefusalRecordAndSaturation) {
  Fixture f;
  auto w = BudgetWindow::rolling(5'000'000, 3600, f.options()).value();
  // The cap is inclusive: reserving exactly 5000000 of 5000000 is granted, and one more
  // microdollar is refused.
  EXPECT_TRUE(w->try_reserve(5'000'000));
  EXPECT_EQ(refusal(w->try_reserve(1)),
            "budget window reservation denied: cannot reserve 1 microdollars (window cap=5000000, used=5000000, "
            "remaining=0)");
  // The first amount is the reservation given back, the second the actual cost: reserved goes
  // 5000000 to 0, committed 0 to 2000000, so 3000000 is free again.
  w->record(5'000'000, 2'000'000);
  EXPECT_EQ(w->remaining_microdollars(), 3'000'000u);
  EXPECT_EQ(w->snapshot().repr(), "WindowSnapshot(cap=5000000, reserved=0, committed=2000000, remaining=3000000)");
  EXPECT_EQ(w->repr(), "BudgetWindow(cap=5000000, reserved=0, committed=2000000, remaining=3000000)");

  // Amounts that overflow 64 bits are refused, not wrapped; the ledger is left as it was.
  EXPECT_TRUE(w->try_reserve(1));
  // Used is 2000000 committed plus 1 reserved. A wrapping sum of 2000001 and the 64-bit maximum
  // would come to 2000000, which is under the cap and would be granted.
  EXPECT_EQ(refusal(w->try_reserve(std::numeric_limits<std::uint64_t>::max())),
            "budget window reservation denied: cannot reserve 18446744073709551615 microdollars (window "
            "cap=5000000, used=2000001, remaining=2999999)");
  // Releasing more than was reserved and committing past the maximum saturate.
  w->record(10, std::numeric_limits<std::uint64_t>::max());
  const auto s = w->snapshot();
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.committed, std::numeric_limits<std::uint64_t>::max());
  // Committed is now far past the cap, so remaining must stop at zero; an unsigned cap minus used
  // would wrap to a huge allowance.
  EXPECT_EQ(s.remaining, 0u);
}

TEST(BudgetWindow, RollingWindowsStayAlignedAndSkipIdlePeriods) {
  Fixture f;
  f.clock->set_epoch_secs(kWednesday);
  auto w = BudgetWindow::rolling(100, 3600, f.options()).value();
  ASSERT_TRUE(w->try_reserve(100));
  // One second before the hour ends the full reservation still counts.
  f.clock->advance_secs(3599);
  EXPECT_EQ(w->remaining_microdollars(), 0u);
  // The clock now stands 7300 s after the start. Two whole periods have passed, so the new window
  // starts at 7200 and not at 7300, the moment it was looked at.
  f.clock->advance_secs(7300 - 3599);
  EXPECT_EQ(w->remaining_microdollars(), 100u);
  EXPECT_EQ(w->snapshot().window_start_unix_micros, (kWednesday + 7200) * kMicros);

  // A reservation made before the boundary is forgotten by the new window: its record
  // releases nothing there and commits the actual cost into it.
  ASSERT_TRUE(w->try_reserve(60));
  // The clock moves from 7300 to 10900 s, past the boundary at 10800, while the 60 are still
  // reserved.
  f.clock->advance_secs(3600);
  w->record(60, 25);
  const auto s = w->snapshot();
  EXPECT_EQ(s.reserved, 0u);
  EXPECT_EQ(s.committed, 25u);
  EXPECT_EQ(s.window_start_unix_micros, (kWednesday + 10800) * kMicros);

  // A clock moved back never rolls and never moves the start back.
  f.clock->advance_secs(-86400);
  EXPECT_EQ(w->snapshot().window_start_unix_micros, (kWednesday + 10800) * kMicros);
  EXPECT_EQ(w->snapshot().committed, 25u);
}

TEST(BudgetWindow, ZeroDurationIsOneSecond) {
  Fixture f;
  auto w = BudgetWindow::rolling(10, 0, f.options()).value();
  ASSERT_TRUE(w->try_reserve(10));
  // The clock has not moved, so a zero duration does not mean a window that renews on each call;
  // it is still full here.
  EXPECT_FALSE(w->try_reserve(1));
  // One second is enough to roll the window and free the whole cap.
  f.clock->advance_secs(1);
  EXPECT_TRUE(w->try_reserve(10));
}

TEST(BudgetWindow, CalendarWindowsStartAtTheirUtcPeriod) {
  struct Case {
    // Units are accepted in mixed case and in two spellings, such as "week" and "Weekly".
    std::string_view unit;
    std::int64_t start;
    std::int64_t next;
  };
  const Case cases[] = {
      {"Weekly", kMonday, kNextMonday},
      {"week", kMonday, kNextMonday},
      {"DAY", kMonday + 2 * 86400, kMonday + 3 * 86400},
      {"daily", kMonday + 2 * 86400, kMonday + 3 * 86400},
      {"month", kMonday, 1706745600},  // 2024-02-01T00:00:00Z
      {"Monthly", kMonday, 1706745600},
  };
  // Each case needs its own fixture, because the body moves the clock past the period and then far
  // back.
  for (const auto& c : cases) {
    Fixture f;
    auto w = BudgetWindow::calendar(50, c.unit, f.options()).value();
    EXPECT_EQ(w->snapshot().window_start_unix_micros, c.start * kMicros) << c.unit;
    ASSERT_TRUE(w->try_reserve(50));
    // The period's last second still belongs to the old window; the window rolls when the clock
    // reaches the next start itself.
    f.clock->set_epoch_secs(c.next - 1);
    EXPECT_EQ(w->remaining_microdollars(), 0u) << c.unit;
    f.clock->set_epoch_secs(c.next);
    EXPECT_EQ(w->remaining_microdollars(), 50u) << c.unit;
    EXPECT_EQ(w->snapshot().window_start_unix_micros, c.next * kMicros) << c.unit;
    // Forty days is longer than any period in the table, so the clock lands before the window's
    // original start, and the window still keeps the later one.
    f.clock->set_epoch_secs(c.start - 86400 * 40);
    EXPECT_EQ(w->snapshot().window_start_unix_micros, c.next * kMicros) << c.unit;
  }
  // The unit is checked when the window is built, and the error quotes it in lower case.
  auto bad = BudgetWindow::calendar(1, "Fortnight");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown calendar unit \"fortnight\"; use \"day\", \"week\", or \"month\"");
}

TEST(BudgetWindow, ActiveSpanRefusesOnlyReservations) {
  Fixture f;
  // The span's end is exclusive: a window active until the current second already refuses.
  auto until_now = BudgetWindow::rolling(100, 60, {.clock = f.clock, .active_until_epoch_secs = kWednesday}).value();
  // The text gives times in microseconds, so 1704285296 s shows with six more zeros, and an unset
  // bound shows as None.
  EXPECT_EQ(refusal(until_now->try_reserve(1)),
            "budget window reservation denied: now (1704285296000000us) is outside the active window span "
            "(from=None, until=Some(1704285296000000))");
  // Reading the window does not consult the span, so the full cap shows even while reservations
  // are refused.
  EXPECT_EQ(until_now->remaining_microdollars(), 100u);
  EXPECT_EQ(until_now->snapshot().remaining, 100u);

  auto later = BudgetWindow::rolling(
                   100, 60, {.clock = f.clock, .active_from_epoch_secs = kWednesday + 10, .active_until_epoch_secs = kWednesday + 20})
                   .value();
  EXPECT_EQ(refusal(later->try_reserve(1)),
            "budget window reservation denied: now (1704285296000000us) is outside the active window span "
            "(from=Some(1704285306000000), until=Some(1704285316000000))");
  // At 10 s the clock equals the span's start, which is inclusive, so the reservation is granted;
  // at 20 s it equals the end and is refused.
  f.clock->advance_secs(10);
  EXPECT_TRUE(later->try_reserve(1));
  f.clock->advance_secs(10);
  EXPECT_FALSE(later->try_reserve(1));

  // The bound is rejected when the window is built, before a reservation could compare against it.
  auto out_of_range = BudgetWindow::rolling(1, 1, {.active_until_epoch_secs = std::numeric_limits<std::int64_t>::max()});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error(), "active_until_epoch_secs 9223372036854775807 is out of representable UTC range");
}

TEST(BudgetWindow, ThresholdAlertFiresOnceAndARolloverDropsIt) {
  Fixture f;
  auto w = BudgetWindow::rolling(100, 60, f.options()).value();
  int fired = 0;
  // The alert level is 0.8 of the cap, 80 of 100: a use of 70 stays below it, and reaching exactly
  // 80 fires.
  w->set_threshold_alert(0.8, [&] { ++fired; });
  ASSERT_TRUE(w->try_reserve(70));
  EXPECT_EQ(fired, 0);
  ASSERT_TRUE(w->try_reserve(10));
  EXPECT_EQ(fired, 1);
  // Use goes from 80 reserved to 90 committed, still over the level, but the alert has already
  // fired.
  w->record(80, 90);
  EXPECT_EQ(fired, 1);
  f.clock->advance_secs(60);
  // The new window's use of 100 is past 80 again; the rollover does not arm the alert a second
  // time.
  ASSERT_TRUE(w->try_reserve(100));
  EXPECT_EQ(fired, 1);
}

TEST(BudgetWindow, ConcurrentReservationsNeverPassTheCap) {
  Fixture f;
  // The clock stands still during the test, so no rollover can refill the cap while the threads
  // run.
  auto w = BudgetWindow::rolling(1000, 3600, f.options()).value();
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  // Eight threads of 500 tries make 4000 attempts for 1000 units, so the threads compete for the
  // cap well before they finish.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (w->try_reserve(1)) granted.fetch_add(1);
      }
    });
  }
  // The threads use the window and the counter by reference, so they must be joined before the
  // totals are read and before either goes away.
  for (auto& t : threads) t.join();
  // An exact count catches both faults: more than 1000 would pass the cap, fewer would mean a
  // refusal while room was left.
  EXPECT_EQ(granted.load(), 1000);
  const auto s = w->snapshot();
  EXPECT_EQ(s.reserved, 1000u);
  EXPECT_EQ(s.remaining, 0u);
}

TEST(BudgetWindow, UnixMicrosTruncatesWithinTheSecond) {
  // 1500999 ns is 1500 whole microseconds; the last 999 ns are dropped, not rounded up.
  EXPECT_EQ(unix_micros(core::UtcNanos(std::chrono::nanoseconds(1'500'999))), 1'500);
  // Before the epoch the result goes to the earlier microsecond: -1 ns gives -1, where plain
  // integer division would give 0.
  EXPECT_EQ(unix_micros(core::UtcNanos(std::chrono::nanoseconds(-1))), -1);
}

}  // namespace
}  // namespace verided::pellix::llm

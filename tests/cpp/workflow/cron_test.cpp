/*
 * Checks six-field cron expressions in three stages: parsing text into value lists, matching a
 * moment against those lists, and searching for the next matching moment. The parsing tests
 * compare whole lists or whole error texts, so a change of wording or order shows up. The search
 * tests first compare `next_after` with known dates, then walk the calendar one second at a time
 * with `matches` as the reference. Moments are `sys_seconds`, so no time zone or daylight saving
 * shift enters the results.
 */
#include "workflow/cron.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace chr = std::chrono;
using verided::workflow::CronExpression;
namespace cron = verided::workflow::cron;
using Values = std::vector<uint32_t>;

namespace {

// A text that fails to parse is recorded as a test failure, and the every-second expression is
// returned in its place. The caller can then go on without reading a missing value, though its
// later checks may fail as well.
CronExpression parsed_cron(std::string_view text) {
  auto expr = CronExpression::parse(text);
  EXPECT_TRUE(expr.has_value()) << text << ": " << (expr ? "" : expr.error().to_string());
  return expr ? *expr : *CronExpression::parse("* * * * * *");
}

// Both ends are included, so `range(0, 23)` holds 24 values. A start above the end gives an empty
// list.
Values range(uint32_t from, uint32_t to) {
  Values v;
  for (uint32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

chr::sys_seconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return chr::sys_days{chr::year(y) / mo / d} + chr::hours(h) + chr::minutes(mi) +
         chr::seconds(s);
}

// Splits the moment into the six numbers that `matches` takes. `c_encoding` counts Sunday as 0 and
// Saturday as 6, which is the numbering the weekday field uses, so no conversion is needed.
bool matches_at(const CronExpression& e, chr::sys_seconds t) {
  // `floor` rounds down to midnight, so `t - day` is a time of day from 00:00:00 to 23:59:59.
  auto day = chr::floor<chr::days>(t);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss tod{t - day};
  return e.matches(static_cast<uint32_t>(tod.seconds().count()),
                   static_cast<uint32_t>(tod.minutes().count()),
                   static_cast<uint32_t>(tod.hours().count()), static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(ymd.month()), chr::weekday{day}.c_encoding());
}

}  // namespace

TEST(CronParse, FieldsBecomeSortedValueLists) {
  auto e = parsed_cron("0 */15 * * * *");
  EXPECT_EQ(e.seconds(), Values{0});
  EXPECT_EQ(e.minutes(), (Values{0, 15, 30, 45}));
  EXPECT_EQ(e.hours(), range(0, 23));
  EXPECT_EQ(e.days_of_month(), range(1, 31));
  EXPECT_EQ(e.months(), range(1, 12));
  EXPECT_EQ(e.days_of_week(), range(0, 6));

  // Weekday names stand for their numbers, with mon as 1 and fri as 5, and their case is ignored.
  EXPECT_EQ(parsed_cron("0 0 9 * * mon-fri").days_of_week(), (Values{1, 2, 3, 4, 5}));
  EXPECT_EQ(parsed_cron("0 0 9 * * MON,Wed,fri").days_of_week(), (Values{1, 3, 5}));
  EXPECT_EQ(parsed_cron("0 mon * * * *").minutes(), Values{1});          // names in every field
  EXPECT_EQ(parsed_cron("  0 0 0 1 1 0  ").days_of_week(), Values{0});
  EXPECT_EQ(parsed_cron("0\t0\u00a00\u30001\n1 0").days_of_month(), Values{1});  // Unicode blanks
  // The step starts afresh in each hour: after 0 and 40 the next value would be 80, past 59. The
  // gaps therefore alternate between 40 and 20 minutes.
  EXPECT_EQ(parsed_cron("0 */40 * * * *").minutes(), (Values{0, 40}));
  EXPECT_EQ(parsed_cron("0 0 0 */10 * *").days_of_month(), (Values{1, 11, 21, 31}));
  EXPECT_EQ(parsed_cron("0 0 0 1 */5 *").months(), (Values{1, 6, 11}));
  EXPECT_EQ(parsed_cron("0 */+100 * * * *").minutes(), Values{0});
  // The two halves of a window over midnight are merged into one ascending list, whatever order
  // they were written in.
  EXPECT_EQ(parsed_cron("0 0 22-23,0-2 * * *").hours(), (Values{0, 1, 2, 22, 23}));
  EXPECT_EQ(parsed_cron("0 0 0 29 2 *").months(), Values{2});  // fires in leap years
  EXPECT_EQ(parsed_cron("0 0 0 31 2,3 *").days_of_month(), Values{31});  // fires in March
  // Overlapping items leave no duplicates: 5 comes from `+5`, `05` and `3-7` but is listed once.
  EXPECT_EQ(parsed_cron("0 50-59,+5,05,*/20,3-7 * * * *").minutes(),
            (Values{0, 3, 4, 5, 6, 7, 20, 40, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
}

// The expected texts also show how a field is taken apart. A step is understood only after `*`, so
// `1-10/2` is split at the dash and fails on the end value `10/2`. A leading minus is read as a
// range with an empty start, which is why `-5` reports an empty value. Numbers that do not fit 32
// bits are invalid rather than out of range.
TEST(CronParse, RefusalsCarryTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"* * * * *", "expected 6 fields, got 5"},
      {"", "expected 6 fields, got 0"},
      {"0 0 0 1 1 0 2024", "expected 6 fields, got 7"},
      {"0 60 * * * *", "value 60 out of range [0, 59]"},
      {"0 0 0 0 * *", "value 0 out of range [1, 31]"},
      {"0 0 0 * * 7", "value 7 out of range [0, 6]"},
      {"0 0 24 * * *", "value 24 out of range [0, 23]"},
      {"0 0 0 * 13 *", "value 13 out of range [1, 12]"},
      {"0 0 0 sun * *", "value 0 out of range [1, 31]"},
      {"0 +075 * * * *", "value 75 out of range [0, 59]"},
      {"0 */0 * * * *", "step cannot be 0"},
      {"0 */x * * * *", "invalid step: */x"},
      {"0 */ * * * *", "invalid step: */"},
      {"0 */+ * * * *", "invalid step: */+"},
      {"0 */-5 * * * *", "invalid step: */-5"},
      {"0 */4294967296 * * * *", "invalid step: */4294967296"},
      {"0 5/10 * * * *", "invalid value: 5/10"},
      {"0 1-10/2 * * * *", "invalid value: 10/2"},
      {"0 1,,2 * * * *", "invalid value: "},
      {"0 1,2, * * * *", "invalid value: "},
      {"0 -5 * * * *", "invalid value: "},
      {"0 5- * * * *", "invalid value: "},
      {"0 * * * jan *", "invalid value: jan"},
      {"0 + * * * *", "invalid value: +"},
      {"0 4294967296 * * * *", "invalid value: 4294967296"},
      {"0 0 0 ? * *", "invalid value: ?"},
      {"0 0 0 L * *", "invalid value: L"},
      {"0 0 0 * * mon\u00e9", "invalid value: mon\u00e9"},
      {"0 1-5-9 * * * *", "invalid range: 1-5-9"},
      {"0 0 0 * * mon--fri", "invalid range: mon--fri"},
      {"0 60 24 * * *", "value 60 out of range [0, 59]"},  // the first failing field wins
      // A reversed range, a wrapped window included, and days that no month of the
      // expression has: each would be a schedule that never fires.
      {"0 30-10 * * * *", "reversed range: 30-10 (the start comes after the end; write a window that wraps as two "
                          "ranges, such as 22-23,0-2)"},
      {"0 0 22-2 * * *", "reversed range: 22-2 (the start comes after the end; write a window that wraps as two "
                         "ranges, such as 22-23,0-2)"},
      {"0 0 9 * * sat-SUN", "reversed range: sat-SUN (the start comes after the end; write a window that wraps as "
                            "two ranges, such as 22-23,0-2)"},
      {"0 0 0 31 2 *", "the expression never fires: no day of month of [31] falls in the months [2]"},
      {"0 0 0 30,31 2 *", "the expression never fires: no day of month of [30, 31] falls in the months [2]"},
      {"0 0 0 31 4,6,9,11 *", "the expression never fires: no day of month of [31] falls in the months [4, 6, 9, 11]"},
  };
  for (const auto& c : cases) {
    auto e = CronExpression::parse(c.text);
    // The assertion ends the test here because a successful result has no error for the next check
    // to read.
    ASSERT_FALSE(e.has_value()) << c.text;
    EXPECT_EQ(e.error().to_string(), std::string("invalid cron expression: ") + c.reason)
        << c.text;
  }
}

TEST(CronParse, FieldAndValueFunctions) {
  EXPECT_EQ(cron::parse_value("Sat", 0, 6).value(), 6u);
  EXPECT_EQ(cron::parse_value("+4294967295", 0, UINT32_MAX).value(), UINT32_MAX);
  EXPECT_EQ(cron::parse_value("7", 0, 6).error(), "value 7 out of range [0, 6]");
  // A longer name is not cut down to its three-letter form.
  EXPECT_EQ(cron::parse_value("sunday", 0, 6).error(), "invalid value: sunday");
  // A step larger than the range adds the minimum alone; a range up to the largest
  // 32-bit value ends.
  EXPECT_EQ(cron::parse_field("*/1000", 3, 9).value(), Values{3});
  // A 32-bit counter tested with `<=` would wrap from 4294967295 to 0 and run on without end, so
  // this range guards the loop's stopping condition.
  EXPECT_EQ(cron::parse_field("4294967294-4294967295", 0, UINT32_MAX).value(),
            (Values{4294967294u, 4294967295u}));
}

TEST(CronMatch, EveryFieldMustMatchBothDayFieldsIncluded) {
  // The arguments of `matches` follow the order of the fields: second, minute, hour, day of month,
  // month, weekday.
  auto every5 = parsed_cron("0 */5 * * * *");
  EXPECT_TRUE(every5.matches(0, 5, 12, 15, 6, 3));
  EXPECT_FALSE(every5.matches(1, 5, 12, 15, 6, 3));
  EXPECT_FALSE(every5.matches(0, 6, 12, 15, 6, 3));

  auto new_year = parsed_cron("0 0 0 1 1 *");
  for (uint32_t dow = 0; dow < 7; ++dow) EXPECT_TRUE(new_year.matches(0, 0, 0, 1, 1, dow));
  // With both day fields restricted, both must hold. Classic cron would accept either one, and
  // would then fire on Monday the 8th too.
  auto new_year_monday = parsed_cron("0 0 0 1 1 1");
  EXPECT_TRUE(new_year_monday.matches(0, 0, 0, 1, 1, 1));
  EXPECT_FALSE(new_year_monday.matches(0, 0, 0, 1, 1, 2));
  EXPECT_FALSE(new_year_monday.matches(0, 0, 0, 8, 1, 1));  // a Monday, but not the 1st

}

// The search is strictly after the given moment: starting at noon on 29 February 2024, itself a
// match, the answer is 2028. An empty result means that the calendar ends before the next match.
TEST(CronNext, RareMomentsAcrossMonthsYearsAndLeapDays) {
  struct Case {
    const char* text;
    chr::sys_seconds after;
    std::optional<chr::sys_seconds> next;
  } cases[] = {
      {"0 0 0 1 * *", at(2024, 1, 31, 12), at(2024, 2, 1)},
      {"0 0 0 31 * *", at(2024, 1, 31), at(2024, 3, 31)},
      {"0 0 0 31 * *", at(2024, 3, 31), at(2024, 5, 31)},
      {"0 0 12 29 2 *", at(2024, 2, 29, 12), at(2028, 2, 29, 12)},
      {"0 0 12 29 2 *", at(2096, 3, 1), at(2104, 2, 29, 12)},  // 2100 is not a leap year
      {"0 0 12 29 2 *", at(1999, 1, 1), at(2000, 2, 29, 12)},  // 2000 is
      {"0 0 0 29 2 1", at(2024, 1, 1), at(2044, 2, 29)},       // 29 February on a Monday
      {"0 0 0 1 1 1", at(2025, 1, 1), at(2029, 1, 1)},         // 1 January on a Monday
      {"0 0 0 13 * fri", at(2024, 1, 1), at(2024, 9, 13)},
      {"0 0 9 * * mon-fri", at(2024, 5, 31, 9), at(2024, 6, 3, 9)},
      {"59 59 23 31 12 *", at(2024, 12, 31, 23, 59, 59), at(2025, 12, 31, 23, 59, 59)},
      {"* * * * * *", at(2024, 12, 31, 23, 59, 59), at(2025, 1, 1)},
      {"30 */15 * * * *", at(2024, 7, 1, 10, 44, 59), at(2024, 7, 1, 10, 45, 30)},
      {"30 */15 * * * *", at(2024, 7, 1, 10, 45, 30), at(2024, 7, 1, 11, 0, 30)},
      {"0 0 0 28-31 2 *", at(2023, 2, 28), at(2024, 2, 28)},
      {"0 0 0 1 1 *", at(32765, 1, 1), std::nullopt},  // past the calendar's years
  };
  for (const auto& c : cases) {
    auto next = parsed_cron(c.text).next_after(c.after);
    EXPECT_EQ(next, c.next) << c.text << " after "
                            << chr::floor<chr::days>(c.after).time_since_epoch().count();
  }
}

TEST(CronNext, AgreesWithMatchingEverySecond) {
  // Each next moment must match and no second between it and the one before may.
  const char* exprs[] = {"0 0 0 * * *",     "*/20 59 23,0 * * *", "0 30 12 28-31 * *",
                         "0 0 6 * * sat,sun", "15 0 0 1,29 * *", "0 0 */7 * * mon,thu"};
  // The starts sit shortly before the end of February in a common and a leap year, the end of a
  // year, and the end of a 30-day month, so the steps cross these borders.
  const chr::sys_seconds starts[] = {at(2023, 2, 27, 23, 59), at(2024, 2, 28, 23, 59, 30),
                                     at(2024, 12, 30, 23), at(2025, 4, 29, 12, 30)};
  for (const char* text : exprs) {
    auto e = parsed_cron(text);
    for (auto from : starts) {
      auto t = from;
      for (int step = 0; step < 5; ++step) {
        auto next = e.next_after(t);
        ASSERT_TRUE(next.has_value()) << text;
        ASSERT_TRUE(matches_at(e, *next)) << text;
        // Visits each second strictly between the two moments. From 1 May to 29 May that is about
        // 2.4 million checks, so a yearly expression in the list would slow the test greatly.
        for (auto s = t + chr::seconds(1); s < *next; s += chr::seconds(1))
          ASSERT_FALSE(matches_at(e, s)) << text << " skipped a matching second";
        // The next search starts from a moment that matches, so a search that returned its own
        // starting point would fail to advance.
        t = *next;
      }
    }
  }
}

/*
 * Turns a six-field cron text into sorted value sets and searches the calendar for the next second
 * that lies in all of them. Parsing splits the text, reads each field within its own range, then
 * checks the days against the months; the first failure ends it. Matching and searching use binary
 * search, so they depend on the order and non-emptiness that parsing establishes. The search walks
 * forward day by day, skips months that are not allowed, and looks for a time only within a day
 * that matches.
 */
#include "workflow/cron.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/utf8.hpp"

namespace verided::workflow {

namespace chr = std::chrono;

namespace {

// Length in bytes of the white-space character starting at text[i], or 0 when the
// character there is not white space (ill-formed UTF-8 never is).
size_t space_length(std::string_view text, size_t i) {
  const core::utf8::Sequence seq = core::utf8::next(text, i);
  return seq.valid && core::utf8::is_white_space(seq.scalar) ? seq.length : 0;
}

// `start` is npos between fields, so leading, trailing and repeated white space yields no empty
// field. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t space = space_length(text, i);
    if (space > 0) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += space;
    } else {
      if (start == std::string_view::npos) start = i;
      // One byte at a time is enough: inside a multi-byte character the next position starts an
      // ill-formed sequence, which counts as field text.
      ++i;
    }
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

// An optional "+" and one or more ASCII digits forming an unsigned 32-bit number.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `value` is below 2^32 before the next multiplication and the
    // 64-bit sum cannot overflow, however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// `values` must be sorted ascending, as `parse_field` leaves them.
bool contains(const std::vector<uint32_t>& values, uint32_t v) {
  return std::binary_search(values.begin(), values.end(), v);
}

// The longest a month gets (29 days for February, in a leap year).
uint32_t longest_month(uint32_t month) {
  static constexpr std::array<uint32_t, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` counts from 1 and must be at most 12; the range given for the months field ensures it.
  return kDays[month - 1];
}

std::string value_list(const std::vector<uint32_t>& values) { return fmt::format("[{}]", fmt::join(values, ", ")); }

// An expression whose days of month fall in none of its months ("0 0 0 31 2 *", "30 2")
// would be accepted and never fire. Every day that a month has falls on each day of the week
// in some year, so the days and months decide alone.
Result<void, std::string> refuse_never_firing(const std::vector<uint32_t>& days, const std::vector<uint32_t>& months) {
  // `days` is sorted and not empty, so if its smallest day does not fit a month, none does. Days
  // 30,31 with month 2 fail (30 > 29); adding month 4 makes them pass (30 <= 30).
  for (uint32_t month : months)
    if (days.front() <= longest_month(month)) return {};
  return unexpected(fmt::format("the expression never fires: no day of month of {} falls in the months {}",
                                value_list(days), value_list(months)));
}

}  // namespace

std::string SchedulerError::to_string() const {
  struct Render {
    std::string operator()(const InvalidCron& e) const { return fmt::format("invalid cron expression: {}", e.message); }
    std::string operator()(const Enqueue& e) const {
      // A null source leaves the text after the colon empty.
      return fmt::format("enqueue against task queue failed: {}", e.source ? e.source->message() : std::string());
    }
    std::string operator()(const ScheduleNotFound& e) const { return fmt::format("schedule not found: {}", e.schedule_id); }
  };
  return std::visit(Render{}, kind);
}

namespace cron {

Result<uint32_t, std::string> parse_value(std::string_view text, uint32_t min, uint32_t max) {
  static constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed",
                                                            "thu", "fri", "sat"};
  std::optional<uint32_t> value;
  // Day names are tried whatever the field and then range-checked like numbers, so "sun" (0) fails
  // where `min` is 1. Three-character numbers such as "+05" match no name and go on to
  // `parse_u32`.
  if (text.size() == 3) {
    std::array<char, 3> lower{};
    for (size_t i = 0; i < 3; ++i) {
      char c = text[i];
      lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view name(lower.data(), 3);
    for (uint32_t d = 0; d < kDays.size(); ++d)
      if (kDays[d] == name) value = d;
  }
  if (!value) value = parse_u32(text);
  if (!value) return unexpected(fmt::format("invalid value: {}", text));
  if (*value < min || *value > max)
    return unexpected(fmt::format("value {} out of range [{}, {}]", *value, min, max));
  return *value;
}

Result<std::vector<uint32_t>, std::string> parse_field(std::string_view text, uint32_t min,
                                                       uint32_t max) {
  std::vector<uint32_t> values;
  // Counts in 64 bits so that a huge step ends the loop instead of wrapping round: from 1 with
  // step 4294967295, the second value is 4294967296, past any 32-bit `to`. `step` must not be 0,
  // or the loop would not end.
  auto add_span = [&values](uint64_t from, uint64_t to, uint64_t step) {
    for (uint64_t v = from; v <= to; v += step) values.push_back(static_cast<uint32_t>(v));
  };

  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // An empty part, as in "1,,2" or after a trailing comma, reaches `parse_value` and is refused
    // as an invalid value.
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);

    if (part == "*") {
      add_span(min, max, 1);
    } else if (part.starts_with("*/")) {
      auto step = parse_u32(part.substr(2));
      if (!step) return unexpected(fmt::format("invalid step: {}", part));
      if (*step == 0) return unexpected(std::string("step cannot be 0"));
      add_span(min, max, *step);
    } else if (size_t dash = part.find('-'); dash != std::string_view::npos) {
      // A range joins exactly two values; "1-5-9" is refused rather than read as 1-5.
      if (part.find('-', dash + 1) != std::string_view::npos)
        return unexpected(fmt::format("invalid range: {}", part));
      auto low = parse_value(part.substr(0, dash), min, max);
      if (!low) return unexpected(std::move(low.error()));
      // A step after a range is not accepted: in "5-10/2" the upper value would be "10/2", which
      // is no number.
      auto high = parse_value(part.substr(dash + 1), min, max);
      if (!high) return unexpected(std::move(high.error()));
      // Read as nothing, a reversed range would leave a schedule that never fires; read as
      // a wrapped window, "sat-sun" or "22-2" would mean what crontab refuses.
      if (*low > *high) return unexpected(fmt::format("reversed range: {} (the start comes after the end; write a "
                                                      "window that wraps as two ranges, such as 22-23,0-2)", part));
      add_span(*low, *high, 1);
    } else {
      auto value = parse_value(part, min, max);
      if (!value) return unexpected(std::move(value.error()));
      values.push_back(*value);
    }

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Sorting comes first because `unique` drops only neighbouring duplicates: "5,1-6" collects
  // 5,1,2,3,4,5,6 and ends as 1 to 6.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

}  // namespace cron

Result<CronExpression, SchedulerError> CronExpression::parse(std::string_view text) {
  auto fail = [](std::string message) {
    return unexpected(SchedulerError{SchedulerError::InvalidCron{std::move(message)}});
  };
  std::vector<std::string_view> fields = split_fields(text);
  if (fields.size() != 6) return fail(fmt::format("expected 6 fields, got {}", fields.size()));

  struct FieldRange {
    std::vector<uint32_t> CronExpression::*target;
    uint32_t min;
    uint32_t max;
  };
  // The rows follow the order of the fields in the text; row i both bounds field i and names the
  // member that receives it.
  static constexpr std::array<FieldRange, 6> kFields = {{{&CronExpression::seconds_, 0, 59},
                                                  {&CronExpression::minutes_, 0, 59},
                                                  {&CronExpression::hours_, 0, 23},
                                                  {&CronExpression::days_of_month_, 1, 31},
                                                  {&CronExpression::months_, 1, 12},
                                                  {&CronExpression::days_of_week_, 0, 6}}};
  CronExpression expr;
  for (size_t i = 0; i < kFields.size(); ++i) {
    auto values = cron::parse_field(fields[i], kFields[i].min, kFields[i].max);
    if (!values) return fail(std::move(values.error()));
    expr.*(kFields[i].target) = std::move(*values);
  }
  // Has to wait until every field is parsed, as it needs both sets filled.
  if (auto fires = refuse_never_firing(expr.days_of_month_, expr.months_); !fires) return fail(std::move(fires.error()));
  return expr;
}

bool CronExpression::matches(uint32_t second, uint32_t minute, uint32_t hour,
                             uint32_t day_of_month, uint32_t month, uint32_t day_of_week) const {
  return contains(seconds_, second) && contains(minutes_, minute) && contains(hours_, hour) &&
         contains(days_of_month_, day_of_month) && contains(months_, month) &&
         contains(days_of_week_, day_of_week);
}

// The earliest allowed time at or after `time_of_day`, which must lie within one day. With hours
// 9,17, minutes 0,30 and second 0, a start of 09:30:01 skips 09:00, finds no second from 1 on in
// 09:30, and gives 17:00:00.
std::optional<chr::seconds> CronExpression::first_time_from(chr::seconds time_of_day) const {
  const auto from_h = static_cast<uint32_t>(time_of_day.count() / 3600);
  const auto from_m = static_cast<uint32_t>(time_of_day.count() / 60 % 60);
  const auto from_s = static_cast<uint32_t>(time_of_day.count() % 60);
  for (uint32_t h : hours_) {
    if (h < from_h) continue;
    for (uint32_t m : minutes_) {
      if (h == from_h && m < from_m) continue;
      // Only the starting minute limits the seconds; a later minute takes the smallest allowed
      // second.
      uint32_t s_floor = (h == from_h && m == from_m) ? from_s : 0;
      auto s = std::lower_bound(seconds_.begin(), seconds_.end(), s_floor);
      if (s != seconds_.end()) return chr::hours(h) + chr::minutes(m) + chr::seconds(*s);
    }
  }
  return std::nullopt;
}

std::optional<chr::sys_seconds> CronExpression::next_after(chr::sys_seconds after) const {
  // Parsing leaves no set empty, but a moved-from expression can have empty ones, which could
  // never match.
  for (const auto* field : {&seconds_, &minutes_, &hours_, &days_of_month_, &months_,
                            &days_of_week_}) {
    if (field->empty()) return std::nullopt;
  }
  // year_month_day covers years -32767 to 32767; keep 400 years of room for the search.
  static const chr::sys_days kFirst = chr::sys_days{chr::year(-32767) / chr::January / 1};
  // The latest start is thus 1 January 32366, and the search from there ends on 1 January 32766,
  // still a valid year.
  static const chr::sys_days kLast = chr::sys_days{chr::year(32767 - 401) / chr::January / 1};
  if (after < kFirst || after >= kLast) return std::nullopt;

  // The added second makes the result strictly later than `after`, even when `after` itself
  // matches.
  const chr::sys_seconds start = after + chr::seconds(1);
  // Floor rounds down before 1970 too, keeping `time_of_day` non-negative: -1 s becomes the day
  // before the epoch at second 86399.
  chr::sys_days day = chr::floor<chr::days>(start);
  chr::seconds time_of_day = start - day;
  // Month, day of month and weekday of every date repeat every 400 years (146,097 days,
  // a whole number of weeks): a match not found by then never comes.
  const chr::sys_days last_day = day + chr::days(146097);
  // The last day is included because the first was searched only from `time_of_day` on; its
  // counterpart 400 years later is searched from midnight and covers the skipped part.
  while (day <= last_day) {
    chr::year_month_day ymd{day};
    if (!contains(months_, static_cast<unsigned>(ymd.month()))) {
      // Goes back to the 1st before adding a month, since a month added to 31 January would name a
      // day February lacks.
      day = chr::sys_days{chr::year_month_day{ymd.year() / ymd.month() / 1} + chr::months(1)};
      // The starting time limits the first day only; each later day is searched from midnight.
      time_of_day = chr::seconds(0);
      continue;
    }
    if (contains(days_of_month_, static_cast<unsigned>(ymd.day())) &&
        contains(days_of_week_, chr::weekday{day}.c_encoding())) {
      // When the day matches but no allowed time is left in it, the search goes on with the next
      // day.
      if (auto t = first_time_from(time_of_day)) return day + *t;
    }
    day += chr::days(1);
    time_of_day = chr::seconds(0);
  }
  return std::nullopt;
}

}  // namespace verided::workflow

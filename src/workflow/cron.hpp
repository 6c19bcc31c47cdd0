// CronExpression: a schedule written as six cron fields, seconds first (second, minute,
// hour, day of month, month, day of week with 0 = Sunday), parsed into the explicit
// sorted set of values each field allows. A parsed expression never changes and may be
// shared between threads freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace verided::workflow {

// The scheduler's error. Cron parsing produces only the invalid-cron variant, whose
// message is one of the parser's reasons; the schedule registry adds the others.
struct SchedulerError {
  struct InvalidCron {
    std::string message;
  };
  // A task-queue error (a store failure arrives as the queue's Backend variant).
  struct Enqueue {
    ErrorSource source;
  };
  struct ScheduleNotFound {
    std::string schedule_id;
  };
  std::variant<InvalidCron, Enqueue, ScheduleNotFound> kind;

  // "invalid cron expression: {message}", "enqueue against task queue failed: {source}",
  // "schedule not found: {id}".
  std::string to_string() const;
};

class CronExpression {
 public:
  // Splits `text` at runs of Unicode white space into exactly six fields and parses each
  // with `cron::parse_field`; the first failure is the error. An expression that can never
  // fire is refused too: its days of month fall in none of its months ("0 0 0 31 2 *").
  static Result<CronExpression, SchedulerError> parse(std::string_view text);

  // True when every component is among the values its field allows. Day of month and
  // day of week must both match.
  bool matches(uint32_t second, uint32_t minute, uint32_t hour, uint32_t day_of_month,
               uint32_t month, uint32_t day_of_week) const;

  // The earliest whole second strictly after `after`, read as UTC, whose components
  // match; nothing when the expression never matches (such as 30 February) or the
  // moment would lie beyond the years the calendar functions cover (about +-32,000).
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_seconds after) const;

  const std::vector<uint32_t>& seconds() const { return seconds_; }
  const std::vector<uint32_t>& minutes() const { return minutes_; }
  const std::vector<uint32_t>& hours() const { return hours_; }
  const std::vector<uint32_t>& days_of_month() const { return days_of_month_; }
  const std::vector<uint32_t>& months() const { return months_; }
  const std::vector<uint32_t>& days_of_week() const { return days_of_week_; }

 private:
  CronExpression() = default;

  std::optional<std::chrono::seconds> first_time_from(std::chrono::seconds time_of_day) const;

  std::vector<uint32_t> seconds_;
  std::vector<uint32_t> minutes_;
  std::vector<uint32_t> hours_;
  std::vector<uint32_t> days_of_month_;
  std::vector<uint32_t> months_;
  std::vector<uint32_t> days_of_week_;
};

namespace cron {

// One field: parts separated by ",", each "*", "*/step", "low-high" or a single value.
// Gives the union of the parts' values, sorted, without duplicates; or the message of
// the first failing part. A reversed range ("30-10", "sat-sun") is refused, as crontab
// refuses it: a window that wraps is written as two ranges ("22-23,0-2"). So no field is
// ever empty.
Result<std::vector<uint32_t>, std::string> parse_field(std::string_view text, uint32_t min,
                                                       uint32_t max);

// One value: a three-letter day name ("sun" to "sat", any letter case, 0 to 6) or an
// unsigned decimal number with an optional "+", which must lie in [min, max].
Result<uint32_t, std::string> parse_value(std::string_view text, uint32_t min, uint32_t max);

}  // namespace cron

}  // namespace verided::workflow

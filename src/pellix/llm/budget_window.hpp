// BudgetWindow: a fail-closed, time-windowed spending gate in microdollars (1 USD =
// 1,000,000). A caller reserves an amount before an LLM call and records the actual cost
// afterwards; a reservation that would pass the per-window cap, or that falls outside the
// optional active span, is refused with BudgetWindowExceeded. Windows are rolling (a fixed
// number of seconds, aligned to the first start) or calendar-aligned (a UTC day, week from
// Monday, or month), and roll over lazily inside the next operation that finds a boundary
// passed. A rollover starts a fresh ledger: reservations still in flight are forgotten, so
// spend across a boundary can pass the cap, and an alert set on the old ledger is dropped.
//
// Time comes from a clock: the system clock, or a BudgetClock moved only by its owner.
// Thread-safe: one lock per window serialises its operations; the clock is read before the
// lock is taken. A threshold alert's callback runs under that lock and must not call back
// into the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "core/time.hpp"
#include "pellix/llm/budget_tracker.hpp"

namespace verided::pellix::llm {

class BudgetClockSource {
 public:
  virtual ~BudgetClockSource() = default;
  virtual core::UtcNanos now() const = 0;
};

std::shared_ptr<const BudgetClockSource> system_budget_clock();

// A clock that stands still until its owner moves it.
class BudgetClock final : public BudgetClockSource {
 public:
  // A second count the clock cannot hold sets it to the epoch itself.
  explicit BudgetClock(std::int64_t epoch_secs) : now_(instant(epoch_secs)) {}
  core::UtcNanos now() const override;
  void advance_secs(std::int64_t secs);
  // Moves the clock forward by the duration (cut down to the largest span of signed 64-bit
  // milliseconds). An advance past the clock's range leaves it unchanged and says so.
  Result<void, std::string> advance(std::uint64_t secs, std::uint32_t nanos = 0);
  void set_epoch_secs(std::int64_t secs);

 private:
  static core::UtcNanos instant(std::int64_t epoch_secs);
  mutable std::mutex mu_;
  core::UtcNanos now_;
};

enum class CalendarUnit : std::uint8_t { Day = 0, Week = 1, Month = 2 };

namespace budget_window {

// Midnight UTC of the day, of the Monday of the week, or of the first day of the month that
// contains `at` (proleptic Gregorian calendar).
core::UtcNanos calendar_start(core::UtcNanos at, CalendarUnit unit);

}  // namespace budget_window

// Whole seconds since the epoch times 1,000,000 plus the nanoseconds of the second / 1,000.
std::int64_t unix_micros(core::UtcNanos at);

// Why a reservation was refused.
struct BudgetWindowExceeded {
  struct OutsideActiveSpan {
    std::int64_t now_micros = 0;
    std::optional<std::int64_t> from_micros;
    std::optional<std::int64_t> until_micros;
  };
  struct OverCap {
    std::uint64_t requested = 0;
    std::uint64_t cap = 0;
    std::uint64_t used = 0;
    std::uint64_t remaining = 0;
  };
  std::variant<OutsideActiveSpan, OverCap> kind;
  std::string to_string() const;
};

struct WindowSnapshot {
  std::uint64_t cap = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  std::uint64_t remaining = 0;
  std::int64_t window_start_unix_micros = 0;
  // "WindowSnapshot(cap=.., reserved=.., committed=.., remaining=..)"
  std::string repr() const;
};

class BudgetWindow {
 public:
  struct Options {
    std::shared_ptr<const BudgetClockSource> clock;  // the system clock when null
    std::optional<std::int64_t> active_from_epoch_secs;
    std::optional<std::int64_t> active_until_epoch_secs;
  };

  // A duration of 0 is taken as 1 second.
  static Result<std::shared_ptr<BudgetWindow>, std::string> rolling(std::uint64_t cap_microdollars,
                                                                    std::uint64_t duration_secs,
                                                                    Options options = {});
  // `unit`: "day"/"daily", "week"/"weekly", "month"/"monthly", in any letter case.
  static Result<std::shared_ptr<BudgetWindow>, std::string> calendar(std::uint64_t cap_microdollars,
                                                                     std::string_view unit, Options options = {});

  Result<void, BudgetWindowExceeded> try_reserve(std::uint64_t amount);
  // Releases a reservation and commits the actual cost in one step; saturates, never fails.
  void record(std::uint64_t reserved_amount, std::uint64_t actual_amount);
  std::uint64_t remaining_microdollars();
  WindowSnapshot snapshot();
  // Sets the alert on the current window's ledger.
  void set_threshold_alert(double ratio, std::function<void()> callback);
  // "BudgetWindow(cap=.., reserved=.., committed=.., remaining=..)"
  std::string repr();

 private:
  struct Rolling {
    std::uint64_t duration_secs;
  };
  using Kind = std::variant<Rolling, CalendarUnit>;

  BudgetWindow(Kind kind, std::uint64_t cap, std::shared_ptr<const BudgetClockSource> clock,
               std::optional<core::UtcNanos> from, std::optional<core::UtcNanos> until);
  static Result<std::shared_ptr<BudgetWindow>, std::string> make(Kind kind, std::uint64_t cap, Options options);
  void roll_if_due(core::UtcNanos now);
  WindowSnapshot snapshot_locked() const;

  Kind kind_;
  std::shared_ptr<const BudgetClockSource> clock_;
  std::mutex mu_;
  std::unique_ptr<BudgetTracker> ledger_;
  core::UtcNanos window_start_;
  std::uint64_t cap_;
  std::optional<core::UtcNanos> active_from_;
  std::optional<core::UtcNanos> active_until_;
};

}  // namespace verided::pellix::llm

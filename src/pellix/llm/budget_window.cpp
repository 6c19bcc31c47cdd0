/*
 * Limits spending per time window, either rolling windows of a fixed length or calendar days,
 * weeks and months in UTC. Reserving, recording and reading the amounts follow one order: read the
 * clock, take the window's lock, roll the window if its time has passed, then work on the ledger.
 * A roll replaces the whole ledger with an empty one of the same cap, so the ledger may be reached
 * only under that lock. Reservations can also be confined to an active span, which is checked
 * apart from the cap. A settable clock stands in for the system one where time has to be
 * controlled.
 */
#include "pellix/llm/budget_window.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"

namespace verided::pellix::llm {

namespace {

using std::chrono::duration_cast;
using Nanos = std::chrono::nanoseconds;
using Seconds = std::chrono::seconds;
constexpr std::int64_t kNanosPerSec = 1'000'000'000;

class SystemBudgetClock final : public BudgetClockSource {
 public:
  core::UtcNanos now() const override {
    return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
  }
};

// Each subtraction stops at 0, so spending past the cap reads as nothing left: cap 100, reserved
// 30 and committed 90 give 70, then 0.
std::uint64_t remaining_of(std::uint64_t allocated, const BudgetTracker::Amounts& a) {
  return core::saturating_sub(core::saturating_sub(allocated, a.reserved), a.committed);
}

std::string optional_micros(const std::optional<std::int64_t>& v) {
  return v ? core::text_forms::some_debug(std::to_string(*v)) : std::string("None");
}

// An epoch-seconds bound as a UTC time, when the nanosecond clock can hold it.
Result<std::optional<core::UtcNanos>, std::string> bound(std::optional<std::int64_t> secs, std::string_view name) {
  // A missing bound is a success that holds no value, which callers must keep apart from the error
  // below.
  if (!secs) return std::optional<core::UtcNanos>{};
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSec;
  // The limit is 9,223,372,036 seconds either way. The test has to come before the conversion
  // below, which multiplies by 1,000,000,000 and would overflow a signed 64-bit count.
  if (*secs > kMaxSecs || *secs < -kMaxSecs) {
    return unexpected(fmt::format("{} {} is out of representable UTC range", name, *secs));
  }
  return std::optional<core::UtcNanos>(core::UtcNanos(Seconds(*secs)));
}

// Matches lower-case words only; the caller lowers the text first.
std::optional<CalendarUnit> parse_unit(std::string_view lower) {
  if (lower == "day" || lower == "daily") return CalendarUnit::Day;
  if (lower == "week" || lower == "weekly") return CalendarUnit::Week;
  if (lower == "month" || lower == "monthly") return CalendarUnit::Month;
  return std::nullopt;
}

std::string numbers(std::string_view name, const WindowSnapshot& s) {
  return fmt::format("{}(cap={}, reserved={}, committed={}, remaining={})", name, s.cap, s.reserved, s.committed,
                     s.remaining);
}

}  // namespace

std::shared_ptr<const BudgetClockSource> system_budget_clock() {
  // A local static is built once even when threads race to the first call, and windows without a
  // clock of their own share it.
  static const auto clock = std::make_shared<const SystemBudgetClock>();
  return clock;
}

core::UtcNanos BudgetClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void BudgetClock::advance_secs(std::int64_t secs) {
  std::lock_guard lock(mu_);
  now_ += Seconds(secs);
}

Result<void, std::string> BudgetClock::advance(std::uint64_t secs, std::uint32_t nanos) {
  // The largest span: i64::MAX milliseconds, i.e. 9,223,372,036,854,775 s and 807,000,000 ns.
  constexpr std::uint64_t kMaxSecs = 9'223'372'036'854'775ull;
  constexpr std::uint32_t kMaxNanosAtMax = 807'000'000u;
  secs += nanos / 1'000'000'000u;
  nanos %= 1'000'000'000u;
  // A span cut down here is still far more than the clock can hold, so it ends in the overflow
  // error below, not in a shortened step.
  if (secs > kMaxSecs || (secs == kMaxSecs && nanos > kMaxNanosAtMax)) {
    secs = kMaxSecs;
    nanos = kMaxNanosAtMax;
  }
  std::lock_guard lock(mu_);
  // The clock counts signed 64-bit nanoseconds: a later instant than it holds is refused.
  const std::int64_t now = core::saturate_to_clock(now_).time_since_epoch().count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kMaxWholeSecs = static_cast<std::uint64_t>(kMax) / 1'000'000'000u;
  if (secs > kMaxWholeSecs) return unexpected(std::string("`DateTime + TimeDelta` overflowed"));
  const std::int64_t span = static_cast<std::int64_t>(secs) * 1'000'000'000 + nanos;
  // Subtracting from the maximum tests the sum without forming it. A refusal returns before now_
  // is assigned, so the clock keeps its time.
  if (now > kMax - span) return unexpected(std::string("`DateTime + TimeDelta` overflowed"));
  now_ = core::UtcNanos(std::chrono::nanoseconds(now + span));
  return {};
}

core::UtcNanos BudgetClock::instant(std::int64_t epoch_secs) {
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSec;
  // A count out of range gives the epoch itself and no error, so set_epoch_secs then puts the
  // clock at 1970-01-01.
  if (epoch_secs > kMaxSecs || epoch_secs < -kMaxSecs) return core::UtcNanos{};
  return core::UtcNanos(Seconds(epoch_secs));
}

void BudgetClock::set_epoch_secs(std::int64_t secs) {
  std::lock_guard lock(mu_);
  now_ = instant(secs);
}

core::UtcNanos budget_window::calendar_start(core::UtcNanos at, CalendarUnit unit) {
  // Floor rounds toward the past, so an instant before 1970 also lands on the start of its own
  // day.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  switch (unit) {
    case CalendarUnit::Day: return day;
    case CalendarUnit::Week: {
      // A Wednesday has iso_encoding 3, so two days are taken off to reach Monday; a Sunday goes
      // back six.
      const std::chrono::weekday wd(day);
      // Days since Monday: Monday is iso_encoding 1 .. Sunday 7.
      return day - std::chrono::days(wd.iso_encoding() - 1);
    }
    case CalendarUnit::Month: {
      // Any day of the month maps to its first, so 17 May gives 1 May at 00:00 UTC.
      const std::chrono::year_month_day ymd(day);
      return std::chrono::sys_days(ymd.year() / ymd.month() / std::chrono::day(1));
    }
  }
  return day;
}

std::int64_t unix_micros(core::UtcNanos at) {
  const auto secs = std::chrono::floor<Seconds>(at);
  const auto nanos = static_cast<std::int64_t>(core::nanos_of_second(at));
  // Digits below a microsecond are dropped: 2 s and 1,500 ns give 2,000,000 + 1 = 2,000,001.
  return secs.time_since_epoch().count() * 1'000'000 + nanos / 1'000;
}

std::string BudgetWindowExceeded::to_string() const {
  if (const auto* span = std::get_if<OutsideActiveSpan>(&kind)) {
    return fmt::format(
        "budget window reservation denied: now ({}us) is outside the active window span (from={}, until={})",
        span->now_micros, optional_micros(span->from_micros), optional_micros(span->until_micros));
  }
  // std::get throws when the variant holds something else, so a new kind of refusal needs its own
  // branch above this line.
  const auto& over = std::get<OverCap>(kind);
  return fmt::format(
      "budget window reservation denied: cannot reserve {} microdollars (window cap={}, used={}, remaining={})",
      over.requested, over.cap, over.used, over.remaining);
}

std::string WindowSnapshot::repr() const { return numbers("WindowSnapshot", *this); }

BudgetWindow::BudgetWindow(Kind kind, std::uint64_t cap, std::shared_ptr<const BudgetClockSource> clock,
                           std::optional<core::UtcNanos> from, std::optional<core::UtcNanos> until)
    : kind_(kind),
      clock_(std::move(clock)),
      ledger_(std::make_unique<BudgetTracker>(cap)),
      cap_(cap),
      active_from_(from),
      active_until_(until) {
  // Read through the member: the parameter `clock` has been moved from by now. The pointer must
  // not be null, which make ensures by falling back to the system clock.
  const core::UtcNanos now = clock_->now();
  const auto* unit = std::get_if<CalendarUnit>(&kind_);
  // A calendar window begins at the boundary already passed, so its first window is usually a
  // partial one. A rolling window begins at the moment of construction.
  window_start_ = unit ? budget_window::calendar_start(now, *unit) : now;
}

Result<std::shared_ptr<BudgetWindow>, std::string> BudgetWindow::make(Kind kind, std::uint64_t cap, Options options) {
  // Both bounds are checked before a window is built, this one first, so when both are out of
  // range the error names active_from_epoch_secs.
  auto from = bound(options.active_from_epoch_secs, "active_from_epoch_secs");
  if (!from) return unexpected(std::move(from.error()));
  auto until = bound(options.active_until_epoch_secs, "active_until_epoch_secs");
  if (!until) return unexpected(std::move(until.error()));
  auto clock = options.clock ? std::move(options.clock) : system_budget_clock();
  return std::shared_ptr<BudgetWindow>(new BudgetWindow(kind, cap, std::move(clock), *from, *until));
}

Result<std::shared_ptr<BudgetWindow>, std::string> BudgetWindow::rolling(std::uint64_t cap_microdollars,
                                                                         std::uint64_t duration_secs,
                                                                         Options options) {
  // A length of 0 becomes 1 second, since roll_if_due takes a remainder by it.
  return make(Rolling{std::max<std::uint64_t>(duration_secs, 1)}, cap_microdollars, std::move(options));
}

Result<std::shared_ptr<BudgetWindow>, std::string> BudgetWindow::calendar(std::uint64_t cap_microdollars,
                                                                          std::string_view unit, Options options) {
  std::string lower(unit);
  // Lowering makes "Weekly" and "WEEK" both work; the error for an unknown unit quotes the lowered
  // text, not the caller's spelling.
  for (char& c : lower) c = core::ascii_lower(c);
  const auto parsed = parse_unit(lower);
  if (!parsed) {
    return unexpected(fmt::format("unknown calendar unit {}; use \"day\", \"week\", or \"month\"",
                                  core::text_forms::string_debug(lower)));
  }
  return make(*parsed, cap_microdollars, std::move(options));
}

// The caller must hold mu_, because this may destroy the ledger that other calls use.
void BudgetWindow::roll_if_due(core::UtcNanos now) {
  std::optional<core::UtcNanos> next;
  if (const auto* unit = std::get_if<CalendarUnit>(&kind_)) {
    // A clock that goes back never rolls.
    const core::UtcNanos start = budget_window::calendar_start(now, *unit);
    if (start > window_start_) next = start;
  } else {
    // The length is unsigned and the elapsed time signed; capping it at the signed maximum keeps a
    // huge length from turning negative and rolling at once.
    const auto d = static_cast<std::int64_t>(
        std::min<std::uint64_t>(std::get<Rolling>(kind_).duration_secs, std::numeric_limits<std::int64_t>::max()));
    const std::int64_t elapsed = duration_cast<Seconds>(now - window_start_).count();  // toward zero
    // A clock that went back gives a negative elapsed time, which also stops here.
    if (elapsed < d) return;
    // Whole windows only, so windows stay aligned to the first start (its fraction of a
    // second kept) and idle periods skip the windows they missed.
    next = window_start_ + Seconds(elapsed - elapsed % d);
  }
  if (!next) return;
  window_start_ = *next;
  // Reserved and committed both restart at 0; open reservations are not carried into the new
  // window.
  ledger_ = std::make_unique<BudgetTracker>(cap_);
}

Result<void, BudgetWindowExceeded> BudgetWindow::try_reserve(std::uint64_t amount) {
  const core::UtcNanos now = clock_->now();
  std::lock_guard lock(mu_);
  roll_if_due(now);
  // The start is inclusive and the end exclusive: with a span of 100 to 200, a call at 100 passes
  // and one at 200 is refused. The roll above comes first, so even a refused call can open a new
  // window.
  if ((active_from_ && now < *active_from_) || (active_until_ && now >= *active_until_)) {
    BudgetWindowExceeded::OutsideActiveSpan span{unix_micros(now), std::nullopt, std::nullopt};
    if (active_from_) span.from_micros = unix_micros(*active_from_);
    if (active_until_) span.until_micros = unix_micros(*active_until_);
    return unexpected(BudgetWindowExceeded{span});
  }
  // load reads the pair in one step, so a refusal below can rest on it without the second read
  // that BudgetTracker::try_reserve needs after its guess.
  BudgetTracker::Amounts current = ledger_->load();
  while (true) {
    std::uint64_t reserved = 0;
    std::uint64_t used = 0;
    const bool overflow = __builtin_add_overflow(current.reserved, amount, &reserved) ||
                          __builtin_add_overflow(reserved, current.committed, &used);
    // Reaching the cap exactly is allowed. With cap 100, reserved 50 and committed 40, a request
    // for 10 passes, while 11 is refused with used 90 and remaining 10.
    if (overflow || used > ledger_->allocated()) {
      return unexpected(BudgetWindowExceeded{BudgetWindowExceeded::OverCap{
          amount, cap_, core::saturating_add(current.committed, current.reserved),
          remaining_of(ledger_->allocated(), current)}});
    }
    if (ledger_->compare_exchange(current, {current.committed, reserved})) {
      ledger_->evaluate_alert(reserved, current.committed);
      return {};
    }
  }
}

// Neither the active span nor the cap is checked, since the money is already spent and has to be
// counted.
void BudgetWindow::record(std::uint64_t reserved_amount, std::uint64_t actual_amount) {
  const core::UtcNanos now = clock_->now();
  std::lock_guard lock(mu_);
  roll_if_due(now);
  BudgetTracker::Amounts current = ledger_->load();
  BudgetTracker::Amounts next;
  do {
    // A reservation may come from a window that has since rolled. On the fresh ledger, record(40,
    // 35) then leaves reserved at 0 and commits 35 to the current window.
    next = {core::saturating_add(current.committed, actual_amount),
            core::saturating_sub(current.reserved, reserved_amount)};
  } while (!ledger_->compare_exchange(current, next));
  ledger_->evaluate_alert(next.reserved, next.committed);
}

std::uint64_t BudgetWindow::remaining_microdollars() {
  const core::UtcNanos now = clock_->now();
  std::lock_guard lock(mu_);
  // Without this roll an idle window would go on reporting the amounts of a period that is over.
  roll_if_due(now);
  return remaining_of(ledger_->allocated(), ledger_->load());
}

// Expects mu_ to be held and the roll already done; it reports the ledger as it stands.
WindowSnapshot BudgetWindow::snapshot_locked() const {
  const auto amounts = ledger_->load();
  return {cap_, amounts.reserved, amounts.committed, remaining_of(cap_, amounts), unix_micros(window_start_)};
}

WindowSnapshot BudgetWindow::snapshot() {
  const core::UtcNanos now = clock_->now();
  std::lock_guard lock(mu_);
  roll_if_due(now);
  return snapshot_locked();
}

void BudgetWindow::set_threshold_alert(double ratio, std::function<void()> callback) {
  std::lock_guard lock(mu_);
  ledger_->set_threshold_alert(ratio, std::move(callback));
}

// Goes through snapshot, so it takes mu_ and can roll the window: don't call it with the lock
// held.
std::string BudgetWindow::repr() { return numbers("BudgetWindow", snapshot()); }

}  // namespace verided::pellix::llm

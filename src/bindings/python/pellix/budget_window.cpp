/*
 * Gives Python a spending cap that resets per time window, with a settable clock to drive it. Both
 * factories gather the clock and active span into one options value, call the native builder and
 * turn a refusal into ValueError. A caller then reserves an amount before the work and records the
 * actual cost after it, and a denied reservation is raised as BudgetWindowExceeded. The functions
 * here keep no state of their own: window and clock calls go through shared native handles, while
 * a snapshot is read from its own copy. The PyClass definitions at the end tie these functions to
 * their Python names, arguments and defaults.
 */
#include "bindings/python/pellix/budget_window.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/llm_exceptions.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace window_ops {
namespace {

// One dollar is 1,000,000 microdollars, so in the example the cap of 5_000_000 is $5, the
// reservation of 250_000 is $0.25 and the recorded cost of 180_000 is $0.18.
constexpr const char kWinWindowDoc[] =
    "FAIL-CLOSED time-windowed budget gate.\n"
    "\n"
    "A per-window cap in microdollars. A reservation is DENIED with ``BudgetWindowExceeded``\n"
    "when now lies outside the configured active span, or when the reservation would exceed\n"
    "the per-window cap. At rollover the consumed amount auto-resets.\n"
    "\n"
    "Example (at most $5 per UTC day)::\n"
    "\n"
    "    window = BudgetWindow.calendar(5_000_000, \"day\")\n"
    "    window.try_reserve(250_000)\n"
    "    window.record(250_000, 180_000)";

// The span described here is half-open: with bounds 100 and 200, second 100 is inside, 199 is the
// last whole second inside and 200 is already denied.
constexpr const char kWinRollingDoc[] =
    "Creates a ROLLING-window budget gate.\n"
    "\n"
    "The window starts at construction and rolls over every ``duration_secs`` from the start\n"
    "of the current window. Zero is clamped to 1s. ``clock`` is a BudgetClock for\n"
    "deterministic tests (the system UTC clock when None).\n"
    "\n"
    "``active_from_epoch_secs``: Reservations before this instant are DENIED (fail-closed).\n"
    "``active_until_epoch_secs``: Reservations at/after this instant are DENIED (half-open span).\n"
    "\n"
    "Raises ValueError when a span bound is out of representable UTC range.";

constexpr const char kWinCalendarDoc[] =
    "Creates a CALENDAR-aligned budget gate.\n"
    "\n"
    "``unit`` is one of \"day\", \"week\", \"month\" (case-insensitive). A day resets at UTC\n"
    "midnight, a week at UTC Monday midnight and a month at UTC midnight of the first of the\n"
    "month. ``clock`` and the active span are as for ``rolling``.\n"
    "\n"
    "Raises ValueError for an unknown unit or a span bound out of representable UTC range.";

constexpr const char kWinTryReserveDoc[] =
    "Attempts a windowed reservation, FAIL-CLOSED.\n"
    "\n"
    "Raises BudgetWindowExceeded when now is outside the active span or the reservation would\n"
    "exceed the per-window cap. After success the caller must later call ``record`` with the\n"
    "reserved amount.";

constexpr const char kWinClockDoc[] =
    "A manually-advanced UTC clock for deterministic budget-window rollover.\n"
    "\n"
    "Production code does not need it: a window without a clock reads the system UTC clock.";

constexpr const char kWinSnapshotDoc[] =
    "A point-in-time view of a budget window's current-window state.\n"
    "\n"
    "Attributes: cap, reserved, committed, remaining, window_start_unix_micros.";

using WindowResult = std::expected<PyBudgetWindow, ErrorValue>;

// The two bounds are passed on unchecked. One that the native builder refuses comes back as text
// and reaches Python through `wrap`.
llm::BudgetWindow::Options window_options(std::optional<PyBudgetClock> clock, std::optional<std::int64_t> from,
                                          std::optional<std::int64_t> until) {
  llm::BudgetWindow::Options options;
  // Copies the handle and not the clock, so a later `advance_secs` in Python moves the time this
  // window sees. Without a clock the field keeps its default.
  if (clock) options.clock = clock->clock;
  options.active_from_epoch_secs = from;
  options.active_until_epoch_secs = until;
  return options;
}

// Shared by both factories, so a refused build raises the same exception type from each, with the
// native text as its message.
WindowResult wrap(Result<std::shared_ptr<llm::BudgetWindow>, std::string> built) {
  if (!built) return std::unexpected(value_error(std::move(built.error())));
  return PyBudgetWindow{std::move(*built)};
}

WindowResult rolling(CountArg<std::uint64_t> cap, CountArg<std::uint64_t> duration_secs, std::optional<PyBudgetClock> clock,
                     std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
  // `duration_secs` goes through as given. Zero is not rejected here, since the documented clamp
  // to one second belongs to the native builder.
  return wrap(llm::BudgetWindow::rolling(cap, duration_secs, window_options(std::move(clock), from, until)));
}

WindowResult calendar(CountArg<std::uint64_t> cap, std::string unit, std::optional<PyBudgetClock> clock,
                      std::optional<std::int64_t> from, std::optional<std::int64_t> until) {
  // The unit string is not parsed here. An unknown one comes back as the builder's error text and
  // becomes ValueError in `wrap`.
  return wrap(llm::BudgetWindow::calendar(cap, unit, window_options(std::move(clock), from, until)));
}

// Read from a fresh native snapshot on each access, so no second copy of the cap is kept on the
// Python side.
std::uint64_t cap(const PyBudgetWindow& self) { return self.window->snapshot().cap; }

std::expected<void, ErrorValue> try_reserve(const PyBudgetWindow& self, CountArg<std::uint64_t> microdollars) {
  auto reserved = self.window->try_reserve(microdollars);
  // A denial becomes a Python exception and not a false return value, so a caller that ignores the
  // result cannot carry on by mistake. The message is the native error's own text.
  if (!reserved) return std::unexpected(custom_error(kBudgetWindowExceeded, reserved.error().to_string()));
  return {};
}

// Both amounts have the same type, so swapping them would still compile. The order is reserved
// first, then actual, and must match the argument names in the class definition.
void record(const PyBudgetWindow& self, CountArg<std::uint64_t> reserved, CountArg<std::uint64_t> actual) {
  self.window->record(reserved, actual);
}
// Each call asks the native window anew, so two calls in a row may fall on either side of a
// rollover. Figures that are to be compared are better read from one snapshot.
std::uint64_t remaining(const PyBudgetWindow& self) { return self.window->remaining_microdollars(); }
PyWindowSnapshot snapshot(const PyBudgetWindow& self) { return {self.window->snapshot()}; }
std::string window_repr(const PyBudgetWindow& self) { return self.window->repr(); }

// The handle made here is the one later copied into the options of each window built with this
// clock.
PyBudgetClock make_clock(std::int64_t epoch_secs) { return {std::make_shared<llm::BudgetClock>(epoch_secs)}; }

// The count is unsigned, so this call cannot ask for a step back. `set_epoch_secs` takes a signed
// value and can place the clock at an earlier time, even before 1970.
std::expected<void, ErrorValue> advance_secs(const PyBudgetClock& self, CountArg<std::uint64_t> seconds) {
  auto moved = self.clock->advance(seconds);
  // The error type holds the address of `PyExc_OverflowError`, which is itself a pointer variable
  // of the Python C API, hence the `&`.
  if (!moved) return std::unexpected(ErrorValue{ErrorType{&PyExc_OverflowError}, std::move(moved.error()), {}, {}});
  return {};
}
void set_epoch_secs(const PyBudgetClock& self, std::int64_t epoch_secs) { self.clock->set_epoch_secs(epoch_secs); }
std::int64_t now_epoch_secs(const PyBudgetClock& self) {
  // Floor rounds towards the past on both sides of the epoch: 1.5 s gives 1 and -0.5 s gives -1,
  // where a plain duration cast would give 0 for the latter.
  return std::chrono::floor<std::chrono::seconds>(self.clock->now()).time_since_epoch().count();
}
std::string clock_repr(const PyBudgetClock& self) {
  return fmt::format("BudgetClock(now_epoch_secs={})", now_epoch_secs(self));
}

// The snapshot getters read the stored copy, so their values stay the same after later
// reservations or a rollover. A new `snapshot()` call is needed to see those.
std::uint64_t snap_cap(const PyWindowSnapshot& s) { return s.snapshot.cap; }
std::uint64_t snap_reserved(const PyWindowSnapshot& s) { return s.snapshot.reserved; }
std::uint64_t snap_committed(const PyWindowSnapshot& s) { return s.snapshot.committed; }
std::uint64_t snap_remaining(const PyWindowSnapshot& s) { return s.snapshot.remaining; }
// In microseconds, while the clock and the span bounds count whole seconds: divide by 1,000,000
// before comparing them.
std::int64_t snap_start(const PyWindowSnapshot& s) { return s.snapshot.window_start_unix_micros; }
std::string snapshot_repr(const PyWindowSnapshot& s) { return s.snapshot.repr(); }

}  // namespace
}  // namespace window_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyBudgetWindow> PyClass<pellix::PyBudgetWindow>::define() {
  using namespace pellix;
  using namespace pellix::window_ops;
  // The names in braces pair with the C++ parameters by position, so both lists must change
  // together. An argument left out defaults to None and arrives as an empty optional. No
  // constructor is registered here: the two static methods build the windows.
  return ClassDef<PyBudgetWindow>("BudgetWindow", kWinWindowDoc)
      .static_method<&window_ops::rolling>("rolling", kWinRollingDoc,
                               {"cap_microdollars", "duration_secs", arg("clock", none),
                                arg("active_from_epoch_secs", none), arg("active_until_epoch_secs", none)})
      .static_method<&window_ops::calendar>("calendar", kWinCalendarDoc,
                                {"cap_microdollars", "unit", arg("clock", none), arg("active_from_epoch_secs", none),
                                 arg("active_until_epoch_secs", none)})
      .getter<&window_ops::cap>("cap_microdollars", "Per-window cap in microdollars.")
      .method<&window_ops::try_reserve>("try_reserve", kWinTryReserveDoc, {"microdollars"})
      .method<&window_ops::record>("record", "Records actual cost after an invocation completes.",
                       {"reserved_microdollars", "actual_microdollars"})
      .method<&window_ops::remaining>("remaining_microdollars",
                          "Remaining cap in the current window (microdollars).\n"
                          "\n"
                          "Rolls the window over first when a boundary has passed.")
      .method<&window_ops::snapshot>("snapshot", "Point-in-time snapshot of the current window's state.")
      .repr<&window_ops::window_repr>();
}

ClassDef<pellix::PyBudgetClock> PyClass<pellix::PyBudgetClock>::define() {
  using namespace pellix;
  using namespace pellix::window_ops;
  // With no argument the clock starts at second 0, which is 1970-01-01 00:00 UTC.
  return ClassDef<PyBudgetClock>("BudgetClock", kWinClockDoc)
      .constructor<&window_ops::make_clock>({arg("epoch_secs", 0)})
      .method<&window_ops::advance_secs>("advance_secs", "Advances the clock by ``seconds`` whole seconds.", {"seconds"})
      .method<&window_ops::set_epoch_secs>("set_epoch_secs", "Sets the clock to ``epoch_secs`` seconds past the Unix epoch (UTC).",
                               {"epoch_secs"})
      .method<&window_ops::now_epoch_secs>("now_epoch_secs", "Current clock value as seconds past the Unix epoch (UTC).")
      .repr<&window_ops::clock_repr>();
}

ClassDef<pellix::PyWindowSnapshot> PyClass<pellix::PyWindowSnapshot>::define() {
  using namespace pellix;
  using namespace pellix::window_ops;
  // Getters without setters, so Python code can read a snapshot's figures but not assign to them.
  return ClassDef<PyWindowSnapshot>("WindowSnapshot", kWinSnapshotDoc)
      .getter<&window_ops::snap_cap>("cap", "Per-window cap in microdollars.")
      .getter<&window_ops::snap_reserved>("reserved", "Reserved (in-flight) microdollars in the current window.")
      .getter<&window_ops::snap_committed>("committed", "Committed (spent) microdollars in the current window.")
      .getter<&window_ops::snap_remaining>("remaining", "Remaining cap in the current window.")
      .getter<&window_ops::snap_start>("window_start_unix_micros", "Start of the current window (Unix microseconds, UTC).")
      .repr<&window_ops::snapshot_repr>();
}

}  // namespace verided::py

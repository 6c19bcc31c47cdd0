/*
 * Exposes the llm layer's budget tracker and its snapshots to Python. A tracker object holds a
 * shared pointer to the native tracker, and the functions here forward to it, turning failures
 * into Python exceptions or a plain false. A caller reserves an estimate first and records the
 * actual cost afterwards, passing the same estimate again. Snapshots are separate values that can
 * be read, built by hand and turned into a new tracker. A threshold callback runs from inside the
 * operation that crosses the threshold, so its own failures are logged and kept away from that
 * operation.
 */
#include "bindings/python/pellix/budget.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;
namespace diag = ::verided::observability;

namespace budget_ops {
namespace {

// The log target under which warn_callback reports failures of the threshold callback.
constexpr std::string_view kTarget = "_verided::pellix";

constexpr const char kTrackerDoc[] =
    "Pre-allocated budget envelope tracked in microdollars.\n"
    "\n"
    "Reservations and records update the totals without locks, by compare-and-swap on one\n"
    "128-bit word. All values are in microdollars (1 USD = 1,000,000 microdollars).\n"
    "\n"
    "Protocol:\n"
    "    1. ``reserve(estimate)`` before an LLM invocation.\n"
    "    2. ``record(estimate, actual)`` after it.\n"
    "    3. Excess reservation is returned; overage is committed.";

constexpr const char kSnapshotDoc[] =
    "A serializable snapshot of a BudgetTracker's state.\n"
    "\n"
    "Example::\n"
    "\n"
    "    snap = tracker.snapshot()\n"
    "    restored = BudgetTracker.from_snapshot(BudgetSnapshot(snap.allocated, snap.reserved, snap.committed))";

constexpr const char kReserveDoc[] =
    "Atomically reserve budget.\n"
    "\n"
    "Keep the reserved amount for the later ``record`` call. Raises RuntimeError when the\n"
    "reservation would exceed the budget.";
constexpr const char kTryReserveDoc[] =
    "Attempts to reserve budget. Returns True if successful, False if over-budget.";
constexpr const char kRecordDoc[] =
    "Record actual cost after invocation completes.\n"
    "\n"
    "An actual cost below the reservation returns the excess; one above it is committed\n"
    "over budget.";
constexpr const char kSnapshotMethodDoc[] = "Serialize current state for persistence.";
constexpr const char kFromSnapshotDoc[] =
    "Restore from a persisted snapshot.\n"
    "\n"
    "Warning: Pending reservations are lost on restore.";
constexpr const char kThresholdDoc[] =
    "Register a one-shot rising-edge threshold callback.\n"
    "\n"
    "The callback is called once, with a BudgetSnapshot, by the first successful\n"
    "reservation or record that brings (reserved + committed) / allocated to at least\n"
    "``threshold_pct``, which must be finite and in (0.0, 1.0]. Raises ValueError for a\n"
    "threshold outside that range and RuntimeError when a callback is already registered.\n"
    "The callback runs while holding the interpreter lock and must not make blocking calls\n"
    "back into the tracker. A raising callback is logged at WARN level and suppressed.";

PyBudgetTracker make_tracker(CountArg<std::uint64_t> allocated_microdollars) {
  return PyBudgetTracker{std::make_shared<llm::BudgetTracker>(allocated_microdollars)};
}

// Makes the same native call as try_reserve below and differs only in how refusal is reported:
// here it becomes a RuntimeError with the tracker's own message, there a false with the message
// dropped.
std::expected<void, ErrorValue> reserve(const PyBudgetTracker& self, CountArg<std::uint64_t> microdollars) {
  auto reserved = self.tracker->try_reserve(microdollars);
  if (!reserved) return std::unexpected(runtime_error(reserved.error().to_string()));
  return {};
}

bool try_reserve(const PyBudgetTracker& self, CountArg<std::uint64_t> microdollars) {
  return self.tracker->try_reserve(microdollars).has_value();
}

// Returns nothing and raises nothing itself, even when the actual cost is above the estimate. The
// estimate comes first: after reserving 400, recording 400 and 250 commits 250 and returns the
// other 150, as kRecordDoc describes.
void record(const PyBudgetTracker& self, CountArg<std::uint64_t> reserved_microdollars, CountArg<std::uint64_t> actual_microdollars) {
  self.tracker->settle(reserved_microdollars, actual_microdollars);
}

std::uint64_t remaining(const PyBudgetTracker& self) { return self.tracker->remaining(); }
std::uint64_t allocated(const PyBudgetTracker& self) { return self.tracker->allocated(); }
// This getter and the next each load the totals anew, so another thread's update can fall between
// reading one and reading the other.
std::uint64_t reserved(const PyBudgetTracker& self) { return self.tracker->load().reserved; }
std::uint64_t committed(const PyBudgetTracker& self) { return self.tracker->load().committed; }
PyBudgetSnapshot snapshot(const PyBudgetTracker& self) { return PyBudgetSnapshot{self.tracker->snapshot()}; }

PyBudgetTracker from_snapshot(const PyBudgetSnapshot& snap) {
  // The new tracker shares nothing with the one the snapshot came from: later changes to either do
  // not reach the other, and a threshold callback has to be registered again.
  auto tracker = std::make_shared<llm::BudgetTracker>(snap.snapshot.allocated);
  llm::BudgetTracker::Amounts empty{};
  // Nothing else holds the new tracker yet, so no other thread can change its totals between its
  // construction and this swap.
  tracker->compare_exchange(empty, {snap.snapshot.committed, snap.snapshot.reserved});
  return PyBudgetTracker{std::move(tracker)};
}

void warn_callback(std::string_view message, std::string error) {
  diag::emit(diag::Level::Warn, kTarget, message, {{"error", std::move(error)}});
}

// Calls the Python callback with the snapshot of the change that crossed the threshold;
// whatever goes wrong is logged, never raised into the operation that fired it.
void fire_callback(PyObject* callback, const llm::BudgetSnapshot& snap) {
  // This test comes before taking the interpreter lock because, while Python shuts down, a thread
  // asking for the lock may hang or be ended.
  if (interpreter_exiting()) return;
  // The operation that crossed the threshold may run on a thread without the lock. Being declared
  // first, this is destroyed last, so the references below are dropped while the lock is still
  // held.
  GilAcquire gil;
  PyRef argument = PyRef::steal(ToPython<PyBudgetSnapshot>::convert(PyBudgetSnapshot{snap}));
  if (!argument) {
    // The pending Python exception is taken for the log here, so it is not left set for whatever
    // Python code runs next on this thread.
    warn_callback("budget.threshold_callback.snapshot_alloc_failed", take_pending_exception_str());
    return;
  }
  // The null pointer ends the argument list. The callback's return value is owned by `result` only
  // so that its reference is dropped; the value itself is ignored.
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callback, argument.get(), nullptr));
  if (!result) warn_callback("budget.threshold_callback.python_raised", take_pending_exception_str());
}

std::expected<void, ErrorValue> set_threshold_callback(const PyBudgetTracker& self, double threshold_pct,
                                                       PyRef callback) {
  // The finite test is what stops NaN, which compares false against both bounds and would
  // otherwise pass. The threshold is a fraction: 0.8 means 80 percent, 1 is accepted, and 0 and 80
  // are refused.
  if (!std::isfinite(threshold_pct) || threshold_pct <= 0 || threshold_pct > 1)
    return std::unexpected(value_error(fmt::format("invalid threshold_pct {}: must be finite and in (0.0, 1.0]",
                                                   core::text_forms::float_display(threshold_pct))));
  // The callable lives as long as the tracker; its last reference may go on any thread.
  std::shared_ptr<PyObject> held(callback.release(), [](PyObject* o) { defer_decref(o); });
  // The lambda holds its own copy of `held`, which keeps the callable alive after this function
  // returns. If registration is refused, the copies go away and the deleter gives back the
  // reference taken from `callback`.
  const bool set = self.tracker->set_threshold_alert(
      threshold_pct, [held](const llm::BudgetSnapshot& snap) { fire_callback(held.get(), snap); });
  // The threshold was checked above, so a false here is reported as the one remaining case, a
  // callback already in place. The earlier one stays registered.
  if (!set) return std::unexpected(runtime_error("threshold callback already registered on this BudgetTracker"));
  return {};
}

// Made of four separate reads, so while other threads reserve or record, the printed figures can
// belong to slightly different moments.
std::string tracker_repr(const PyBudgetTracker& self) {
  return fmt::format("BudgetTracker(allocated={}, reserved={}, committed={}, remaining={})", allocated(self),
                     reserved(self), committed(self), remaining(self));
}

// Takes the numbers as given, without comparing them. Committed may rightly exceed allocated,
// since an overage is committed over budget. The fields are filled by position, in the order
// allocated, reserved, committed.
PyBudgetSnapshot make_snapshot(std::uint64_t allocated, std::uint64_t reserved, std::uint64_t committed) {
  return PyBudgetSnapshot{{allocated, reserved, committed}};
}
std::uint64_t snap_allocated(const PyBudgetSnapshot& s) { return s.snapshot.allocated; }
std::uint64_t snap_reserved(const PyBudgetSnapshot& s) { return s.snapshot.reserved; }
std::uint64_t snap_committed(const PyBudgetSnapshot& s) { return s.snapshot.committed; }
std::string snapshot_repr(const PyBudgetSnapshot& s) {
  return fmt::format("BudgetSnapshot(allocated={}, reserved={}, committed={})", s.snapshot.allocated,
                     s.snapshot.reserved, s.snapshot.committed);
}

}  // namespace
}  // namespace budget_ops

}  // namespace verided::py::pellix

namespace verided::py {

// `remaining_microdollars` is a method and needs parentheses in Python, while the allocated,
// reserved and committed figures are attributes; changing one kind into the other would break
// callers.
ClassDef<pellix::PyBudgetTracker> PyClass<pellix::PyBudgetTracker>::define() {
  using namespace pellix;
  using namespace pellix::budget_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyBudgetTracker>("BudgetTracker", kTrackerDoc)
      .constructor<&make_tracker>({"allocated_microdollars"})
      .method<&reserve>("reserve", kReserveDoc, {"microdollars"})
      .method<&try_reserve>("try_reserve", kTryReserveDoc, {"microdollars"})
      .method<&record>("record", kRecordDoc, {"reserved_microdollars", "actual_microdollars"})
      .method<&remaining>("remaining_microdollars", "Remaining budget in microdollars.")
      .getter<&allocated>("allocated_microdollars", "Total allocated budget in microdollars.")
      .getter<&reserved>("reserved_microdollars", "Currently reserved (in-flight) microdollars.")
      .getter<&committed>("committed_microdollars", "Committed (spent) microdollars.")
      .method<&snapshot>("snapshot", kSnapshotMethodDoc)
      .static_method<&from_snapshot>("from_snapshot", kFromSnapshotDoc, {"snapshot"})
      .method<&set_threshold_callback>("set_threshold_callback", kThresholdDoc, {"threshold_pct", "callback"})
      .repr<&tracker_repr>()
      .subclassable();
}

// The constructor's argument order is part of the interface: the example in kSnapshotDoc passes
// the three figures by position, and being of one type they could be swapped without any error.
ClassDef<pellix::PyBudgetSnapshot> PyClass<pellix::PyBudgetSnapshot>::define() {
  using namespace pellix;
  using namespace pellix::budget_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyBudgetSnapshot>("BudgetSnapshot", kSnapshotDoc)
      .constructor<&make_snapshot>({"allocated", "reserved", "committed"})
      .getter<&snap_allocated>("allocated", "Total budget allocated in microdollars.")
      .getter<&snap_reserved>("reserved", "Currently reserved (in-flight) microdollars.")
      .getter<&snap_committed>("committed", "Committed (spent) microdollars.")
      .repr<&snapshot_repr>()
      .subclassable();
}

}  // namespace verided::py

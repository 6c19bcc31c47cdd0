/*
 * Exposes budget tracking, warning evaluation and child allocation to Python. The tracker is a
 * shared handle: bookings parse the agent id, pass the dollar amount to the engine and turn its
 * refusals into ValueError, while snapshots and events come back as separate values. The evaluator
 * and the allocator keep no state and offer static functions over numbers and lists. Amounts enter
 * in dollars and the tracker's totals leave as integer microdollars, 1,000,000 to the dollar. The
 * define() bodies at the end hold the Python names and the defaults.
 */
#include "bindings/python/orchestration/budget.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/limit_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/case_mapping.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
namespace tf = core::text_forms;

namespace budget_ops {
namespace {

constexpr const char kTrackerDoc[] = "Thread-safe budget tracker for orchestration governance.";
// Two kinds of bad news are kept apart here, and record_consumption must keep them so: callers
// test the bool for overspending and catch ValueError for a malformed amount.
constexpr const char kConsumptionDoc[] =
    "Record a consumption event. Returns True if within budget.\n"
    "\n"
    "Raises ``ValueError`` if ``amount_usd`` is not a bookable amount\n"
    "(NaN, infinite, negative, or past the microdollar domain). That is\n"
    "distinct from returning ``False``, which means the spend was well-formed\n"
    "but would exceed the allocation.";
constexpr const char kSnapshotDoc[] = "Point-in-time view of the entire budget.";
constexpr const char kDimensionDoc[] = "Point-in-time view of a single budget dimension.";
constexpr const char kEventDoc[] = "A single budget event in the append-only log.";
// These names repeat the literals compared in make_event_type and must be changed together with
// them.
constexpr const char kEventTypeDoc[] =
    "Type of budget event.\n"
    "\n"
    "Variants: \"allocation\", \"consumption\", \"reclamation\", \"warning_triggered\".";
// The defaults quoted in this text are also written in the class definition and its signature
// text, so a change has to reach all three.
constexpr const char kWarningConfigDoc[] =
    "Budget warning thresholds (defaults: flag 0.80, hold 0.95).\n"
    "\n"
    "Raises ValueError when a threshold is outside [0.0, 1.0]; NaN and the infinities lie\n"
    "outside that range, since no ordering comparison can observe them and a config holding\n"
    "one could not grade budget usage at all.";
constexpr const char kZoneDoc[] = "Budget warning zone: Flagged, Held, Exhausted.";
constexpr const char kWarningDoc[] = "A structured budget warning.";
constexpr const char kEvaluatorDoc[] = "Evaluate budget and return warnings.";
// The keys listed here are the ones evaluate() adds to its dict; node_id is accepted as an
// argument but is not one of them.
constexpr const char kEvaluateDoc[] =
    "Evaluate a single budget dimension.\n"
    "\n"
    "Returns a dict with the keys zone, dimension, message, usage_pct and threshold, or None\n"
    "below the flag threshold. Raises ValueError when either threshold is outside\n"
    "[0.0, 1.0] (NaN and the infinities included), since such a threshold cannot be compared.";
constexpr const char kPolicyDoc[] = "Budget allocation policy configuration.";
constexpr const char kChildDoc[] = "A child's budget allocation.";
constexpr const char kAllocatorDoc[] = "Envelope allocator functions (equal, weighted).";

// ---- OrchGovernanceBudgetTracker

// Budgets and bookings are amounts: a bool is refused rather than taken for one dollar.
std::expected<PyOrchGovernanceBudgetTracker, ErrorValue> make_tracker(AmountArg budget_usd) {
  // The budget is checked before any tracker exists, so a refused value leaves nothing half made.
  // The parameter name is passed along for use in the error.
  auto budget = finite_limit_arg("budget_usd", budget_usd);
  if (!budget) return std::unexpected(std::move(budget.error()));
  // The engine counts in microdollars, so the checked dollars are converted once, here: a budget
  // of 2.5 dollars is 2,500,000 microdollars.
  return PyOrchGovernanceBudgetTracker{
      std::make_shared<agents::GovernanceBudgetTracker>(agents::budget_microdollars(*budget))};
}

// Shared by the three booking functions, so a refused amount raises the same kind of error
// whichever way it was booked.
ErrorValue booking_refusal(const agents::BudgetBookingError& error) { return value_error(error.message()); }

// The order is agent id first, then amount: a bad id returns before the tracker is called. The
// amount itself is judged by the tracker, whose error comes back as ValueError. Without an
// agent_id the booking carries no agent.
std::expected<void, ErrorValue> record_allocation(const PyOrchGovernanceBudgetTracker& self, std::string dimension,
                                                  AmountArg amount_usd, std::optional<std::string> agent_id) {
  auto agent = optional_uuid_arg(agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto booked = self.tracker->record_allocation(dimension, amount_usd, *agent);
  if (!booked) return std::unexpected(booking_refusal(booked.error()));
  return {};
}

// Has three outcomes: ValueError for a bad id or an amount that cannot be booked, True when the
// tracker reports the spend within budget, and False when it reports that it is not.
std::expected<bool, ErrorValue> record_consumption(const PyOrchGovernanceBudgetTracker& self, std::string dimension,
                                                   AmountArg amount_usd, std::optional<std::string> agent_id) {
  auto agent = optional_uuid_arg(agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto booked = self.tracker->record_consumption(dimension, amount_usd, *agent);
  if (!booked) return std::unexpected(booking_refusal(booked.error()));
  // Overspending is not an error at this level; the tracker's verdict is passed on, and a caller
  // who ignores the returned bool will not notice it.
  return booked->within_budget;
}

// Follows the same steps as record_allocation and likewise returns nothing on success, so a caller
// who wants the effect on the totals has to query the tracker afterwards.
std::expected<void, ErrorValue> record_reclamation(const PyOrchGovernanceBudgetTracker& self, std::string dimension,
                                                   AmountArg amount_usd, std::optional<std::string> agent_id) {
  auto agent = optional_uuid_arg(agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto booked = self.tracker->record_reclamation(dimension, amount_usd, *agent);
  if (!booked) return std::unexpected(booking_refusal(booked.error()));
  return {};
}

// The result is a value of its own: later bookings do not change a snapshot already taken, and a
// fresh view needs a new call.
PyOrchBudgetSnapshot snapshot(const PyOrchGovernanceBudgetTracker& self) { return {self.tracker->snapshot()}; }
bool is_exhausted(const PyOrchGovernanceBudgetTracker& self) { return self.tracker->is_exhausted(); }
// An integer in microdollars, so a total of 1500000 means 1.50 dollars. Bookings take dollars, and
// feeding this number back into one would be off by a factor of a million.
std::uint64_t total_consumed(const PyOrchGovernanceBudgetTracker& self) { return self.tracker->total_consumed(); }
std::uint64_t total_allocated(const PyOrchGovernanceBudgetTracker& self) { return self.tracker->total_allocated(); }
double remaining_pct(const PyOrchGovernanceBudgetTracker& self) { return self.tracker->remaining_pct(); }

// Works on the vector the tracker returned, so events can be moved into their wrappers. The log's
// order is kept, and events booked later do not appear in the list.
std::vector<PyOrchBudgetEvent> events(const PyOrchGovernanceBudgetTracker& self) {
  std::vector<agents::BudgetEvent> logged = self.tracker->events();
  std::vector<PyOrchBudgetEvent> out;
  out.reserve(logged.size());
  for (auto& e : logged) out.push_back({std::move(e)});
  return out;
}

// remaining_pct is printed unscaled with a percent sign, so 62.5 shows as "62.5%". This differs
// from a warning's usage, which is a fraction and is multiplied by 100 for printing.
std::string tracker_repr(const PyOrchGovernanceBudgetTracker& self) {
  return fmt::format("OrchGovernanceBudgetTracker(remaining={:.1f}%)", self.tracker->remaining_pct());
}

// ---- OrchBudgetSnapshot and OrchDimensionSnapshot

std::vector<PyOrchDimensionSnapshot> snapshot_dimensions(const PyOrchBudgetSnapshot& s) {
  std::vector<PyOrchDimensionSnapshot> out;
  out.reserve(s.snapshot.dimensions.size());
  // Copies each dimension instead of moving it, because the snapshot is const and must give the
  // same list the next time the getter is read.
  for (const auto& d : s.snapshot.dimensions) out.push_back({d});
  return out;
}
std::uint64_t snapshot_cost(const PyOrchBudgetSnapshot& s) { return s.snapshot.total_cost_microdollars; }
bool snapshot_exhausted(const PyOrchBudgetSnapshot& s) { return s.snapshot.is_exhausted; }
std::string snapshot_timestamp(const PyOrchBudgetSnapshot& s) { return time_text(s.snapshot.timestamp); }
// The flag is printed by bool_text in lower case, so a snapshot at 1.50 dollars reads
// "OrchBudgetSnapshot(cost_microdollars=1500000, exhausted=false)".
std::string snapshot_repr(const PyOrchBudgetSnapshot& s) {
  return fmt::format("OrchBudgetSnapshot(cost_microdollars={}, exhausted={})", s.snapshot.total_cost_microdollars,
                     bool_text(s.snapshot.is_exhausted));
}

std::string dimension_name(const PyOrchDimensionSnapshot& d) { return d.dimension.name; }
double dimension_allocated(const PyOrchDimensionSnapshot& d) { return d.dimension.allocated; }
double dimension_consumed(const PyOrchDimensionSnapshot& d) { return d.dimension.consumed; }
double dimension_remaining(const PyOrchDimensionSnapshot& d) { return d.dimension.remaining_pct; }
// The zone of a dimension is plain text from the engine, passed on as it stands. It is not an
// OrchBudgetWarningZone, and neither of the name tables below is applied to it.
std::string dimension_zone(const PyOrchDimensionSnapshot& d) { return d.dimension.zone; }
std::string dimension_repr(const PyOrchDimensionSnapshot& d) {
  return fmt::format("OrchDimensionSnapshot(name='{}', remaining={:.1f}%)", d.dimension.name,
                     d.dimension.remaining_pct);
}

// ---- OrchBudgetEvent

std::string event_timestamp(const PyOrchBudgetEvent& e) { return time_text(e.event.timestamp); }
// None for an event booked without an agent, which is what leaving out agent_id in a booking
// gives.
std::optional<std::string> event_agent(const PyOrchBudgetEvent& e) { return uuid_text(e.event.agent_id); }
std::string event_dimension(const PyOrchBudgetEvent& e) { return e.event.dimension; }
// In microdollars, although the booking that caused the event was given in dollars: a booking of
// 0.25 dollars corresponds to 250000.
std::uint64_t event_amount(const PyOrchBudgetEvent& e) { return e.event.amount_microdollars; }
std::string event_repr(const PyOrchBudgetEvent& e) {
  return fmt::format("OrchBudgetEvent(dimension='{}', amount={})", e.event.dimension, e.event.amount_microdollars);
}

// ---- OrchBudgetEventType

std::expected<PyOrchBudgetEventType, ErrorValue> make_event_type(std::string variant, std::optional<std::string> zone) {
  using Kind = agents::BudgetEventType::Kind;
  // Names are compared exactly, unlike the zone names in make_zone, which are lower-cased first.
  // The zone part stays empty for this and the next two kinds, and a zone argument passed with
  // them is not used.
  if (variant == "allocation") return PyOrchBudgetEventType{{Kind::Allocation, {}}};
  if (variant == "consumption") return PyOrchBudgetEventType{{Kind::Consumption, {}}};
  if (variant == "reclamation") return PyOrchBudgetEventType{{Kind::Reclamation, {}}};
  // Only this kind carries a zone. The text is stored as given, without a check against the known
  // zone names, and a missing one becomes "unknown".
  if (variant == "warning_triggered")
    return PyOrchBudgetEventType{{Kind::WarningTriggered, zone.value_or("unknown")}};
  return std::unexpected(value_error(fmt::format("unknown budget event type: '{}'", variant)));
}

std::string event_type_variant(const PyOrchBudgetEventType& t) { return std::string(t.type.name()); }
std::string event_type_repr(const PyOrchBudgetEventType& t) {
  return fmt::format("OrchBudgetEventType('{}')", t.type.name());
}

// ---- OrchBudgetWarningConfig and the evaluator

std::expected<agents::BudgetWarningConfig, ErrorValue> checked_thresholds(double flag, double hold) {
  // Both comparisons are false for NaN, so it fails this test. Turning the test round to "below 0
  // or above 1 is bad" would let NaN through. The limits 0.0 and 1.0 themselves are allowed.
  auto usable = [](double t) { return t >= 0.0 && t <= 1.0; };
  // The flag threshold is tested first, so when both are out of range the message names that one.
  if (!usable(flag))
    return std::unexpected(value_error(
        fmt::format("flag_threshold out of range: {} (must be within [0.0, 1.0])", tf::float_display(flag))));
  if (!usable(hold))
    return std::unexpected(value_error(
        fmt::format("hold_threshold out of range: {} (must be within [0.0, 1.0])", tf::float_display(hold))));
  // Filled by position with two doubles: swapped, they would still compile but would exchange the
  // flag and hold limits.
  return agents::BudgetWarningConfig{flag, hold};
}

// The thresholds are checked once, when the object is made. The class registers no setters, so a
// config that exists in Python holds values that passed.
std::expected<PyOrchBudgetWarningConfig, ErrorValue> make_warning_config(double flag_threshold,
                                                                         double hold_threshold) {
  auto config = checked_thresholds(flag_threshold, hold_threshold);
  if (!config) return std::unexpected(std::move(config.error()));
  return PyOrchBudgetWarningConfig{*config};
}

double config_flag(const PyOrchBudgetWarningConfig& c) { return c.config.flag_threshold; }
double config_hold(const PyOrchBudgetWarningConfig& c) { return c.config.hold_threshold; }
// Uses the same number formatting as the range errors, so a threshold looks the same in a message
// and in the repr.
std::string config_repr(const PyOrchBudgetWarningConfig& c) {
  return fmt::format("OrchBudgetWarningConfig(flag={}, hold={})", tf::float_display(c.config.flag_threshold),
                     tf::float_display(c.config.hold_threshold));
}

// The lower-case form, used in the dict from evaluate() and as the spelling make_zone compares
// with. The table is indexed by the enumerator's value and must follow the order of
// BudgetWarningZone.
std::string_view warning_zone_text(agents::BudgetWarningZone zone) {
  static constexpr std::string_view kTexts[] = {"flagged", "held", "exhausted"};
  return kTexts[static_cast<std::size_t>(zone)];
}

// The capitalized form for the zone object's name and repr. It needs the same order as the
// lower-case table, and the two must differ only in case for a printed name to be accepted again
// by make_zone.
std::string_view warning_zone_name(agents::BudgetWarningZone zone) {
  static constexpr std::string_view kNames[] = {"Flagged", "Held", "Exhausted"};
  return kNames[static_cast<std::size_t>(zone)];
}

// Only the thresholds are checked here; dimension, usage and node id go to the engine's evaluation
// as given. Usage is on the same scale as the thresholds, so with the defaults 0.85 lies between
// flag and hold.
std::expected<PyRef, ErrorValue> evaluate(std::string dimension, double usage_pct, double flag_threshold,
                                          double hold_threshold, std::optional<std::string> node_id) {
  // Takes loose thresholds instead of a config object, so they have to pass the same check here on
  // each call.
  auto config = checked_thresholds(flag_threshold, hold_threshold);
  if (!config) return std::unexpected(std::move(config.error()));
  auto warning = agents::evaluate_budget(dimension, usage_pct, *config, std::move(node_id));
  // No warning is a normal result and becomes None, so callers must test for it before reading
  // keys.
  if (!warning) return PyRef::borrow(Py_None);
  // The zone goes in as lower-case text, while an OrchBudgetWarningZone reports its name
  // capitalized. usage_pct is the caller's own number; the other values come from the warning.
  PyRef dict = DictBuilder()
                   .add("zone", std::string(warning_zone_text(warning->zone)))
                   .add("dimension", warning->dimension)
                   .add("message", warning->message)
                   .add("usage_pct", usage_pct)
                   .add("threshold", warning->threshold)
                   .finish();
  // A null dict means that building it failed with a Python exception pending. That exception is
  // passed on as it is, not replaced by a ValueError.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// ---- OrchBudgetWarningZone and OrchBudgetWarning

std::expected<PyOrchBudgetWarningZone, ErrorValue> make_zone(std::string variant) {
  const std::string lowered = core::case_mapping::lower_case(variant);
  // Assumes that the enumerators run from 0 without gaps and that Exhausted is the last. A new
  // zone needs this bound and both name tables extended together.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(agents::BudgetWarningZone::Exhausted); ++i) {
    const auto zone = static_cast<agents::BudgetWarningZone>(i);
    if (warning_zone_text(zone) == lowered) return PyOrchBudgetWarningZone{zone};
  }
  // Quotes the original text, not the lowered copy, so the caller sees exactly what was passed.
  return std::unexpected(value_error(fmt::format("unknown budget warning zone: '{}'", variant)));
}

std::string zone_name(const PyOrchBudgetWarningZone& z) { return std::string(warning_zone_name(z.zone)); }
std::string zone_repr(const PyOrchBudgetWarningZone& z) {
  return fmt::format("OrchBudgetWarningZone('{}')", warning_zone_name(z.zone));
}

std::string warning_dimension(const PyOrchBudgetWarning& w) { return w.warning.dimension; }
// A fraction on the thresholds' scale, despite the name: 0.85 stands for 85 percent.
double warning_usage(const PyOrchBudgetWarning& w) { return w.warning.usage_pct; }
double warning_threshold(const PyOrchBudgetWarning& w) { return w.warning.threshold; }
std::string warning_message(const PyOrchBudgetWarning& w) { return w.warning.message; }
// None when the warning is not tied to a node.
std::optional<std::string> warning_node(const PyOrchBudgetWarning& w) { return w.warning.node_id; }
// Multiplies the fraction by 100 for display, so a usage of 0.85 prints as "85.0%" while the
// usage_pct getter still returns 0.85.
std::string warning_repr(const PyOrchBudgetWarning& w) {
  return fmt::format("OrchBudgetWarning(dim='{}', usage={:.1f}%)", w.warning.dimension, w.warning.usage_pct * 100.0);
}

// ---- OrchBudgetPolicy

// The reserve is a fraction of the budget and the child minimum a limit in dollars: a policy
// that could never be applied (NaN, a reserve beyond the whole budget) is refused when made.
std::expected<PyOrchBudgetPolicy, ErrorValue> make_policy(AmountArg default_reserve_pct,
                                                          AmountArg min_child_budget_dollars,
                                                          bool complexity_weight_enabled) {
  // The reserve is checked before the child minimum, so it is the one reported when both are bad.
  // Its range of 0.0 to 1.0 makes it a fraction: 0.05 sets aside a twentieth of the budget.
  auto reserve = ranged_number_arg("default_reserve_pct", default_reserve_pct, 0.0, 1.0);
  if (!reserve) return std::unexpected(std::move(reserve.error()));
  auto min_child = finite_limit_arg("min_child_budget_dollars", min_child_budget_dollars);
  if (!min_child) return std::unexpected(std::move(min_child.error()));
  // Filled by position. The first two members are both doubles, so swapping them would compile and
  // turn a fraction into a dollar amount.
  return PyOrchBudgetPolicy{{*reserve, *min_child, complexity_weight_enabled}};
}
double policy_reserve(const PyOrchBudgetPolicy& p) { return p.policy.default_reserve_pct; }
double policy_min_child(const PyOrchBudgetPolicy& p) { return p.policy.min_child_budget_dollars; }
bool policy_weighted(const PyOrchBudgetPolicy& p) { return p.policy.complexity_weight_enabled; }
std::string policy_repr(const PyOrchBudgetPolicy& p) {
  return fmt::format("OrchBudgetPolicy(reserve={}, min_child={})", tf::float_display(p.policy.default_reserve_pct),
                     tf::float_display(p.policy.min_child_budget_dollars));
}

// ---- OrchChildAllocation and OrchEnvelopeAllocator

PyOrchChildAllocation make_child(std::string child_id, double financial_ratio, double temporal_ratio) {
  return {agents::ChildAllocation{std::move(child_id), financial_ratio, temporal_ratio}};
}
std::string child_id(const PyOrchChildAllocation& c) { return c.allocation.child_id; }
double child_financial(const PyOrchChildAllocation& c) { return c.allocation.financial_ratio; }
double child_temporal(const PyOrchChildAllocation& c) { return c.allocation.temporal_ratio; }
// Rounds both ratios to four decimals, so a third shows as 0.3333; the getters return the full
// values.
std::string child_repr(const PyOrchChildAllocation& c) {
  return fmt::format("OrchChildAllocation('{}', fin={:.4f}, temp={:.4f})", c.allocation.child_id,
                     c.allocation.financial_ratio, c.allocation.temporal_ratio);
}

// The common end of both allocation functions. It takes the engine's result by value, so a refusal
// becomes a ValueError with the engine's text and a success can have its allocations moved into
// wrappers in their order.
std::expected<std::vector<PyOrchChildAllocation>, ErrorValue> wrap_allocations(
    Result<std::vector<agents::ChildAllocation>, agents::OrchestrationError> allocated) {
  if (!allocated) return std::unexpected(value_error(allocated.error().to_string()));
  std::vector<PyOrchChildAllocation> out;
  out.reserve(allocated->size());
  for (auto& a : *allocated) out.push_back({std::move(a)});
  return out;
}

// The allocator's functions are registered as static methods, so an instance holds nothing they
// need and making one is optional. The same goes for the evaluator below.
PyOrchEnvelopeAllocator make_allocator() { return {}; }
PyOrchBudgetEvaluator make_evaluator() { return {}; }

// Does no checking of its own: an empty child list or an odd reserve is for the engine to accept
// or refuse, and a refusal comes back through wrap_allocations.
std::expected<std::vector<PyOrchChildAllocation>, ErrorValue> allocate_equal(std::vector<std::string> child_ids,
                                                                             double reserve_pct) {
  return wrap_allocations(agents::allocate_equal(child_ids, reserve_pct));
}

// One (child_id, complexity) pair of `children`, or null with the error pending.
bool load_weighted_child(PyObject* item, std::vector<std::pair<std::string, double>>& out) {
  // Insists on a real tuple or a subclass of it; a two-element list is refused with a type error.
  if (!PyTuple_Check(item)) {
    raise_type_mismatch(item, "tuple");
    return false;
  }
  // The length has to be settled before the items are read, because items 0 and 1 are fetched
  // below without a further check.
  if (PyTuple_Size(item) != 2) {
    value_error(fmt::format("expected tuple of length 2, but got tuple of length {}", PyTuple_Size(item))).raise();
    return false;
  }
  Loader<std::string> id;
  Loader<double> complexity;
  // PyTuple_GetItem returns borrowed references, so nothing is released here and the tuple must
  // stay alive during the load. The || stops at the first failure, so the complexity is not loaded
  // while an error from the id is pending.
  if (!id.load(PyTuple_GetItem(item, 0)) || !complexity.load(PyTuple_GetItem(item, 1))) return false;
  // Appended only after both halves have loaded, so a failing item never leaves half a pair in the
  // list.
  out.emplace_back(id.get(), complexity.get());
  return true;
}

// Converts the items one by one and stops at the first bad one, discarding the pairs already read.
// For example, [("a", 1.0), ("b", 3.0)] gives two pairs in that order.
std::expected<std::vector<std::pair<std::string, double>>, ErrorValue> weighted_children(std::vector<PyRef> items) {
  std::vector<std::pair<std::string, double>> children;
  children.reserve(items.size());
  for (const PyRef& item : items) {
    if (!load_weighted_child(item.get(), children)) {
      // The note has to be added while the exception is still pending, so this comes before
      // pending_error() turns it into the return value. It tells the caller which argument held
      // the bad item.
      add_note_to_pending("while processing 'children'");
      return std::unexpected(pending_error());
    }
  }
  return children;
}

// Conversion errors and allocation errors stay distinct: a malformed child keeps its own Python
// exception, while a refusal by the engine becomes a ValueError.
std::expected<std::vector<PyOrchChildAllocation>, ErrorValue> allocate_weighted(std::vector<PyRef> children,
                                                                                double reserve_pct) {
  auto pairs = weighted_children(std::move(children));
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return wrap_allocations(agents::allocate_weighted(*pairs, reserve_pct));
}

}  // namespace
}  // namespace budget_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// The three booking methods share one argument list, with agent_id optional and last. The names
// must stay in the order of the C++ parameters, since dimension and agent_id are both text.
ClassDef<orchestration::PyOrchGovernanceBudgetTracker> PyClass<orchestration::PyOrchGovernanceBudgetTracker>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchGovernanceBudgetTracker>("OrchGovernanceBudgetTracker", kTrackerDoc)
      .constructor<&make_tracker>({"budget_usd"})
      .text_signature("OrchGovernanceBudgetTracker(budget_usd)")
      .method<&record_allocation>("record_allocation", "Record a budget allocation event.",
                                  {"dimension", "amount_usd", arg("agent_id", none)})
      .method<&record_consumption>("record_consumption", kConsumptionDoc,
                                   {"dimension", "amount_usd", arg("agent_id", none)})
      .method<&record_reclamation>("record_reclamation", "Record a reclamation event.",
                                   {"dimension", "amount_usd", arg("agent_id", none)})
      .method<&budget_ops::snapshot>("snapshot", "Get a point-in-time budget snapshot.")
      .method<&is_exhausted>("is_exhausted", "Whether the budget is exhausted.")
      .method<&total_consumed>("total_consumed", "Total consumed in microdollars.")
      .method<&total_allocated>("total_allocated", "Total allocated in microdollars.")
      .method<&remaining_pct>("remaining_pct", "Remaining budget as a percentage.")
      .method<&budget_ops::events>("events", "All budget events.")
      .repr<&tracker_repr>();
}

// Registers no constructor; the snapshot method of the tracker produces these objects. Reading
// dimensions builds a new list each time, so a loop does better to keep it in a variable.
ClassDef<orchestration::PyOrchBudgetSnapshot> PyClass<orchestration::PyOrchBudgetSnapshot>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetSnapshot>("OrchBudgetSnapshot", kSnapshotDoc)
      .getter<&snapshot_dimensions>("dimensions")
      .getter<&snapshot_cost>("total_cost_microdollars")
      .getter<&snapshot_exhausted>("is_exhausted")
      .getter<&snapshot_timestamp>("timestamp")
      .repr<&snapshot_repr>();
}

ClassDef<orchestration::PyOrchDimensionSnapshot> PyClass<orchestration::PyOrchDimensionSnapshot>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchDimensionSnapshot>("OrchDimensionSnapshot", kDimensionDoc)
      .getter<&dimension_name>("name")
      .getter<&dimension_allocated>("allocated")
      .getter<&dimension_consumed>("consumed")
      .getter<&dimension_remaining>("remaining_pct")
      .getter<&dimension_zone>("zone")
      .repr<&dimension_repr>();
}

// Registers no getter for the kind of event, so an event shows Python its time, agent, dimension
// and amount.
ClassDef<orchestration::PyOrchBudgetEvent> PyClass<orchestration::PyOrchBudgetEvent>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetEvent>("OrchBudgetEvent", kEventDoc)
      .getter<&event_timestamp>("timestamp")
      .getter<&event_agent>("agent_id")
      .getter<&event_dimension>("dimension")
      .getter<&event_amount>("amount_microdollars")
      .repr<&event_repr>();
}

ClassDef<orchestration::PyOrchBudgetEventType> PyClass<orchestration::PyOrchBudgetEventType>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetEventType>("OrchBudgetEventType", kEventTypeDoc)
      .constructor<&make_event_type>({"variant", arg("zone", none)})
      .text_signature("OrchBudgetEventType(variant, zone=None)")
      .getter<&event_type_variant>("variant")
      .repr<&event_type_repr>();
}

// The defaults are written twice, as values for the call and as text for the signature. Only the
// first pair takes effect, so the text must be kept in step by hand.
ClassDef<orchestration::PyOrchBudgetWarningConfig> PyClass<orchestration::PyOrchBudgetWarningConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetWarningConfig>("OrchBudgetWarningConfig", kWarningConfigDoc)
      .constructor<&make_warning_config>({arg("flag_threshold", 0.80), arg("hold_threshold", 0.95)})
      .text_signature("OrchBudgetWarningConfig(flag_threshold=0.80, hold_threshold=0.95)")
      .getter<&config_flag>("flag_threshold")
      .getter<&config_hold>("hold_threshold")
      .repr<&config_repr>();
}

ClassDef<orchestration::PyOrchBudgetWarningZone> PyClass<orchestration::PyOrchBudgetWarningZone>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetWarningZone>("OrchBudgetWarningZone", kZoneDoc)
      .constructor<&make_zone>({"variant"})
      .text_signature("OrchBudgetWarningZone(variant)")
      .getter<&zone_name>("name")
      .repr<&zone_repr>();
}

ClassDef<orchestration::PyOrchBudgetWarning> PyClass<orchestration::PyOrchBudgetWarning>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetWarning>("OrchBudgetWarning", kWarningDoc)
      .getter<&warning_dimension>("dimension")
      .getter<&warning_usage>("usage_pct")
      .getter<&warning_threshold>("threshold")
      .getter<&warning_message>("message")
      .getter<&warning_node>("node_id")
      .repr<&warning_repr>();
}

// Repeats the 0.80 and 0.95 defaults of OrchBudgetWarningConfig because evaluate takes plain
// numbers; changing one place alone would make the two grade differently.
ClassDef<orchestration::PyOrchBudgetEvaluator> PyClass<orchestration::PyOrchBudgetEvaluator>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetEvaluator>("OrchBudgetEvaluator", kEvaluatorDoc)
      .constructor<&make_evaluator>()
      .text_signature("OrchBudgetEvaluator()")
      .static_method<&evaluate>("evaluate", kEvaluateDoc,
                                {"dimension", "usage_pct", arg("flag_threshold", 0.80), arg("hold_threshold", 0.95),
                                 arg("node_id", none)});
}

// With no arguments the policy reserves 5 percent, sets a child minimum of one cent and weights by
// complexity. These values appear again in the signature text and must match it.
ClassDef<orchestration::PyOrchBudgetPolicy> PyClass<orchestration::PyOrchBudgetPolicy>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchBudgetPolicy>("OrchBudgetPolicy", kPolicyDoc)
      .constructor<&make_policy>({arg("default_reserve_pct", 0.05), arg("min_child_budget_dollars", 0.01),
                                  arg("complexity_weight_enabled", true)})
      .text_signature(
          "OrchBudgetPolicy(default_reserve_pct=0.05, min_child_budget_dollars=0.01, complexity_weight_enabled=True)")
      .getter<&policy_reserve>("default_reserve_pct")
      .getter<&policy_min_child>("min_child_budget_dollars")
      .getter<&policy_weighted>("complexity_weight_enabled")
      .repr<&policy_repr>();
}

ClassDef<orchestration::PyOrchChildAllocation> PyClass<orchestration::PyOrchChildAllocation>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchChildAllocation>("OrchChildAllocation", kChildDoc)
      .constructor<&make_child>({"child_id", "financial_ratio", "temporal_ratio"})
      .text_signature("OrchChildAllocation(child_id, financial_ratio, temporal_ratio)")
      .getter<&budget_ops::child_id>("child_id")
      .getter<&child_financial>("financial_ratio")
      .getter<&child_temporal>("temporal_ratio")
      .repr<&child_repr>();
}

// Both functions are static and return a list of OrchChildAllocation. They differ in input:
// allocate_equal takes bare ids, allocate_weighted takes (child_id, complexity) tuples.
ClassDef<orchestration::PyOrchEnvelopeAllocator> PyClass<orchestration::PyOrchEnvelopeAllocator>::define() {
  using namespace orchestration;
  using namespace orchestration::budget_ops;
  return ClassDef<PyOrchEnvelopeAllocator>("OrchEnvelopeAllocator", kAllocatorDoc)
      .constructor<&make_allocator>()
      .text_signature("OrchEnvelopeAllocator()")
      .static_method<&allocate_equal>("allocate_equal", "Allocate budget equally across children.",
                                      {"child_ids", "reserve_pct"})
      .static_method<&allocate_weighted>("allocate_weighted", "Allocate budget weighted by complexity scores.",
                                         {"children", "reserve_pct"});
}

}  // namespace verided::py

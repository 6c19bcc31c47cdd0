/*
 * Lets Python record costs against a constraint envelope, split its budget among children and
 * inspect the results. Calls that take ids or an envelope convert those first, then hand over to
 * the shared native tracker, so a malformed argument leaves the budget untouched. Native failures
 * become ValueErrors, while a held or blocked cost is an ordinary verdict that the caller has to
 * examine. Verdicts, usage, remaining budget and reclaim results are snapshots that later tracker
 * calls do not update. Ratio requests are plain data here and are not passed to the tracker by
 * this code.
 */
#include "bindings/python/plan/tracker.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/gradient.hpp"
#include "core/text_forms.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;
using Verdict = l3::EnvelopeVerdict;

namespace {

// The first line, ended by "--" and a blank line, is the form from which CPython takes a class's
// text signature; it is cut from the visible help. It has to begin with the class name and list
// the same arguments as the constructor entry in define().
constexpr const char kEnvelopeTrackerDoc[] =
    "EnvelopeTracker(envelope, gradient)\n--\n\n"
    "Continuous runtime budget tracker for a constraint envelope.\n"
    "\n"
    "Tracks consumption across the depletable dimensions (financial, operational, temporal)\n"
    "and maps consumption to gradient zones.\n"
    "\n"
    "Example::\n"
    "\n"
    "    from verided._verided import ConstraintEnvelope, CostEntry, EnvelopeTracker, PlanGradient\n"
    "\n"
    "    tracker = EnvelopeTracker(ConstraintEnvelope(), PlanGradient())\n"
    "    verdict = tracker.record_consumption(\n"
    "        CostEntry(\"llm_call\", \"financial\", 50000, \"00000000-0000-0000-0000-000000000001\"))";
// The signature shows metadata=None, which repeats the default registered in define(); the two
// have to change together.
constexpr const char kCostEntryDoc[] =
    "CostEntry(action, dimension, cost_microdollars, agent_instance_id, metadata=None)\n--\n\n"
    "A single cost recording against the envelope budget.\n"
    "\n"
    "Args:\n"
    "    action: the action that incurred the cost.\n"
    "    dimension: which depletable dimension (\"financial\", \"operational\", \"temporal\").\n"
    "    cost_microdollars: the cost in microdollars (u64).\n"
    "    agent_instance_id: the UUID string of the agent instance.\n"
    "    metadata: an optional dict of additional context.";
// There is no signature line here, since verdicts come from record_consumption and not from a
// constructor.
constexpr const char kEnvelopeVerdictDoc[] =
    "Verdict from an envelope budget check.\n"
    "\n"
    "Variants: Approved, Held, Blocked. Use ``is_allowed`` and ``zone`` to inspect it.";
constexpr const char kDimensionUsageDoc[] =
    "Usage as a fraction (0.0 to 1.0+) per dimension. None means the dimension is unbounded.";
constexpr const char kBudgetRemainingDoc[] =
    "Current remaining budget across all dimensions. None means the dimension has no limit.";
constexpr const char kReclaimResultDoc[] = "Result of reclaiming unused budget from a completed child.";
constexpr const char kAllocationRequestDoc[] =
    "AllocationRequest(child_id, financial_ratio, temporal_ratio)\n--\n\n"
    "A request to allocate a portion of a parent's envelope to a child.\n"
    "\n"
    "Args:\n"
    "    child_id: the child's identifier.\n"
    "    financial_ratio: fraction of the parent's financial budget (0.0-1.0).\n"
    "    temporal_ratio: fraction of the parent's temporal budget (0.0-1.0).";

// Keeps the native message as the text of the ValueError. The calls below that can fail inside the
// tracker use this one conversion, so changing the exception type here changes it for all of them.
ErrorValue tracker_error(const l3::EnvelopeTrackerError& error) { return value_error(error.message()); }

// ---- EnvelopeTracker

std::expected<PyEnvelopeTracker, ErrorValue> new_tracker(PyRef envelope, PyPlanGradient gradient) {
  // The Python object is converted to a native envelope before the tracker is created. A failed
  // conversion passes on the error from envelope_arg, not a tracker error.
  auto env = envelope_arg(envelope, "envelope");
  if (!env) return std::unexpected(std::move(env.error()));
  auto tracker = l3::EnvelopeTracker::create(std::move(*env), std::move(gradient.gradient));
  if (!tracker) return std::unexpected(tracker_error(tracker.error()));
  // The tracker goes into shared ownership, so copies of the wrapper refer to one budget. Storing
  // it by value would give each copy its own history, and costs recorded through one would be
  // missing from the others.
  return PyEnvelopeTracker{std::make_shared<l3::EnvelopeTracker>(std::move(*tracker))};
}

// The wrapper is const, yet the budget changes: const covers the shared pointer and not the
// tracker behind it. The entry is taken by value and moved into the tracker. An error means that
// no verdict was reached, whereas Held and Blocked come back as normal results, so Python code
// that only catches exceptions would miss them.
std::expected<PyEnvelopeVerdict, ErrorValue> tracker_record(const PyEnvelopeTracker& self, PyCostEntry entry) {
  auto verdict = self.tracker->record_consumption(std::move(entry.entry));
  if (!verdict) return std::unexpected(tracker_error(verdict.error()));
  return PyEnvelopeVerdict{std::move(*verdict)};
}

// Builds an estimate and asks the tracker, recording nothing here. The answer can be out of date
// by the time the cost is recorded if another caller spends in between.
std::expected<bool, ErrorValue> tracker_can_afford(const PyEnvelopeTracker& self, CountArg<std::uint64_t> estimated_cost,
                                                   std::string_view agent_instance_id) {
  auto agent = uuid_arg(agent_instance_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  l3::CostEstimate estimate;
  estimate.action = "advisory_check";
  estimate.estimated_cost_microdollars = estimated_cost;
  // The same amount is given as the total and as the cost of the financial dimension. An estimate
  // of 50000 therefore sets both to 50000 and names no operational or temporal cost, so this check
  // says nothing about what the action would use there.
  estimate.dimension_costs.emplace("financial", estimated_cost);
  estimate.agent_instance_id = *agent;
  return self.tracker->can_afford(estimate);
}

// The child id has to parse as a UUID before the tracker is called, so a bad id reserves nothing.
// The amount is in microdollars: 2500000 stands for 2.50 dollars.
std::expected<void, ErrorValue> tracker_allocate(const PyEnvelopeTracker& self, std::string_view child_id,
                                                 std::uint64_t financial_microdollars) {
  auto child = uuid_arg(child_id);
  if (!child) return std::unexpected(std::move(child.error()));
  auto allocated = self.tracker->allocate_to_child(*child, financial_microdollars);
  if (!allocated) return std::unexpected(tracker_error(allocated.error()));
  return {};
}

// Differs from tracker_allocate only in the unit. The floating-point amount goes to the tracker as
// received, so conversion to microdollars and any refusal of an amount happen there and not in
// this function.
std::expected<void, ErrorValue> tracker_allocate_dollars(const PyEnvelopeTracker& self, std::string_view child_id,
                                                         double dollars) {
  auto child = uuid_arg(child_id);
  if (!child) return std::unexpected(std::move(child.error()));
  auto allocated = self.tracker->allocate_to_child_dollars(*child, dollars);
  if (!allocated) return std::unexpected(tracker_error(allocated.error()));
  return {};
}

// The caller reports what the child consumed, in microdollars; this function does not look it up.
// The returned object copies the native result, so it keeps its figures whatever happens to the
// tracker afterwards.
std::expected<PyReclaimResult, ErrorValue> tracker_reclaim(const PyEnvelopeTracker& self, std::string_view child_id,
                                                           std::uint64_t child_consumed) {
  auto child = uuid_arg(child_id);
  if (!child) return std::unexpected(std::move(child.error()));
  auto reclaimed = self.tracker->reclaim(*child, child_consumed);
  if (!reclaimed) return std::unexpected(tracker_error(reclaimed.error()));
  return PyReclaimResult{*reclaimed};
}

// Takes a snapshot. Code that needs current figures after another recording or allocation has to
// call this again.
PyBudgetRemaining tracker_remaining(const PyEnvelopeTracker& self) {
  return PyBudgetRemaining{self.tracker->remaining()};
}
PyDimensionUsage tracker_usage(const PyEnvelopeTracker& self) { return PyDimensionUsage{self.tracker->usage_pct()}; }
// Counts the entries in the native cost history, which tracker_repr prints too. Each call asks the
// tracker anew, so the number can differ between two reads.
std::uint64_t tracker_history_len(const PyEnvelopeTracker& self) { return self.tracker->cost_history().size(); }
std::string tracker_repr(const PyEnvelopeTracker& self) {
  return fmt::format("EnvelopeTracker(entries={})", tracker_history_len(self));
}

// ---- CostEntry

std::expected<PyCostEntry, ErrorValue> new_cost_entry(std::string action, std::string dimension,
                                                      CountArg<std::uint64_t> cost_microdollars,
                                                      std::string agent_instance_id, PyRef metadata) {
  // This test comes before the id is parsed, so a call with both a list as metadata and a bad id
  // reports the metadata. A null reference and None both pass, meaning no metadata was given, and
  // subclasses of dict are accepted as well.
  if (metadata && metadata.get() != Py_None && !PyDict_Check(metadata.get()))
    return std::unexpected(argument_type_error("metadata must be a dict", "metadata"));
  auto agent = uuid_arg(agent_instance_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Converts the contents of the dict, which the type test above did not look at. If this fails,
  // no entry is built.
  auto entries = json_map_arg(metadata, "metadata");
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The factory takes only the four required fields, so the metadata has to be attached
  // afterwards, before the entry is wrapped; the wrapper offers no way to add it later.
  auto entry = l3::CostEntry::make(std::move(action), std::move(dimension), cost_microdollars, *agent);
  entry.metadata = std::move(*entries);
  return PyCostEntry{std::move(entry)};
}
std::string cost_action(const PyCostEntry& self) { return self.entry.action; }
std::string cost_dimension(const PyCostEntry& self) { return self.entry.dimension; }
std::uint64_t cost_amount(const PyCostEntry& self) { return self.entry.cost_microdollars; }
// The id is stored in parsed form and written out again here, so the text may differ in spelling
// from the string that the caller passed.
std::string cost_agent(const PyCostEntry& self) { return self.entry.agent_instance_id.to_string(); }
std::string cost_repr(const PyCostEntry& self) {
  return fmt::format("CostEntry(action={}, dimension={}, cost={})", self.entry.action, self.entry.dimension,
                     self.entry.cost_microdollars);
}

// ---- EnvelopeVerdict

bool verdict_allowed(const PyEnvelopeVerdict& self) { return self.verdict.is_approved(); }
// An approved verdict carries its own zone, so its zone can say more than its variant. The other
// two carry none that is read here, and their zone equals their variant name: a held verdict gives
// "Held" for both.
std::string verdict_zone(const PyEnvelopeVerdict& self) {
  if (const auto* approved = std::get_if<Verdict::Approved>(&self.verdict.value))
    return std::string(l3::zone_name(approved->zone));
  return self.verdict.is_held() ? "Held" : "Blocked";
}
std::string verdict_variant(const PyEnvelopeVerdict& self) {
  // The names are looked up by position, so they have to stay in the order of the native variant's
  // alternatives: index 1 gives "Held". A reordered alternative would be mislabelled without a
  // compile error, and an added one needs a name here.
  static constexpr const char* kNames[] = {"Approved", "Held", "Blocked"};
  return kNames[self.verdict.value.index()];
}
// Only a held verdict has a hold id; the empty optional for the others reaches Python as None.
std::optional<std::string> verdict_hold_id(const PyEnvelopeVerdict& self) {
  if (const auto* held = std::get_if<Verdict::Held>(&self.verdict.value)) return held->hold_id.to_string();
  return std::nullopt;
}
// Held and blocked verdicts both name the dimension concerned, but in separate types, so each is
// tried in turn. An approved verdict matches neither and yields None.
std::optional<std::string> verdict_dimension(const PyEnvelopeVerdict& self) {
  if (const auto* held = std::get_if<Verdict::Held>(&self.verdict.value)) return held->dimension;
  if (const auto* blocked = std::get_if<Verdict::Blocked>(&self.verdict.value)) return blocked->dimension;
  return std::nullopt;
}
// Gives the reason of a blocked verdict only. A held one yields None here, although its dimension
// and hold id are available.
std::optional<std::string> verdict_detail(const PyEnvelopeVerdict& self) {
  if (const auto* blocked = std::get_if<Verdict::Blocked>(&self.verdict.value)) return blocked->reason;
  return std::nullopt;
}
std::string verdict_repr(const PyEnvelopeVerdict& self) { return "EnvelopeVerdict(" + verdict_variant(self) + ")"; }

// ---- DimensionUsage and BudgetRemaining

std::optional<double> usage_financial(const PyDimensionUsage& self) { return self.usage.financial_pct; }
std::optional<double> usage_operational(const PyDimensionUsage& self) { return self.usage.operational_pct; }
std::optional<double> usage_temporal(const PyDimensionUsage& self) { return self.usage.temporal_pct; }
// Copies the name and fraction pairs into a JSON object and converts that, giving Python a new
// dict on each access. Edits to the dict do not reach the snapshot.
PyRef usage_per_dimension(const PyDimensionUsage& self) {
  std::vector<core::json::JsonObject::Member> members;
  for (const auto& [name, fraction] : self.usage.per_dimension) members.emplace_back(name, fraction);
  return json_value_to_py(core::json::Json(core::json::JsonObject::from_members(std::move(members))));
}
std::string usage_zone(const PyDimensionUsage& self) { return std::string(l3::zone_name(self.usage.highest_zone)); }
// Shows only the financial fraction and the highest zone. The zone may therefore come from a
// dimension that is not printed, so a low financial figure beside a severe zone is no
// contradiction.
std::string usage_repr(const PyDimensionUsage& self) {
  namespace tf = core::text_forms;
  const auto& pct = self.usage.financial_pct;
  return fmt::format("DimensionUsage(financial={}, zone={})",
                     pct ? tf::some_debug(tf::float_debug(*pct)) : std::string(tf::kNoneDebug), usage_zone(self));
}

// None means that there is no financial limit, while 0 means that a limit exists and nothing is
// left. Callers have to test for None before comparing.
std::optional<std::uint64_t> remaining_financial(const PyBudgetRemaining& self) {
  return self.remaining.financial_remaining_microdollars;
}
// The stored seconds are turned into a floating-point number, so 90 seconds reach Python as 90.0.
// The empty case is handled first because dereferencing an empty optional is undefined.
std::optional<double> remaining_temporal(const PyBudgetRemaining& self) {
  if (!self.remaining.temporal_remaining_secs) return std::nullopt;
  return static_cast<double>(*self.remaining.temporal_remaining_secs);
}
std::optional<std::uint64_t> remaining_actions(const PyBudgetRemaining& self) {
  return self.remaining.actions_remaining;
}
// Works like usage_per_dimension, but the values are remaining amounts instead of fractions.
PyRef remaining_per_dimension(const PyBudgetRemaining& self) {
  std::vector<core::json::JsonObject::Member> members;
  for (const auto& [name, amount] : self.remaining.per_dimension) members.emplace_back(name, amount);
  return json_value_to_py(core::json::Json(core::json::JsonObject::from_members(std::move(members))));
}
std::string remaining_repr(const PyBudgetRemaining& self) {
  namespace tf = core::text_forms;
  // Keeps a missing limit apart from an exhausted one in the text: an amount of 0 is printed as a
  // present value, and only an empty optional gives the none form.
  auto some_or_none = [](const std::optional<std::uint64_t>& v) {
    return v ? tf::some_debug(std::to_string(*v)) : std::string(tf::kNoneDebug);
  };
  return fmt::format("BudgetRemaining(financial={}, actions={})",
                     some_or_none(self.remaining.financial_remaining_microdollars),
                     some_or_none(self.remaining.actions_remaining));
}

// ---- ReclaimResult and AllocationRequest

std::string reclaim_child(const PyReclaimResult& self) { return self.result.child_id.to_string(); }
std::uint64_t reclaim_reclaimed(const PyReclaimResult& self) { return self.result.reclaimed; }
std::uint64_t reclaim_consumed(const PyReclaimResult& self) { return self.result.consumed; }
std::uint64_t reclaim_allocated(const PyReclaimResult& self) { return self.result.allocated; }
// Prints the reclaimed amount only; the consumed and allocated totals are available from their
// getters.
std::string reclaim_repr(const PyReclaimResult& self) {
  return fmt::format("ReclaimResult(child={}, reclaimed={})", reclaim_child(self), self.result.reclaimed);
}

// Fills a plain record and consults no tracker, so no budget is reserved. The id stays free text
// here, whereas allocate_to_child and reclaim parse theirs as UUIDs. The ratios are stored exactly
// as given: 0.25 asks for a quarter of the parent's budget in that dimension.
PyAllocationRequest new_allocation_request(std::string child_id, double financial_ratio, double temporal_ratio) {
  l3::AllocationRequest request;
  request.child_id = std::move(child_id);
  request.financial_ratio = financial_ratio;
  request.temporal_ratio = temporal_ratio;
  return PyAllocationRequest{std::move(request)};
}
std::string request_child(const PyAllocationRequest& self) { return self.request.child_id; }
double request_financial(const PyAllocationRequest& self) { return self.request.financial_ratio; }
double request_temporal(const PyAllocationRequest& self) { return self.request.temporal_ratio; }
std::string request_repr(const PyAllocationRequest& self) {
  return fmt::format("AllocationRequest(child={}, fin={}, temp={})", self.request.child_id,
                     core::text_forms::float_display(self.request.financial_ratio),
                     core::text_forms::float_display(self.request.temporal_ratio));
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

// The agent id of can_afford has a default, so Python may leave it out; the default is parsed like
// any other id. The length of the history is a getter, while remaining and usage_pct are methods
// and need parentheses in Python.
ClassDef<plan::PyEnvelopeTracker> PyClass<plan::PyEnvelopeTracker>::define() {
  using namespace plan;
  return ClassDef<PyEnvelopeTracker>("EnvelopeTracker", kEnvelopeTrackerDoc)
      .constructor<&new_tracker>({"envelope", "gradient"})
      .method<&tracker_record>("record_consumption",
                               "Records a cost and returns an EnvelopeVerdict: \"Approved\", \"Held\", or \"Blocked\".",
                               {"entry"})
      .method<&tracker_can_afford>("can_afford",
                                   "Advisory check whether an estimated cost fits the remaining budget; "
                                   "record_consumption is authoritative.",
                                   {"estimated_cost_microdollars",
                                    arg("agent_instance_id", "00000000-0000-0000-0000-000000000000")})
      .method<&tracker_allocate>("allocate_to_child", "Allocates financial budget (microdollars) to a child.",
                                 {"child_id", "financial_microdollars"})
      .method<&tracker_allocate_dollars>("allocate_to_child_dollars", "Allocates financial budget (dollars) to a child.",
                                         {"child_id", "dollars"})
      .method<&tracker_reclaim>("reclaim", "Reclaims the unused budget of a finished child.",
                                {"child_id", "child_consumed_microdollars"})
      .method<&tracker_remaining>("remaining", "Returns the remaining budget.")
      .method<&tracker_usage>("usage_pct", "Returns the usage as fractions per dimension.")
      .getter<&tracker_history_len>("cost_history_len", "Returns the number of cost entries recorded so far.")
      .repr<&tracker_repr>();
}

// The default for metadata arrives in new_cost_entry as the "not given" case. No getter exposes
// the metadata, so Python can supply it but not read it back from the entry.
ClassDef<plan::PyCostEntry> PyClass<plan::PyCostEntry>::define() {
  using namespace plan;
  return ClassDef<PyCostEntry>("CostEntry", kCostEntryDoc)
      .constructor<&new_cost_entry>(
          {"action", "dimension", "cost_microdollars", "agent_instance_id", arg("metadata", none)})
      .getter<&cost_action>("action")
      .getter<&cost_dimension>("dimension")
      .getter<&cost_amount>("cost_microdollars")
      .getter<&cost_agent>("agent_instance_id")
      .repr<&cost_repr>();
}

// Truth of is_allowed follows approval alone, so a held verdict gives False just as a blocked one
// does; variant tells the two apart.
ClassDef<plan::PyEnvelopeVerdict> PyClass<plan::PyEnvelopeVerdict>::define() {
  using namespace plan;
  return ClassDef<PyEnvelopeVerdict>("EnvelopeVerdict", kEnvelopeVerdictDoc)
      .getter<&verdict_allowed>("is_allowed", "True when the recording was approved.")
      .getter<&verdict_zone>("zone", "The gradient zone of the verdict.")
      .getter<&verdict_variant>("variant", "\"Approved\", \"Held\" or \"Blocked\".")
      .getter<&verdict_hold_id>("hold_id", "The hold id of a Held verdict.")
      .getter<&verdict_dimension>("dimension", "The dimension of a Held or Blocked verdict.")
      .getter<&verdict_detail>("detail", "The detail message of a Blocked verdict.")
      .repr<&verdict_repr>();
}

// Instances come from usage_pct on the tracker. The class registers no constructor and no setters,
// in keeping with its role as a snapshot.
ClassDef<plan::PyDimensionUsage> PyClass<plan::PyDimensionUsage>::define() {
  using namespace plan;
  return ClassDef<PyDimensionUsage>("DimensionUsage", kDimensionUsageDoc)
      .getter<&usage_financial>("financial_pct")
      .getter<&usage_operational>("operational_pct")
      .getter<&usage_temporal>("temporal_pct")
      .getter<&usage_per_dimension>("per_dimension")
      .getter<&usage_zone>("highest_zone")
      .repr<&usage_repr>();
}

ClassDef<plan::PyBudgetRemaining> PyClass<plan::PyBudgetRemaining>::define() {
  using namespace plan;
  return ClassDef<PyBudgetRemaining>("BudgetRemaining", kBudgetRemainingDoc)
      .getter<&remaining_financial>("financial_remaining_microdollars")
      .getter<&remaining_temporal>("temporal_remaining_secs")
      .getter<&remaining_actions>("actions_remaining")
      .getter<&remaining_per_dimension>("per_dimension")
      .repr<&remaining_repr>();
}

// The Python names spell out the unit and the child, while the native fields are just reclaimed,
// consumed and allocated. The pairing is made only here, and as all three are the same integer
// type, a mix-up would compile.
ClassDef<plan::PyReclaimResult> PyClass<plan::PyReclaimResult>::define() {
  using namespace plan;
  return ClassDef<PyReclaimResult>("ReclaimResult", kReclaimResultDoc)
      .getter<&reclaim_child>("child_id")
      .getter<&reclaim_reclaimed>("reclaimed_financial_microdollars")
      .getter<&reclaim_consumed>("child_total_consumed_microdollars")
      .getter<&reclaim_allocated>("child_total_allocated_microdollars")
      .repr<&reclaim_repr>();
}

// Unlike the other result-like records above, this one has a constructor, because the caller
// writes the request. The name list has to keep the order of the parameters, since the two ratios
// share a type.
ClassDef<plan::PyAllocationRequest> PyClass<plan::PyAllocationRequest>::define() {
  using namespace plan;
  return ClassDef<PyAllocationRequest>("AllocationRequest", kAllocationRequestDoc)
      .constructor<&new_allocation_request>({"child_id", "financial_ratio", "temporal_ratio"})
      .getter<&request_child>("child_id")
      .getter<&request_financial>("financial_ratio")
      .getter<&request_temporal>("temporal_ratio")
      .repr<&request_repr>();
}

}  // namespace verided::py

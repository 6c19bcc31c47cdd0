/*
 * Puts the native unified budget tracker behind three Python classes: a tracker, the record of one
 * request, and a snapshot of the totals. Two ledgers sit behind one shared handle, costs() for
 * priced usage and budget() for the microdollar envelope, and the tracker functions read or change
 * one or both. record_usage yields a record fixed at that moment, while snapshot copies both
 * ledgers' figures into plain integers, some of which from_snapshot turns into a new tracker.
 * Native failures become Python errors, except in reserve, which answers false.
 */
#include "bindings/python/pellix/unified_budget.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/cost_tracker.hpp"
#include "core/saturating.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace unified_ops {
namespace {

// The amount in the example is in microdollars, so 10_000_000 is an envelope of ten US dollars.
constexpr const char kUniUnifiedDoc[] =
    "Unified cost + budget tracker combining per-model pricing with budget envelopes.\n"
    "\n"
    "Composes CostTracker (per-model token pricing) with BudgetTracker (microdollar budget\n"
    "envelope) into a single API.\n"
    "\n"
    "Example::\n"
    "\n"
    "    tracker = UnifiedBudgetTracker(10_000_000)\n"
    "    record = tracker.record_usage(\"gpt-4o\", 1000, 500)\n"
    "    print(record.cost_usd, record.budget_remaining_usd)";

constexpr const char kUniRecordUsageDoc[] =
    "Record token usage for a model and commit cost against the budget.\n"
    "\n"
    "Raises RuntimeError when the model has no price or the budget limit would be exceeded.";

constexpr const char kUniFromSnapshotDoc[] =
    "Restore from a persisted snapshot.\n"
    "\n"
    "Warning: The CostTracker starts fresh (records not persisted).\n"
    "The BudgetTracker is fully restored.";

constexpr const char kUniRecordDoc[] =
    "A record of a single LLM request's cost within the unified tracker.\n"
    "\n"
    "Combines per-request cost with current budget state.\n"
    "\n"
    "Attributes: model, prompt_tokens, completion_tokens, total_tokens, cost_usd,\n"
    "budget_remaining_usd.";

constexpr const char kUniSnapshotDoc[] = "A serializable snapshot of the full unified tracker state.";

// Two separate limits meet here: allocated sizes the microdollar envelope, while limit goes into
// the cost tracker's configuration and may be absent. Both make_unified and from_snapshot build
// through this function, so new and restored trackers are configured alike.
std::shared_ptr<llm::UnifiedBudgetTracker> new_tracker(std::uint64_t allocated, std::optional<double> limit) {
  return std::make_shared<llm::UnifiedBudgetTracker>(python_cost_config(limit), allocated);
}

std::expected<PyUnifiedBudgetTracker, ErrorValue> make_unified(CountArg<std::uint64_t> budget_microdollars,
                                                                std::optional<AmountArg> budget_limit) {
  auto limit = budget_limit_arg(budget_limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return PyUnifiedBudgetTracker{new_tracker(budget_microdollars, *limit)};
}

// Pricing and charging are left to one native call; this function supplies the token total and
// turns a failure into a RuntimeError. A const self fixes only the handle: the tracker behind the
// shared pointer does change.
std::expected<PyUnifiedCostRecord, ErrorValue> record_usage(const PyUnifiedBudgetTracker& self, std::string model,
                                                            CountArg<std::uint64_t> prompt_tokens,
                                                            CountArg<std::uint64_t> completion_tokens) {
  // The total is derived here, not taken from the caller: 1000 prompt and 500 completion tokens
  // give 1500. The addition saturates, so two huge counts give the 64-bit maximum instead of
  // wrapping round to a small total.
  auto recorded = self.tracker->record_usage(model, prompt_tokens, completion_tokens,
                                             core::saturating_add(prompt_tokens.value, completion_tokens.value));
  if (!recorded) return std::unexpected(runtime_error("record_usage failed: " + recorded.error().to_string()));
  return PyUnifiedCostRecord{std::move(*recorded)};
}

// Makes the same native call as try_reserve but keeps only whether it succeeded. A refusal is
// False in Python and its reason is dropped, so callers must look at the result.
bool reserve(const PyUnifiedBudgetTracker& self, CountArg<std::uint64_t> estimated) {
  return self.tracker->budget().try_reserve(estimated).has_value();
}

std::expected<void, ErrorValue> try_reserve(const PyUnifiedBudgetTracker& self, CountArg<std::uint64_t> estimated) {
  auto reserved = self.tracker->budget().try_reserve(estimated);
  if (!reserved) return std::unexpected(runtime_error(reserved.error().to_string()));
  return {};
}

std::uint64_t remaining_microdollars(const PyUnifiedBudgetTracker& self) { return self.tracker->budget().remaining(); }
// Dividing as double keeps the fraction: 2,500,000 microdollars gives 2.5. For exact comparisons
// use remaining_microdollars, since a double holds whole numbers exactly only up to 2^53.
double remaining_usd(const PyUnifiedBudgetTracker& self) {
  return static_cast<double>(remaining_microdollars(self)) / 1'000'000.0;
}
// Reads the cost ledger, not the envelope, so it need not equal the committed amount: a tracker
// made by from_snapshot has restored commitments but a new cost ledger.
double total_cost_usd(const PyUnifiedBudgetTracker& self) { return self.tracker->costs().total_cost_usd(); }

// Reserved amounts count along with committed ones, and the comparison is strict. With 10,000,000
// allocated, 6,000,000 committed and 4,000,000 reserved fill the budget exactly and give false;
// one microdollar more gives true.
bool is_over_budget(const PyUnifiedBudgetTracker& self) {
  llm::BudgetTracker& budget = self.tracker->budget();
  const std::uint64_t committed = budget.load().committed;
  const std::uint64_t reserved = budget.load().reserved;
  // A saturated sum stays at the 64-bit maximum; a wrapped one could come out small and hide an
  // overrun.
  return core::saturating_add(committed, reserved) > budget.allocated();
}

PyUnifiedBudgetSnapshot snapshot(const PyUnifiedBudgetTracker& self) {
  llm::CostTracker& costs = self.tracker->costs();
  // The braces fill the first four fields by position, so their order must follow the struct's
  // declaration; the three budget fields start at zero and are set by name below.
  PyUnifiedBudgetSnapshot snap{costs.total_cost_microdollars(), costs.total_prompt_tokens(),
                               costs.total_completion_tokens(), costs.request_count()};
  const llm::BudgetSnapshot budget = self.tracker->budget().snapshot();
  snap.budget_allocated = budget.allocated;
  snap.budget_reserved = budget.reserved;
  snap.budget_committed = budget.committed;
  return snap;
}

// Only the three budget fields of snap are used; its cost, token and request totals are not read.
// A snapshot does not hold the cost limit either, so a caller who had one must pass it again.
std::expected<PyUnifiedBudgetTracker, ErrorValue> from_snapshot(const PyUnifiedBudgetSnapshot& snap,
                                                                 std::optional<AmountArg> budget_limit) {
  auto limit = budget_limit_arg(budget_limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto tracker = new_tracker(snap.budget_allocated, *limit);
  // compare_exchange replaces the amounts only if they equal the expected pair. A tracker just
  // built has nothing committed or reserved, so that pair is all zeros, and no other handle exists
  // yet through which the amounts could change.
  llm::BudgetTracker::Amounts empty{};
  // Committed goes first and reserved second, the reverse of the order in which
  // PyUnifiedBudgetSnapshot declares them.
  tracker->budget().compare_exchange(empty, {snap.budget_committed, snap.budget_reserved});
  return PyUnifiedBudgetTracker{std::move(tracker)};
}

std::string unified_repr(const PyUnifiedBudgetTracker& self) {
  return fmt::format("UnifiedBudgetTracker(cost_usd=${:.4f}, remaining_usd=${:.4f}, over_budget={})",
                     total_cost_usd(self), remaining_usd(self), is_over_budget(self));
}

std::string record_model(const PyUnifiedCostRecord& r) { return r.record.model; }
std::uint64_t record_prompt(const PyUnifiedCostRecord& r) { return r.record.prompt_tokens; }
std::uint64_t record_completion(const PyUnifiedCostRecord& r) { return r.record.completion_tokens; }
std::uint64_t record_total(const PyUnifiedCostRecord& r) { return r.record.total_tokens; }
double record_cost(const PyUnifiedCostRecord& r) { return r.record.cost_usd; }
// This is the figure stored when the request was recorded; later usage does not change it, so ask
// the tracker for the current balance.
double record_remaining(const PyUnifiedCostRecord& r) { return r.record.budget_remaining_usd; }
// With six decimals a cost of 0.000045 stays visible; the four used in unified_repr would show it
// as 0.0000.
std::string record_repr(const PyUnifiedCostRecord& r) {
  return fmt::format("UnifiedCostRecord(model='{}', tokens={}, cost_usd={:.6f}, remaining_usd={:.6f})", r.record.model,
                     r.record.total_tokens, r.record.cost_usd, r.record.budget_remaining_usd);
}

// The values are placed by position in the struct's field order, with reserved before committed.
// Neighbouring fields share a type, so a swapped pair would still compile and would hand wrong
// amounts to from_snapshot.
PyUnifiedBudgetSnapshot make_snapshot(CountArg<std::uint64_t> cost, CountArg<std::uint64_t> prompt, CountArg<std::uint64_t> completion,
                                      std::uint64_t requests, std::uint64_t allocated, std::uint64_t reserved,
                                      std::uint64_t committed) {
  return {cost, prompt, completion, requests, allocated, reserved, committed};
}
// The member pointer is a template argument, so each field gets its own function, whose address
// the getters below can take at compile time.
template <std::uint64_t PyUnifiedBudgetSnapshot::*Field>
std::uint64_t field(const PyUnifiedBudgetSnapshot& s) {
  return s.*Field;
}
std::string snapshot_repr(const PyUnifiedBudgetSnapshot& s) {
  return fmt::format("UnifiedBudgetSnapshot(cost_micro={}, tokens={}+{}, budget_alloc={}, budget_commit={})",
                     s.total_cost_microdollars, s.total_prompt_tokens, s.total_completion_tokens, s.budget_allocated,
                     s.budget_committed);
}

}  // namespace
}  // namespace unified_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyUnifiedBudgetTracker> PyClass<pellix::PyUnifiedBudgetTracker>::define() {
  using namespace pellix;
  using namespace pellix::unified_ops;
  return ClassDef<PyUnifiedBudgetTracker>("UnifiedBudgetTracker", kUniUnifiedDoc)
      .constructor<&unified_ops::make_unified>({"budget_microdollars", arg("budget_limit", none)})
      .method<&unified_ops::record_usage>("record_usage", kUniRecordUsageDoc, {"model", "prompt_tokens", "completion_tokens"})
      .method<&unified_ops::reserve>("reserve", "Atomically reserve budget before an LLM invocation.", {"estimated_microdollars"})
      .method<&unified_ops::try_reserve>("try_reserve", "Attempt to reserve budget, raising on failure.",
                            {"estimated_microdollars"})
      .method<&unified_ops::remaining_microdollars>("remaining_microdollars", "Remaining budget in microdollars.")
      .method<&unified_ops::remaining_usd>("remaining_usd", "Remaining budget in USD.")
      .method<&unified_ops::total_cost_usd>("total_cost_usd", "Total cost accumulated across all requests in USD.")
      .method<&unified_ops::is_over_budget>("is_over_budget", "Whether the committed cost exceeds the allocated budget.")
      .method<&unified_ops::snapshot>("snapshot", "Serialize current state for persistence.")
      .static_method<&unified_ops::from_snapshot>("from_snapshot", kUniFromSnapshotDoc, {"snapshot", arg("budget_limit", none)})
      .repr<&unified_ops::unified_repr>();
}

ClassDef<pellix::PyUnifiedCostRecord> PyClass<pellix::PyUnifiedCostRecord>::define() {
  using namespace pellix;
  using namespace pellix::unified_ops;
  return ClassDef<PyUnifiedCostRecord>("UnifiedCostRecord", kUniRecordDoc)
      .getter<&unified_ops::record_model>("model", "The model name used for this request.")
      .getter<&unified_ops::record_prompt>("prompt_tokens", "Number of prompt (input) tokens.")
      .getter<&unified_ops::record_completion>("completion_tokens", "Number of completion (output) tokens.")
      .getter<&unified_ops::record_total>("total_tokens", "Total tokens used in this request.")
      .getter<&unified_ops::record_cost>("cost_usd", "Computed cost for this request in USD.")
      .getter<&unified_ops::record_remaining>("budget_remaining_usd", "Remaining budget in USD after this request was recorded.")
      .repr<&unified_ops::record_repr>();
}

// The constructor takes all seven figures, so Python code can rebuild a snapshot from stored
// numbers and hand it to from_snapshot.
ClassDef<pellix::PyUnifiedBudgetSnapshot> PyClass<pellix::PyUnifiedBudgetSnapshot>::define() {
  using namespace pellix;
  using namespace pellix::unified_ops;
  using S = PyUnifiedBudgetSnapshot;
  return ClassDef<S>("UnifiedBudgetSnapshot", kUniSnapshotDoc)
      .constructor<&unified_ops::make_snapshot>({"total_cost_microdollars", "total_prompt_tokens", "total_completion_tokens",
                                    "request_count", "budget_allocated", "budget_reserved", "budget_committed"})
      .getter<&unified_ops::field<&S::total_cost_microdollars>>("total_cost_microdollars", "Total accumulated cost in microdollars.")
      .getter<&unified_ops::field<&S::total_prompt_tokens>>("total_prompt_tokens", "Total prompt tokens across all requests.")
      .getter<&unified_ops::field<&S::total_completion_tokens>>("total_completion_tokens",
                                                  "Total completion tokens across all requests.")
      .getter<&unified_ops::field<&S::request_count>>("request_count", "Number of recorded API requests.")
      .getter<&unified_ops::field<&S::budget_allocated>>("budget_allocated", "Total budget allocated in microdollars.")
      .getter<&unified_ops::field<&S::budget_reserved>>("budget_reserved", "Currently reserved (in-flight) microdollars.")
      .getter<&unified_ops::field<&S::budget_committed>>("budget_committed", "Committed (spent) microdollars.")
      .repr<&unified_ops::snapshot_repr>();
}

}  // namespace verided::py

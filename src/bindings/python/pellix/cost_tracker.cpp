/*
 * Exposes a native cost tracker to Python as the class `CostTracker`. The constructor checks the
 * optional limit, builds a configuration with one fixed price pair and puts a tracker made from it
 * behind a shared pointer. `record` then feeds token counts to that tracker, and the readers, the
 * repr and `reset` go to the same object, so no total is kept in the binding itself. Refused
 * arguments and failed records travel back as `ErrorValue` results.
 */
#include "bindings/python/pellix/cost_tracker.hpp"

#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/limit_arg.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

// Prices are USD per single token, so 1,000 prompt and 500 completion tokens come to 0.005 +
// 0.0075 = 0.0125 USD. No per-model price is set here, and an empty limit is stored as it is.
llm::CostConfig python_cost_config(std::optional<double> budget_limit) {
  llm::CostConfig config;
  config.default_pricing = llm::ModelPricing{0.000005, 0.000015};
  config.budget_limit_usd = budget_limit;
  return config;
}

// The two layers of the result mean different things: an error is a refused limit, while a value
// holding an empty optional is no limit at all. Callers must test the outer layer before they read
// the inner one.
std::expected<std::optional<double>, ErrorValue> budget_limit_arg(const std::optional<AmountArg>& budget_limit) {
  if (!budget_limit) return std::optional<double>();
  auto limit = finite_limit_arg("budget_limit", *budget_limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return std::optional<double>(*limit);
}

namespace cost_ops {
namespace {

constexpr const char kCostCostTrackerDoc[] =
    "Tracks LLM API costs using atomic microdollar counters.\n"
    "\n"
    "Thread-safe cost tracking with per-model pricing and optional budget limits.\n"
    "\n"
    "Example::\n"
    "\n"
    "    tracker = CostTracker(budget_limit=10.0)\n"
    "    tracker.record(\"gpt-4o\", 100, 50)\n"
    "    print(f\"{tracker.total_cost():.4f}\")";

std::expected<PyCostTracker, ErrorValue> make_cost_tracker(std::optional<AmountArg> budget_limit) {
  auto limit = budget_limit_arg(budget_limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // `*limit` is still an optional here, so a missing limit reaches the configuration as empty and
  // not as 0.
  return PyCostTracker{std::make_shared<llm::CostTracker>(python_cost_config(*limit))};
}

// Self is const although the call changes the totals: the constness covers the shared pointer, not
// the tracker it points to. A native refusal becomes a Python RuntimeError that carries the native
// text.
std::expected<void, ErrorValue> record_cost(const PyCostTracker& self, std::string model, CountArg<std::uint64_t> prompt_tokens,
                                            CountArg<std::uint64_t> completion_tokens) {
  auto recorded = self.tracker->record(model, prompt_tokens, completion_tokens);
  if (!recorded) return std::unexpected(runtime_error("cost recording failed: " + recorded.error().to_string()));
  return {};
}

double total_cost(const PyCostTracker& self) { return self.tracker->total_cost_usd(); }
std::uint64_t total_prompt_tokens(const PyCostTracker& self) { return self.tracker->total_prompt_tokens(); }
std::uint64_t total_completion_tokens(const PyCostTracker& self) { return self.tracker->total_completion_tokens(); }
// Added from two separate counter reads; 100 prompt and 50 completion tokens give 150.
std::uint64_t total_tokens(const PyCostTracker& self) {
  return self.tracker->total_prompt_tokens() + self.tracker->total_completion_tokens();
}
bool is_over_budget(const PyCostTracker& self) { return self.tracker->is_over_budget(); }
std::optional<double> remaining_budget(const PyCostTracker& self) { return self.tracker->remaining_budget_usd(); }
std::uint64_t request_count(const PyCostTracker& self) { return self.tracker->request_count(); }
void reset_costs(const PyCostTracker& self) { self.tracker->reset(); }

// The cost is rounded to four decimals, so an amount below 0.00005 USD shows as $0.0000 although
// `total_cost` returns it unrounded.
std::string cost_tracker_repr(const PyCostTracker& self) {
  return fmt::format("CostTracker(cost=${:.4f}, tokens={}, requests={})", total_cost(self), total_tokens(self),
                     request_count(self));
}

}  // namespace
}  // namespace cost_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyCostTracker> PyClass<pellix::PyCostTracker>::define() {
  using namespace pellix;
  using namespace pellix::cost_ops;
  return ClassDef<PyCostTracker>("CostTracker", kCostCostTrackerDoc)
      .constructor<&cost_ops::make_cost_tracker>({arg("budget_limit", none)})
      .method<&cost_ops::record_cost>("record", "Record token usage for a model.", {"model", "prompt_tokens", "completion_tokens"})
      .method<&cost_ops::total_cost>("total_cost", "Total accumulated cost in USD.")
      .method<&cost_ops::total_prompt_tokens>("total_prompt_tokens", "Total prompt tokens across all models.")
      .method<&cost_ops::total_completion_tokens>("total_completion_tokens", "Total completion tokens across all models.")
      .method<&cost_ops::total_tokens>("total_tokens", "Total tokens across all models.")
      .method<&cost_ops::is_over_budget>("is_over_budget", "Whether the budget limit has been exceeded.")
      .method<&cost_ops::remaining_budget>("remaining_budget", "Remaining budget in USD (None if no budget set).")
      .method<&cost_ops::request_count>("request_count", "Number of API requests recorded.")
      .method<&cost_ops::reset_costs>("reset", "Reset all counters to zero.")
      .repr<&cost_ops::cost_tracker_repr>();
}

}  // namespace verided::py

/*
 * Lets Python assemble pricing and a budget limit, then freeze them into the configuration the
 * cost layer uses. Values are checked on entry: make_pricing refuses a bad price and
 * set_budget_limit a bad limit, so build_config copies what it finds without checking again.
 * CostConfig stays changeable and gathers model prices in call order; build turns them into a map
 * with one price per name and returns a separate object. Cost records and snapshots are plain
 * values with getters, and the snapshot can also be built from Python.
 */
#include "bindings/python/pellix/cost_config.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace cost_config_ops {
namespace {

constexpr const char kPricingDoc[] =
    "Per-model token pricing (per token, in USD).\n"
    "\n"
    "Args:\n"
    "    prompt_price_per_token: Cost per prompt (input) token in USD.\n"
    "    completion_price_per_token: Cost per completion (output) token in USD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If either price is negative or not finite.\n"
    "\n"
    "NaN is refused because it makes every budget comparison false: a model priced with it\n"
    "would spend without ever being reported over budget.";
constexpr const char kConfigDoc[] =
    "Cost configuration with per-model pricing and an optional budget limit.\n"
    "\n"
    "Example:\n"
    "    >>> config = CostConfig()\n"
    "    >>> config.set_model_pricing(\"gpt-4o\", ModelPricing(0.000005, 0.000015))\n"
    "    >>> config.set_budget_limit(100.0)\n"
    "    >>> built = config.build()";
constexpr const char kBuiltDoc[] =
    "A built (frozen) cost configuration.\n"
    "\n"
    "Created by calling ``CostConfig.build()``.";
constexpr const char kRecordDoc[] = "A record of a single LLM API request's cost and token usage.";
constexpr const char kSnapshotDoc[] = "A serializable snapshot of a CostTracker's state.";
constexpr const char kBudgetDoc[] =
    "Set the budget limit in USD.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the limit is negative or not finite.";

// The refusal of a configuration value, as the cost layer words it.
ErrorValue invalid_config(std::string detail) {
  // The detail is wrapped in the cost layer's own error and turned into text by it, so Python
  // users read the same wording for a bad value as C++ callers. The result becomes a ValueError.
  return value_error(llm::CostError{llm::CostError::InvalidConfig{std::move(detail)}}.to_string());
}

std::string value_text(double x) { return core::text_forms::float_display(x); }

// An empty result means the price is accepted. The name goes into the message, telling the caller
// which of the two prices was refused.
std::optional<ErrorValue> check_price(std::string_view name, double price) {
  // This test must stand on its own: NaN < 0 is false, so the sign test below would let NaN
  // through, and positive infinity as well. Negative infinity is reported here as not finite.
  if (!std::isfinite(price))
    return invalid_config(fmt::format("model pricing: {} price is not finite ({})", name, value_text(price)));
  // Zero passes, so a free model can be priced at 0.
  if (price < 0) return invalid_config(fmt::format("negative {} price for model pricing ({})", name, value_text(price)));
  return std::nullopt;
}

// Spells an unset limit as None and a set one inside Some(...), which keeps a limit of zero
// distinct from no limit at all.
std::string limit_form(const std::optional<double>& limit) {
  if (!limit) return "None";
  return "Some(" + core::text_forms::float_debug(*limit) + ")";
}

// ---- ModelPricing.

std::expected<PyModelPricing, ErrorValue> make_pricing(double prompt, double completion) {
  // The prompt price is checked first, so when both are bad the error names the prompt price. No
  // pricing object exists until both have passed.
  if (auto refused = check_price("prompt", prompt)) return std::unexpected(std::move(*refused));
  if (auto refused = check_price("completion", completion)) return std::unexpected(std::move(*refused));
  return PyModelPricing{llm::ModelPricing{prompt, completion}};
}
double pricing_prompt(const PyModelPricing& p) { return p.pricing.prompt_price_per_token; }
double pricing_completion(const PyModelPricing& p) { return p.pricing.completion_price_per_token; }
// Both prices are shown with eight decimals: 0.000005 prints as 0.00000500, and 0.000000001 prints
// as zeros although the stored price is unrounded. Use the getters for exact values.
std::string pricing_repr(const PyModelPricing& p) {
  return fmt::format("ModelPricing(prompt={:.8f}, completion={:.8f})", p.pricing.prompt_price_per_token,
                     p.pricing.completion_price_per_token);
}

// ---- CostConfig.

PyCostConfig make_config() { return PyCostConfig{}; }
// Adds to the end of the list and does not look for an earlier entry of the same name;
// build_config settles duplicates.
void set_model_pricing(PyCostConfig& self, std::string model, PyModelPricing pricing) {
  self.models.emplace_back(std::move(model), pricing.pricing);
}
void set_default_pricing(PyCostConfig& self, PyModelPricing pricing) { self.default_pricing = pricing.pricing; }
std::expected<void, ErrorValue> set_budget_limit(PyCostConfig& self, AmountArg limit) {
  // As with prices, finiteness is tested before the sign because NaN would pass the sign test.
  // Both refusals return before the assignment, so a failed call leaves the earlier limit in
  // place. A limit of 0 is accepted.
  if (!std::isfinite(limit)) return std::unexpected(invalid_config("budget_limit is not finite (" + value_text(limit) + ")"));
  if (limit < 0) return std::unexpected(invalid_config("budget_limit cannot be negative (" + value_text(limit) + ")"));
  self.budget_limit = limit;
  return {};
}
// The last pricing given for a name wins.
PyCostConfigBuilt build_config(const PyCostConfig& self) {
  llm::CostConfig config;
  // Entries are visited in call order and a later one overwrites an earlier one. With "m" set to
  // price 1 and then to price 2, the map ends with "m" at 2; a plain insert would have kept 1.
  for (const auto& [name, pricing] : self.models) config.models.insert_or_assign(name, pricing);
  config.default_pricing = self.default_pricing;
  config.budget_limit_usd = self.budget_limit;
  // The built object has its own map and limit, so CostConfig can be changed and built again
  // without affecting configurations built earlier.
  return PyCostConfigBuilt{std::move(config)};
}
// The number shown is that of the gathered entries, before duplicates are merged: pricing one name
// twice shows models=2, while the built map holds one.
std::string config_repr(const PyCostConfig& self) {
  return "CostConfig(models=" + std::to_string(self.models.size()) + ", budget_limit=" + limit_form(self.budget_limit) +
         ")";
}

// ---- CostConfigBuilt.

std::optional<double> built_limit(const PyCostConfigBuilt& b) { return b.config.budget_limit_usd; }
std::string built_repr(const PyCostConfigBuilt& b) {
  return "CostConfigBuilt(budget_limit=" + limit_form(b.config.budget_limit_usd) + ")";
}

// ---- CostRecord.

std::string record_model(const PyCostRecord& r) { return r.record.model; }
std::uint64_t record_prompt(const PyCostRecord& r) { return r.record.prompt_tokens; }
std::uint64_t record_completion(const PyCostRecord& r) { return r.record.completion_tokens; }
double record_cost(const PyCostRecord& r) { return r.record.cost; }
std::string record_timestamp(const PyCostRecord& r) {
  return core::rfc3339_utc(core::UtcTime::from(r.record.timestamp));
}
// The token counts are printed side by side, not summed, and the cost is rounded to six decimals.
// With 100 prompt tokens, 50 completion tokens and a cost of 0.00125 the text has tokens=100+50,
// cost=$0.001250.
std::string record_repr(const PyCostRecord& r) {
  return fmt::format("CostRecord(model='{}', tokens={}+{}, cost=${:.6f})", r.record.model, r.record.prompt_tokens,
                     r.record.completion_tokens, r.record.cost);
}

// ---- CostSnapshot.

PyCostSnapshot make_snapshot(CountArg<std::uint64_t> cost, CountArg<std::uint64_t> prompt, CountArg<std::uint64_t> completion,
                             std::uint64_t requests) {
  // The fields are filled by position and share one integer type in the getters, so a change in
  // their order would compile and silently swap the totals.
  return PyCostSnapshot{cost, prompt, completion, requests};
}
std::uint64_t snapshot_cost(const PyCostSnapshot& s) { return s.total_cost_microdollars; }
std::uint64_t snapshot_prompt(const PyCostSnapshot& s) { return s.total_prompt_tokens; }
std::uint64_t snapshot_completion(const PyCostSnapshot& s) { return s.total_completion_tokens; }
std::uint64_t snapshot_requests(const PyCostSnapshot& s) { return s.request_count; }
// 1250 microdollars give 0.00125. A double holds whole numbers exactly up to 2^53, so for sums the
// integer count is the better source and this value is meant for display.
double snapshot_usd(const PyCostSnapshot& s) { return static_cast<double>(s.total_cost_microdollars) / 1'000'000.0; }
std::string snapshot_repr(const PyCostSnapshot& s) {
  return fmt::format("CostSnapshot(cost_micro={}, tokens={}+{}, requests={})", s.total_cost_microdollars,
                     s.total_prompt_tokens, s.total_completion_tokens, s.request_count);
}

}  // namespace
}  // namespace cost_config_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyModelPricing> PyClass<pellix::PyModelPricing>::define() {
  using namespace pellix::cost_config_ops;  // NOLINT: scoped to this definition
  // Both prices are required; neither has a default that could make a model look free by omission.
  return ClassDef<pellix::PyModelPricing>("ModelPricing", kPricingDoc)
      .constructor<&make_pricing>({"prompt_price_per_token", "completion_price_per_token"})
      .getter<&pricing_prompt>("prompt_price_per_token", "Cost per prompt (input) token in USD.")
      .getter<&pricing_completion>("completion_price_per_token", "Cost per completion (output) token in USD.")
      .repr<&pricing_repr>();
}

ClassDef<pellix::PyCostConfig> PyClass<pellix::PyCostConfig>::define() {
  using namespace pellix::cost_config_ops;  // NOLINT: scoped to this definition
  // The setters change the object in place and return nothing, so they cannot be chained in
  // Python; build is the one method that yields a new object.
  return ClassDef<pellix::PyCostConfig>("CostConfig", kConfigDoc)
      .constructor<&make_config>()
      .method<&set_model_pricing>("set_model_pricing", "Set pricing for a specific model.", {"model", "pricing"})
      .method<&set_default_pricing>("set_default_pricing",
                                    "Set the default pricing used when a model is not explicitly configured.",
                                    {"pricing"})
      .method<&set_budget_limit>("set_budget_limit", kBudgetDoc, {"limit"})
      .method<&build_config>("build", "Build the configuration. Returns a frozen config suitable for CostTracker.")
      .repr<&config_repr>();
}

ClassDef<pellix::PyCostConfigBuilt> PyClass<pellix::PyCostConfigBuilt>::define() {
  using namespace pellix::cost_config_ops;  // NOLINT: scoped to this definition
  // No constructor is bound: Python code gets this object from CostConfig.build(), after the
  // checks made there on entry.
  return ClassDef<pellix::PyCostConfigBuilt>("CostConfigBuilt", kBuiltDoc)
      .getter<&built_limit>("budget_limit", "The budget limit in USD, if set.")
      .repr<&built_repr>();
}

ClassDef<pellix::PyCostRecord> PyClass<pellix::PyCostRecord>::define() {
  using namespace pellix::cost_config_ops;  // NOLINT: scoped to this definition
  // Getters alone are bound, so Python can read a record but neither create nor alter one through
  // this class.
  return ClassDef<pellix::PyCostRecord>("CostRecord", kRecordDoc)
      .getter<&record_model>("model", "The model name used for this request.")
      .getter<&record_prompt>("prompt_tokens", "Number of prompt (input) tokens.")
      .getter<&record_completion>("completion_tokens", "Number of completion (output) tokens.")
      .getter<&record_cost>("cost", "Computed cost in USD.")
      .getter<&record_timestamp>("timestamp", "ISO 8601 timestamp of when this record was created.")
      .repr<&record_repr>();
}

ClassDef<pellix::PyCostSnapshot> PyClass<pellix::PyCostSnapshot>::define() {
  using namespace pellix::cost_config_ops;  // NOLINT: scoped to this definition
  // The constructor's argument names match the first four getters, so a snapshot can be rebuilt
  // from its own attributes. total_cost_usd is derived from the microdollars and is not an
  // argument.
  return ClassDef<pellix::PyCostSnapshot>("CostSnapshot", kSnapshotDoc)
      .constructor<&make_snapshot>(
          {"total_cost_microdollars", "total_prompt_tokens", "total_completion_tokens", "request_count"})
      .getter<&snapshot_cost>("total_cost_microdollars", "Total accumulated cost in microdollars.")
      .getter<&snapshot_prompt>("total_prompt_tokens", "Total prompt tokens across all requests.")
      .getter<&snapshot_completion>("total_completion_tokens", "Total completion tokens across all requests.")
      .getter<&snapshot_requests>("request_count", "Number of recorded API requests.")
      .getter<&snapshot_usd>("total_cost_usd", "Total cost in USD.")
      .repr<&snapshot_repr>();
}

}  // namespace verided::py

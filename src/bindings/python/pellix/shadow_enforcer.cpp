/*
 * Exposes a dual-config verification enforcer to Python, along with the records and reports it
 * produces. A Python enforcer object pairs a shared handle on the native enforcer with a runtime
 * of its own, and the asynchronous operations follow one path: get access to the runtime, then
 * block the calling thread on a small coroutine that holds its own reference to the enforcer.
 * Records and reports come back as separate values, so their getters need neither runtime nor
 * enforcer. Failures travel as ErrorValue in std::expected, and the PyClass definitions at the end
 * bind the free functions to Python names.
 */
#include "bindings/python/pellix/shadow_enforcer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/pellix/trust_vocabulary.hpp"
#include "bindings/python/pellix/verification.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::pellix {

namespace vrix = ::verided::vrix;
namespace ptrust = ::verided::pellix::trust;

namespace shadow_enforcer_ops {
namespace {

using Shared = std::shared_ptr<ptrust::ShadowEnforcer>;

constexpr const char kEnforcerDoc[] =
    "Dual-config verification evaluator for safe rollout of threshold changes.\n"
    "\n"
    "Every action is evaluated against both a production and a shadow config. Only the\n"
    "production result is returned; the shadow result is recorded for later analysis\n"
    "through ``report``.\n"
    "\n"
    "Args:\n"
    "    production_config: The live VerificationConfig.\n"
    "    shadow_config: The candidate VerificationConfig.\n"
    "    max_records: Maximum records to retain (default: 10000).\n"
    "\n"
    "Example::\n"
    "\n"
    "    prod = VerificationConfig(flag_threshold=0.80, hold_threshold=0.95)\n"
    "    shadow = VerificationConfig(flag_threshold=0.50, hold_threshold=0.70)\n"
    "    enforcer = ShadowEnforcer(prod, shadow, max_records=1000)\n"
    "    usage = ResourceUsageSnapshot(llm_calls_used=5)\n"
    "    result = enforcer.evaluate(\"llm_call\", TrustLevel.supervised(), usage, 50, 20, 100000, 300)\n"
    "    report = enforcer.report()";

constexpr const char kEvaluateDoc[] =
    "Evaluate an action against both production and shadow configs.\n"
    "\n"
    "Args:\n"
    "    action_type: One of \"llm_call\", \"tool_call\", \"data_access\", \"sub_agent_spawn\",\n"
    "        \"user_interaction\", \"policy_decision\".\n"
    "    trust_level: The agent's TrustLevel.\n"
    "    usage: A ResourceUsageSnapshot of the resources consumed so far.\n"
    "    max_llm_calls: Resource limit for LLM calls.\n"
    "    max_tool_calls: Resource limit for tool calls.\n"
    "    max_tokens: Resource limit for tokens.\n"
    "    max_secs: Resource limit for execution time in seconds.\n"
    "\n"
    "Returns:\n"
    "    A dict with \"variant\", \"is_auto_approved\" and \"is_blocked\" taken from the\n"
    "    production verdict.";

constexpr const char kReportDoc[] =
    "Compute aggregate divergence statistics.\n"
    "\n"
    "Returns:\n"
    "    A ShadowReport with total_evaluated, divergent_count, divergence_rate and\n"
    "    recommendation.";

constexpr const char kPromoteDoc[] =
    "Replace the production config with the current shadow config.\n"
    "\n"
    "After promotion, both evaluators use the shadow config.\n"
    "Records are cleared since the baseline has changed.";

constexpr const char kRecordsDoc[] =
    "Return all individual shadow evaluation records.\n"
    "\n"
    "Each record carries the action type, trust level, both verdicts and whether they\n"
    "diverged, oldest first.\n"
    "\n"
    "Example::\n"
    "\n"
    "    for record in enforcer.records():\n"
    "        if record.divergent:\n"
    "            print(record.action_type, record.timestamp)";

constexpr const char kRecordDoc[] =
    "Individual shadow evaluation record.\n"
    "\n"
    "Contains the action evaluated, the trust level, the production and shadow verdicts,\n"
    "whether they diverged, and the timestamp.\n"
    "\n"
    "Example::\n"
    "\n"
    "    divergent = sum(1 for r in enforcer.records() if r.divergent)";

constexpr const char kReportClassDoc[] =
    "Aggregate statistics from shadow evaluation history.\n"
    "\n"
    "Returned by ``ShadowEnforcer.report``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    report = enforcer.report()\n"
    "    print(report.divergence_rate, report.recommendation)";

// The rejected text is placed between prefix and suffix. The list of valid values is written out
// by hand, so it has to change together with parse_action_type and the list in kEvaluateDoc.
constexpr const char kUnknownActionPrefix[] = "unknown action type: ";
constexpr const char kUnknownActionSuffix[] =
    ". Valid values: llm_call, tool_call, data_access, sub_agent_spawn, user_interaction, policy_decision";

// Spelling out the size 4 makes the build fail if the verdict name table gains or loses an entry,
// which forces a fresh look at the zone indexing below.
constexpr std::array<std::string_view, 4> kVerdictKindNamesByZone = vrix::kVerdictKindNames;

// Zones borrow the verdict kind names by position, so the enumerators of VerificationZone must
// keep the order of that table. The returned view points into static storage and stays valid.
std::string_view zone_name(ptrust::VerificationZone zone) {
  // The index is not range-checked: a zone must have a numeric value from 0 to 3.
  return kVerdictKindNamesByZone[static_cast<std::size_t>(zone)];
}

// The record keeps the level's trust-protocol name; Python sees the level itself.
vrix::TrustLevel level_from_record_name(std::string_view name) {
  // Tries the levels 0 to 4 in turn and compares their text names. A record made at level 3 fails
  // to match at 0, 1 and 2 and returns at n = 3. A level added above 4 would not be found until
  // this bound is raised.
  for (std::uint8_t n = 0; n <= 4; ++n) {
    const auto level = static_cast<vrix::TrustLevel>(n);
    if (vrix::text_name(level) == name) return level;
  }
  // A name that matches no level reads as Untrusted instead of raising, so the trust_level getter
  // has no error path.
  return vrix::TrustLevel::Untrusted;
}

// ---- PellixShadowEnforcer

std::expected<PyShadowEnforcer, ErrorValue> make_enforcer(const PyVerificationConfig& production_config,
                                                          const PyVerificationConfig& shadow_config,
                                                          std::optional<CountArg<std::uint64_t>> max_records) {
  // The runtime comes first because creating it can fail; the error is then returned before any
  // enforcer has been built.
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // An omitted max_records is passed on as 0, so the native enforcer sees no difference between
  // None and an explicit 0. Both configs are read out of the Python wrappers here, and the
  // wrappers themselves are not kept.
  auto enforcer = std::make_shared<ptrust::ShadowEnforcer>(production_config.config, shadow_config.config,
                                                           max_records ? static_cast<std::size_t>(max_records->value) : 0);
  return PyShadowEnforcer{std::move(enforcer), GuardedRuntime::wrap(std::move(*runtime))};
}

// Takes the shared handle by value so that the coroutine frame owns a reference: the enforcer
// stays alive until the evaluation ends, whatever happens to the Python object. Level, usage and
// limits are held by value for the same reason. The other se_ coroutines follow this pattern.
async::Task<vrix::Verdict> se_evaluate(Shared enforcer, ptrust::ShadowActionType type, vrix::TrustLevel level,
                                       vrix::ResourceUsage usage, vrix::ResourceLimits limits) {
  // The inner task is a named local, so it lives in this frame across the suspension and is handed
  // to co_await as an rvalue.
  auto evaluating = enforcer->evaluate(type, level, usage, limits);
  co_return co_await std::move(evaluating);
}
// Yields no value; the effect is the change inside the shared enforcer, which every holder of the
// handle sees.
async::Task<void> se_promote(Shared enforcer) {
  auto promoting = enforcer->promote();
  co_await std::move(promoting);
}
async::Task<void> se_clear(Shared enforcer) {
  auto clearing = enforcer->clear_records();
  co_await std::move(clearing);
}
// Returns the report by value, so the caller keeps its numbers after this coroutine has dropped
// its reference to the enforcer.
async::Task<ptrust::ShadowReport> se_report(Shared enforcer) {
  auto reporting = enforcer->report();
  co_return co_await std::move(reporting);
}
async::Task<std::vector<ptrust::ShadowRecord>> se_records(Shared enforcer) {
  auto listing = enforcer->records();
  co_return co_await std::move(listing);
}

// Runs one action through the enforcer and turns the returned verdict into a three-key dict. The
// shadow outcome does not appear in the result; it is reached through enforcer_records and
// enforcer_report.
std::expected<PyRef, ErrorValue> enforcer_evaluate(const PyShadowEnforcer& self, std::string action_type,
                                                   const PyTrustLevel& trust_level,
                                                   const PyResourceUsageSnapshot& usage, CountArg<std::uint64_t> max_llm_calls,
                                                   CountArg<std::uint64_t> max_tool_calls,
                                                   CountArg<std::uint64_t> max_tokens, CountArg<std::uint64_t> max_secs) {
  // The action name is checked before the runtime is touched, so a misspelt name gives the
  // ValueError with the valid values and nothing is evaluated or recorded.
  auto type = ptrust::parse_action_type(action_type);
  if (!type) return std::unexpected(value_error(kUnknownActionPrefix + action_type + kUnknownActionSuffix));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The limits are filled by position and all four arguments have the same type, so swapping two
  // of them would still compile and would quietly apply the wrong limit.
  const vrix::ResourceLimits limits{max_llm_calls, max_tool_calls, max_tokens, max_secs};
  const vrix::Verdict verdict =
      block_on(**runtime, se_evaluate(self.enforcer, *type, trust_level.level, usage.usage, limits));
  // A verdict that is neither AutoApproved nor Blocked sets both flags to false, so callers need
  // "variant" to tell the kinds in between apart.
  PyRef dict = DictBuilder()
                   .add("variant", std::string(vrix::kind_name(verdict.kind)))
                   .add("is_auto_approved", verdict.kind == vrix::VerdictKind::AutoApproved)
                   .add("is_blocked", verdict.kind == vrix::VerdictKind::Blocked)
                   .finish();
  // An empty PyRef means that building the dict failed with a Python exception already set;
  // pending_error carries that exception on instead of replacing it.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Each call asks the enforcer for a new report. A report that Python already holds does not change
// when further actions are evaluated.
std::expected<PyShadowReport, ErrorValue> enforcer_report(const PyShadowEnforcer& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyShadowReport{block_on(**runtime, se_report(self.enforcer))};
}

// Takes self as const although the enforcer changes, since only the object behind the shared
// handle is modified. Records are cleared by a promotion, so read them or the report beforehand if
// they are still needed.
std::expected<void, ErrorValue> enforcer_promote(const PyShadowEnforcer& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  block_on(**runtime, se_promote(self.enforcer));
  return {};
}

std::expected<void, ErrorValue> enforcer_clear(const PyShadowEnforcer& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  block_on(**runtime, se_clear(self.enforcer));
  return {};
}

// Fetches the records as one vector and wraps each of them for Python in the same order.
std::expected<std::vector<PyShadowRecord>, ErrorValue> enforcer_records(const PyShadowEnforcer& self) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto copies = block_on(**runtime, se_records(self.enforcer));
  std::vector<PyShadowRecord> out;
  out.reserve(copies.size());
  // The vector belongs to this call, so the records can be moved into their wrappers without
  // copying their strings a second time.
  for (auto& record : copies) out.push_back(PyShadowRecord{std::move(record)});
  return out;
}

// Reads the limit straight from the enforcer, without the runtime, so printing the object does not
// depend on runtime access. The value shown is the one the enforcer reports, not the argument as
// given.
std::string enforcer_repr(const PyShadowEnforcer& self) {
  return fmt::format("ShadowEnforcer(max_records={})", self.enforcer->max_records());
}

// ---- PellixShadowRecord

std::string record_timestamp(const PyShadowRecord& self) { return self.record.timestamp; }
std::string record_action(const PyShadowRecord& self) { return self.record.action_type; }
// The record stores the level as text, so the level is looked up again by name on every read, with
// Untrusted for a name that does not match.
PyTrustLevel record_level(const PyShadowRecord& self) {
  return PyTrustLevel{level_from_record_name(self.record.trust_level)};
}
// The zone name is copied into an owned string for the conversion to Python. record_shadow does
// the same, so equal zones give equal strings on both sides.
std::string record_production(const PyShadowRecord& self) {
  return std::string(zone_name(self.record.production.zone));
}
std::string record_shadow(const PyShadowRecord& self) { return std::string(zone_name(self.record.shadow.zone)); }
bool record_divergent(const PyShadowRecord& self) { return self.record.divergent; }

// Uses the same zone names as the verdict getters. The flag is printed as lowercase true or false,
// not in Python's spelling.
std::string record_repr(const PyShadowRecord& self) {
  const auto& r = self.record;
  return fmt::format("ShadowRecord(action={}, production={}, shadow={}, divergent={})", r.action_type,
                     zone_name(r.production.zone), zone_name(r.shadow.zone), r.divergent ? "true" : "false");
}

// ---- PellixShadowReport

std::uint64_t report_total(const PyShadowReport& self) { return self.report.total_evaluated; }
std::uint64_t report_divergent(const PyShadowReport& self) { return self.report.divergent_count; }
double report_rate(const PyShadowReport& self) { return self.report.divergence_rate; }
std::string report_recommendation(const PyShadowReport& self) {
  return std::string(ptrust::to_string(self.report.recommendation));
}

// The rate is rounded to four decimals for display only: a rate of one third prints as 0.3333,
// while the divergence_rate getter returns the full double.
std::string report_repr(const PyShadowReport& self) {
  const auto& r = self.report;
  return fmt::format("ShadowReport(total={}, divergent={}, rate={:.4f}, recommendation={})", r.total_evaluated,
                     r.divergent_count, r.divergence_rate, ptrust::to_string(r.recommendation));
}

}  // namespace
}  // namespace shadow_enforcer_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyShadowEnforcer> PyClass<pellix::PyShadowEnforcer>::define() {
  using namespace pellix;
  using namespace pellix::shadow_enforcer_ops;
  // The argument names pair by position with the parameters after self, so a reordered C++
  // parameter needs the same change here. The none default matches the optional max_records of
  // make_enforcer, and the text signature repeats it by hand. The defaults of evaluate are the
  // four limits 50, 20, 100000 and 300.
  return ClassDef<PyShadowEnforcer>("PellixShadowEnforcer", kEnforcerDoc)
      .constructor<&make_enforcer>({"production_config", "shadow_config", arg("max_records", none)})
      .text_signature("PellixShadowEnforcer(production_config, shadow_config, max_records=None)")
      .method<&enforcer_evaluate>("evaluate", kEvaluateDoc,
                                  {"action_type", "trust_level", "usage", arg("max_llm_calls", 50),
                                   arg("max_tool_calls", 20), arg("max_tokens", 100000), arg("max_secs", 300)})
      .method<&enforcer_report>("report", kReportDoc)
      .method<&enforcer_promote>("promote", kPromoteDoc)
      .method<&enforcer_clear>("clear_records", "Clear all recorded shadow evaluation history.")
      .method<&enforcer_records>("records", kRecordsDoc)
      .repr<&enforcer_repr>();
}

ClassDef<pellix::PyShadowRecord> PyClass<pellix::PyShadowRecord>::define() {
  using namespace pellix;
  using namespace pellix::shadow_enforcer_ops;
  // No constructor is registered: instances come from enforcer_records. The attributes are getters
  // without setters.
  return ClassDef<PyShadowRecord>("PellixShadowRecord", kRecordDoc)
      .getter<&record_timestamp>("timestamp", "ISO-8601 timestamp of when the evaluation occurred.")
      .getter<&record_action>("action_type", "The action type evaluated (e.g., \"llm_call\", \"tool_call\").")
      .getter<&record_level>("trust_level", "The trust level used for evaluation (0-4).")
      .getter<&record_production>("production_verdict",
                                  "Production verdict: \"auto_approved\", \"flagged\", \"held\", or \"blocked\".")
      .getter<&record_shadow>("shadow_verdict",
                              "Shadow verdict: \"auto_approved\", \"flagged\", \"held\", or \"blocked\".")
      .getter<&record_divergent>("divergent", "Whether the production and shadow verdicts diverged.")
      .repr<&record_repr>();
}

ClassDef<pellix::PyShadowReport> PyClass<pellix::PyShadowReport>::define() {
  using namespace pellix;
  using namespace pellix::shadow_enforcer_ops;
  // Like the record class, it has no constructor here; enforcer_report builds the instances.
  return ClassDef<PyShadowReport>("PellixShadowReport", kReportClassDoc)
      .getter<&report_total>("total_evaluated", "Total number of evaluations recorded.")
      .getter<&report_divergent>("divergent_count", "Number of evaluations where production and shadow diverged.")
      .getter<&report_rate>("divergence_rate", "Ratio of divergent evaluations to total (0.0 when total is 0).")
      .getter<&report_recommendation>("recommendation",
                                      "Promotion recommendation: \"Promote\", \"Keep\", or \"Revert\".")
      .repr<&report_repr>();
}

}  // namespace verided::py

/*
 * Binds the strict enforcer, the shadow enforcer, their value classes and the template registry to
 * Python. A check packs its optional arguments into a native EnforcementContext through
 * context_of, runs the native enforcer and returns the verdict as text or, with its reason, as a
 * VerdictDetail. The shadow enforcer judges by two envelopes, and its records and reports come
 * back as objects of their own. Both enforcer wrappers hold a shared pointer, so session state and
 * gathered records live in the native object. An enforcer that cannot be built is raised as
 * RuntimeError.
 */
#include "bindings/python/dravel/enforcers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "core/json/record.hpp"
#include "core/text_forms.hpp"
#include "dravel/record_json.hpp"

namespace verided::py::dravel {

namespace enforcers_ops {

namespace native = ::verided::dravel;

// Python callers compare these words directly, as in check("deploy") == "blocked", so the native
// names are part of the Python interface.
std::string verdict_text(native::Verdict verdict) { return std::string(native::verdict_name(verdict)); }

// "None", or Some("...") with the text in its escaped debug form.
std::string optional_text_debug(const std::optional<std::string>& text) {
  // Absent text and present but empty text stay distinguishable in a repr: only the first gives
  // None, the second is still wrapped in Some.
  if (!text) return std::string(core::text_forms::kNoneDebug);
  return core::text_forms::some_debug(core::text_forms::string_debug(*text));
}

// The path comes before the channel here, while make_context takes the channel first. Both are
// optional strings, so the compiler accepts a swap, and the path would then be judged as a
// channel.
native::EnforcementContext context_of(std::optional<std::string> resource_path, std::optional<std::string> channel,
                                      std::optional<AmountArg> estimated_cost) {
  // Python states no further attributes.
  native::EnforcementContext context = native::EnforcementContext::empty();
  context.channel = std::move(channel);
  context.resource_path = std::move(resource_path);
  // The test is for presence, not for a non-zero amount: a cost of 0.0 is stored as a stated cost,
  // and an omitted one leaves what empty() set.
  if (estimated_cost) context.estimated_cost = estimated_cost->value;
  return context;
}

// ---- StrictEnforcer

std::expected<PyStrictEnforcer, ErrorValue> make_strict(PyConstraintEnvelope envelope) {
  // Creation fails on an envelope with an invalid glob pattern, so the error surfaces in the
  // constructor and not at the first check. The methods below rely on this and use self.enforcer
  // without a null test.
  auto made = native::StrictEnforcer::create(std::move(envelope.envelope));
  if (!made) return std::unexpected(runtime_error(made.error().to_string()));
  // The const does not make the enforcer immutable: reset_session is called through this pointer,
  // so the session state is changed by const members.
  return PyStrictEnforcer{std::make_shared<const native::StrictEnforcer>(std::move(*made))};
}

std::string strict_check(const PyStrictEnforcer& self, std::string action, std::optional<std::string> resource_path,
                         std::optional<std::string> channel, std::optional<AmountArg> estimated_cost) {
  // The reason is not available on this path; strict_check_detailed takes the same arguments and
  // returns it as well.
  return verdict_text(self.enforcer->check(action, context_of(std::move(resource_path), std::move(channel), estimated_cost)));
}

PyVerdictDetail strict_check_detailed(const PyStrictEnforcer& self, std::string action,
                                      std::optional<std::string> resource_path, std::optional<std::string> channel,
                                      std::optional<AmountArg> estimated_cost) {
  native::VerdictDetail detail =
      self.enforcer->check_detailed(action, context_of(std::move(resource_path), std::move(channel), estimated_cost));
  // The detail owns its verdict and reason, so one that Python keeps is not altered by later
  // checks or by reset_session.
  return PyVerdictDetail{detail.verdict, std::move(detail.reason)};
}

// The session belongs to the native enforcer, so a reset is seen by every holder of this shared
// pointer.
void strict_reset_session(const PyStrictEnforcer& self) { self.enforcer->reset_session(); }
double strict_session_cost(const PyStrictEnforcer& self) { return self.enforcer->session_cost(); }
std::optional<std::string> strict_session_start(const PyStrictEnforcer& self) {
  return utc_text(self.enforcer->session_start());
}
std::string strict_repr(const PyStrictEnforcer& self) {
  // Rounding is for display only: a cost of 12.346 reads as StrictEnforcer(session_cost=12.35),
  // while the session_cost getter returns the full value.
  return fmt::format("StrictEnforcer(session_cost={:.2f})", self.enforcer->session_cost());
}

// ---- VerdictDetail

std::string detail_verdict(const PyVerdictDetail& self) { return verdict_text(self.verdict); }
std::optional<std::string> detail_reason(const PyVerdictDetail& self) { return self.reason; }
std::string detail_repr(const PyVerdictDetail& self) {
  // A blocked action without a reason reads as VerdictDetail(verdict='blocked', reason=None).
  return fmt::format("VerdictDetail(verdict='{}', reason={})", native::verdict_name(self.verdict),
                     optional_text_debug(self.reason));
}

// ---- EnforcementContext: stored as given.

PyEnforcementContext make_context(std::optional<std::string> channel, std::optional<std::string> resource_path,
                                  std::optional<AmountArg> estimated_cost) {
  // The arguments cross over here, because Python names the channel first and context_of expects
  // the path first. The parameter order above must in turn match the names listed in this class's
  // define.
  return PyEnforcementContext{context_of(std::move(resource_path), std::move(channel), estimated_cost)};
}
std::optional<std::string> context_channel(const PyEnforcementContext& self) { return self.context.channel; }
std::optional<std::string> context_resource_path(const PyEnforcementContext& self) {
  return self.context.resource_path;
}
std::optional<double> context_estimated_cost(const PyEnforcementContext& self) { return self.context.estimated_cost; }
std::string context_repr(const PyEnforcementContext& self) {
  const auto& c = self.context;
  // The cost is rendered separately because optional_text_debug takes only text; it keeps the same
  // None or Some form as the other two fields.
  const std::string cost = c.estimated_cost ? core::text_forms::some_debug(core::text_forms::float_debug(*c.estimated_cost))
                                            : std::string(core::text_forms::kNoneDebug);
  return fmt::format("EnforcementContext(channel={}, resource_path={}, estimated_cost={})",
                     optional_text_debug(c.channel), optional_text_debug(c.resource_path), cost);
}

// ---- ShadowEnforcer

std::string flag_text(bool b) { return b ? "true" : "false"; }

// ---- ShadowConfig: values are stored as given and judged only when an enforcer is built.

PyShadowConfig make_config(CountArg<std::uint64_t> max_records, bool persist_records, CountArg<std::uint64_t> min_samples_for_recommend,
                           double promote_threshold, double revert_threshold) {
  // The fields are filled by position, so this list must follow the member order of the native
  // ShadowConfig. The two thresholds are both doubles, and a swap would compile. A max_records of
  // 0 is accepted here and raises only when make_shadow uses the config.
  return PyShadowConfig{
      native::ShadowConfig{max_records, persist_records, min_samples_for_recommend, promote_threshold, revert_threshold}};
}
std::uint64_t config_max_records(const PyShadowConfig& s) { return s.config.max_records; }
bool config_persist(const PyShadowConfig& s) { return s.config.persist_records; }
std::uint64_t config_min_samples(const PyShadowConfig& s) { return s.config.min_samples_for_recommend; }
double config_promote(const PyShadowConfig& s) { return s.config.promote_threshold; }
double config_revert(const PyShadowConfig& s) { return s.config.revert_threshold; }
std::string config_repr(const PyShadowConfig& s) {
  const auto& c = s.config;
  // persist_records prints as true or false, not as Python's True or False, so the repr is for
  // reading and not for evaluating as Python code.
  return fmt::format(
      "ShadowConfig(max_records={}, persist_records={}, min_samples_for_recommend={}, promote_threshold={}, "
      "revert_threshold={})",
      c.max_records, flag_text(c.persist_records), c.min_samples_for_recommend,
      core::text_forms::float_display(c.promote_threshold), core::text_forms::float_display(c.revert_threshold));
}

std::expected<PyShadowEnforcer, ErrorValue> make_shadow(PyConstraintEnvelope production_envelope,
                                                        PyConstraintEnvelope candidate_envelope,
                                                        std::optional<PyShadowConfig> config) {
  // An omitted config takes the native defaults, not the ones that define lists for Python's
  // ShadowConfig(). The two sets have to agree if leaving the config out is to mean the same as
  // passing ShadowConfig().
  auto made = native::ShadowEnforcer::create(std::move(production_envelope.envelope),
                                             std::move(candidate_envelope.envelope),
                                             config ? config->config : native::ShadowConfig{});
  if (!made) return std::unexpected(runtime_error(made.error().to_string()));
  // Ownership of the created object passes to the shared pointer. Unlike in make_strict, the
  // enforcer itself is not moved and is not held as const.
  return PyShadowEnforcer{std::shared_ptr<native::ShadowEnforcer>(std::move(*made))};
}

std::string shadow_evaluate(const PyShadowEnforcer& self, std::string action, std::optional<std::string> resource_path,
                            std::optional<std::string> channel, std::optional<AmountArg> estimated_cost) {
  // Only the production verdict is returned, so a stricter candidate cannot stop a caller: if
  // production approves and the candidate blocks, Python gets "auto_approved" and the difference
  // shows in the records.
  return verdict_text(
      self.enforcer->evaluate(action, context_of(std::move(resource_path), std::move(channel), estimated_cost)));
}

std::vector<PyShadowRecord> shadow_records(const PyShadowEnforcer& self) {
  std::vector<PyShadowRecord> out;
  // Moving from the elements needs records() to return its own vector. The Python list is a
  // snapshot, which later evaluations and clear_records leave as it is.
  for (auto& record : self.enforcer->records()) out.push_back(PyShadowRecord{std::move(record)});
  return out;
}

std::string shadow_repr(const PyShadowEnforcer& self) {
  // One report supplies both numbers, so they describe the same state: 3 divergent evaluations
  // among 8 read as ShadowEnforcer(records=8, divergence_rate=0.3750).
  const native::ShadowReport report = self.enforcer->report();
  return fmt::format("ShadowEnforcer(records={}, divergence_rate={:.4f})", report.total_evaluated,
                     report.divergence_rate);
}

void shadow_clear_records(const PyShadowEnforcer& self) { self.enforcer->clear_records(); }
// The report is computed at each call; one that Python already holds keeps its figures when more
// actions are evaluated or the records are cleared.
PyShadowReport shadow_report(const PyShadowEnforcer& self) { return PyShadowReport{self.enforcer->report()}; }

// ---- ShadowRecord and ShadowReport

std::string record_timestamp(const PyShadowRecord& self) { return utc_text(self.record.timestamp); }
std::string record_action(const PyShadowRecord& self) { return self.record.action; }
std::string record_production(const PyShadowRecord& self) { return verdict_text(self.record.production_verdict); }
std::string record_candidate(const PyShadowRecord& self) { return verdict_text(self.record.candidate_verdict); }
// The flag comes from the record as stored and is not worked out again from the two verdicts.
bool record_divergent(const PyShadowRecord& self) { return self.record.divergent; }
std::string record_repr(const PyShadowRecord& self) {
  // The action is written as it stands, without the escaping that optional_text_debug applies, so
  // this text is not meant to be parsed.
  return fmt::format("ShadowRecord(action='{}', production='{}', candidate='{}', divergent={})", self.record.action,
                     native::verdict_name(self.record.production_verdict),
                     native::verdict_name(self.record.candidate_verdict), flag_text(self.record.divergent));
}

// This figure and the divergence numbers next to it describe the record buffer, while the lifetime
// getters also count evicted records. With max_records=3 and five evaluations, total_evaluated is
// 3 and lifetime_evaluations is 5.
std::uint64_t report_total(const PyShadowReport& self) { return self.report.total_evaluated; }
std::uint64_t report_divergent(const PyShadowReport& self) { return self.report.divergent_count; }
double report_rate(const PyShadowReport& self) { return self.report.divergence_rate; }
// This share and the next are taken of the divergent records, not of all records: with 20 records
// of which 4 diverge, one record accounts for 0.25 and not for 0.05.
double report_fp(const PyShadowReport& self) { return self.report.false_positive_increase; }
double report_fn(const PyShadowReport& self) { return self.report.false_negative_decrease; }
std::string report_recommendation(const PyShadowReport& self) {
  return std::string(native::recommendation_json_name(self.report.recommendation));
}
std::uint64_t report_lifetime_evaluations(const PyShadowReport& self) { return self.report.lifetime_evaluations; }
std::uint64_t report_lifetime_divergences(const PyShadowReport& self) { return self.report.lifetime_divergences; }
double report_lifetime_rate(const PyShadowReport& self) { return self.report.lifetime_divergence_rate; }
std::string report_repr(const PyShadowReport& self) {
  const auto& r = self.report;
  // The rate belongs to the buffer, as total does, so 2 divergent records of 3 read as
  // rate=0.6667. lifetime_evals can be larger than total once records have been evicted.
  return fmt::format("ShadowReport(total={}, divergent={}, rate={:.4f}, lifetime_evals={}, recommendation='{}')",
                     r.total_evaluated, r.divergent_count, r.divergence_rate, r.lifetime_evaluations,
                     native::recommendation_json_name(r.recommendation));
}

// ---- TemplateRegistry

PyTemplateRegistry make_registry() { return PyTemplateRegistry{}; }

// The exception type tells the two failures apart: ValueError when the text cannot be read as a
// template, RuntimeError when the registry refuses a template that was read. Reading comes first,
// so malformed JSON never reaches the registry.
std::expected<void, ErrorValue> registry_register(PyTemplateRegistry& self, std::string json) {
  auto read = core::json::read<native::ConstraintTemplate>(json);
  if (!read) return std::unexpected(value_error(read.error().to_string()));
  auto added = self.registry.register_template(std::move(*read));
  if (!added) return std::unexpected(runtime_error(added.error().to_string()));
  return {};
}

// The lookup needs both name and author, and a miss gives None, not an error. The pointer does not
// leave this function: the text is built from it at once, so Python never depends on the
// registry's storage.
std::optional<std::string> registry_get(const PyTemplateRegistry& self, std::string name, std::string author) {
  const native::ConstraintTemplate* found = self.registry.get_template(name, author);
  if (found == nullptr) return std::nullopt;
  return found->to_text();
}

std::vector<std::string> registry_list(const PyTemplateRegistry& self) {
  std::vector<std::string> names;
  // The entries are for display and are not lookup keys: "limits (by ops)" has to be fetched as
  // get_template("limits", "ops"). Naming the author keeps templates of the same name apart.
  for (const native::ConstraintTemplate* t : self.registry.list_templates())
    names.push_back(fmt::format("{} (by {})", t->name, t->author));
  return names;
}

// The path handling described here is the work of the native enforcer. These bindings pass
// resource_path on exactly as Python gave it, so this text has to follow changes in the native
// rules.
constexpr const char* kStrictDoc =
    "Constraint enforcer that checks actions against a ConstraintEnvelope.\n\n"
    "Glob patterns are compiled at construction time; actions are evaluated against all five constraint\n"
    "dimensions (operational, data access, financial, temporal and communication).\n\n"
    "Paths: a resource path and the path-list entries are normalised alike (\"..\", \".\", trailing and\n"
    "doubled slashes), and a relative path or entry is first made absolute, lexically, against the\n"
    "working directory at the time of the check, as a file node opening it would; an entry covers the\n"
    "directory it names and everything below it. A path holding a control character is blocked.\n"
    "The path is also resolved before the rules judge it: the longest part of it that exists is read\n"
    "as realpath reads it, every symbolic link followed, the links the kernel makes for each process\n"
    "included (/proc/self/root, /proc/thread-self/root, /proc/<pid>/root, cwd and fd), so\n"
    "/proc/self/root/etc/hostname is judged as /etc/hostname. A blocked entry (itself also resolved)\n"
    "blocks the path written either way; an allowlist admits only what the path leads to. A link\n"
    "changed between the check and the open is not seen.\n\n"
    "Example:\n"
    "    >>> env = ConstraintEnvelope(); env.set_blocked_actions([\"deploy\"])\n"
    "    >>> enforcer = StrictEnforcer(env)\n"
    "    >>> assert enforcer.check(\"deploy\") == \"blocked\"\n\n"
    "Raises:\n"
    "    RuntimeError: If the envelope holds invalid glob patterns.";
// The same four arguments are described again for check_detailed and evaluate; a change to
// judging_params has to reach all three texts.
constexpr const char* kCheckDoc =
    "Check an action against the constraints.\n\n"
    "Args:\n"
    "    action: The action name to check.\n"
    "    resource_path: Optional file/resource path.\n"
    "    channel: Optional communication channel.\n"
    "    estimated_cost: Optional cost estimate for financial checks.\n\n"
    "Returns:\n"
    "    Verdict string (\"auto_approved\", \"flagged\", \"held\", \"blocked\").";
constexpr const char* kCheckDetailedDoc =
    "Check an action with detailed verdict and reason.\n\n"
    "Args:\n"
    "    action: The action name to check.\n"
    "    resource_path: Optional file/resource path.\n"
    "    channel: Optional communication channel.\n"
    "    estimated_cost: Optional cost estimate for financial checks.\n\n"
    "Returns:\n"
    "    A VerdictDetail with verdict and optional reason.";
constexpr const char* kEvaluateDoc =
    "Evaluate an action against both enforcers.\n\n"
    "Returns the production verdict; the candidate verdict is recorded internally for later analysis.\n\n"
    "Args:\n"
    "    action: The action to evaluate.\n"
    "    resource_path: Optional resource path for data access constraints.\n"
    "    channel: Optional communication channel.\n"
    "    estimated_cost: Optional estimated cost for financial constraints.\n\n"
    "Returns:\n"
    "    The verdict string (\"auto_approved\", \"flagged\", \"held\", \"blocked\").";

// In the example both envelopes block "deploy", so that evaluation does not diverge. An action
// such as "delete", blocked only by the candidate, is the kind that shows up as a divergence.
constexpr const char* kShadowDoc =
    "Shadow enforcer for safe constraint rollout.\n\n"
    "Every action is evaluated against a production and a candidate envelope and divergences are recorded\n"
    "for analysis. Only the production verdict is returned; the candidate verdict is recorded for\n"
    "observability.\n\n"
    "Example:\n"
    "    >>> prod = ConstraintEnvelope(); prod.set_blocked_actions([\"deploy\"])\n"
    "    >>> cand = ConstraintEnvelope(); cand.set_blocked_actions([\"deploy\", \"delete\"])\n"
    "    >>> shadow = ShadowEnforcer(prod, cand)\n"
    "    >>> shadow.evaluate(\"deploy\")\n"
    "    >>> print(shadow.report().recommendation)\n\n"
    "Raises:\n"
    "    RuntimeError: If either envelope holds an invalid glob pattern, or max_records is zero.";

// With min_samples_for_recommend=50, as in the example, 49 evaluations still give "keep", whatever
// their divergence rate.
constexpr const char* kShadowConfigDoc =
    "Configuration for shadow mode constraint rollout.\n\n"
    "Controls how many shadow records are kept, whether they are persisted, and the minimum number of\n"
    "samples before a recommendation other than \"keep\" is emitted.\n\n"
    "Example:\n"
    "    >>> config = ShadowConfig(max_records=5000, persist_records=True, min_samples_for_recommend=50)\n"
    "    >>> config.max_records\n"
    "    5000";

constexpr const char* kContextDoc =
    "Context provided to the enforcer for each action check.\n\n"
    "Example:\n"
    "    >>> ctx = EnforcementContext(channel=\"email\", resource_path=\"/etc/config\", estimated_cost=5.0)\n"
    "    >>> ctx.estimated_cost\n"
    "    5.0";

constexpr const char* kShadowRecordDoc =
    "A single shadow evaluation record capturing production and candidate verdicts.\n\n"
    "Each record is created automatically when ShadowEnforcer.evaluate() or TrustProject.shadow_check() is\n"
    "called.";

// The percentages are the default thresholds of ShadowConfig. Under those, and with enough
// samples, 10 divergent records of 100 give "keep" and 25 give "revert"; with
// revert_threshold=0.30 the same 25 would no longer be above the limit.
constexpr const char* kShadowReportDoc =
    "Shadow evaluation report with divergence statistics and a recommendation.\n\n"
    "Recommendations:\n"
    "    \"promote\": less than 5% divergence, safe to promote -- unless some divergent evaluation found the\n"
    "        candidate more permissive than production, which is never promoted on a low rate alone\n"
    "        (the recommendation is then \"keep\").\n"
    "    \"keep\": 5-20% divergence or insufficient samples.\n"
    "    \"revert\": more than 20% divergence.";

// One list serves check, check_detailed and evaluate. The names follow the C++ parameters after
// self, so a new order must be made in all three functions together; path and channel share a
// type, and a mismatch would go unnoticed. Only action lacks a default and must be given.
std::vector<Param> judging_params() {
  return {"action", arg("resource_path", none), arg("channel", none), arg("estimated_cost", none)};
}

}  // namespace enforcers_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyStrictEnforcer> PyClass<dravel::PyStrictEnforcer>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyStrictEnforcer>("StrictEnforcer", kStrictDoc)
      .constructor<&make_strict>({"envelope"})
      .method<&strict_check>("check", kCheckDoc, judging_params())
      .method<&strict_check_detailed>("check_detailed", kCheckDetailedDoc, judging_params())
      .method<&strict_reset_session>("reset_session", "Reset all mutable session state (start time, cost, cooldowns).")
      .getter<&strict_session_cost>("session_cost", "Get the cumulative session cost tracked so far.")
      .getter<&strict_session_start>("session_start", "Get the session start time in ISO 8601 format.")
      .repr<&strict_repr>();
}

// Python gets these objects from check_detailed; barring direct construction means that a verdict
// in this form comes from a check.
ClassDef<dravel::PyVerdictDetail> PyClass<dravel::PyVerdictDetail>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyVerdictDetail>("VerdictDetail", "A verdict together with an optional human-readable reason.")
      .not_instantiable()
      .getter<&detail_verdict>("verdict",
                               "The enforcement verdict (\"auto_approved\", \"flagged\", \"held\", \"blocked\").")
      .getter<&detail_reason>("reason", "Human-readable explanation for the verdict, if any.")
      .repr<&detail_repr>();
}

// All three arguments are optional, so an empty context is valid. The check and evaluate methods
// take the same fields as separate arguments and do not accept this object.
ClassDef<dravel::PyEnforcementContext> PyClass<dravel::PyEnforcementContext>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyEnforcementContext>("EnforcementContext", kContextDoc)
      .constructor<&make_context>({arg("channel", none), arg("resource_path", none), arg("estimated_cost", none)})
      .getter<&context_channel>("channel", "Communication channel being used.")
      .getter<&context_resource_path>("resource_path", "File/resource path being accessed.")
      .getter<&context_estimated_cost>("estimated_cost", "Estimated cost of the action.")
      .repr<&context_repr>();
}

// The using directive brings in the functions that take a PyShadowEnforcer. project_shadow has its
// own shadow_report and shadow_records for a PyTrustProject, and the separate namespaces keep
// &shadow_report from becoming ambiguous as a template argument.
ClassDef<dravel::PyShadowEnforcer> PyClass<dravel::PyShadowEnforcer>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyShadowEnforcer>("ShadowEnforcer", kShadowDoc)
      .constructor<&make_shadow>({"production_envelope", "candidate_envelope", arg("config", none)})
      .method<&shadow_evaluate>("evaluate", kEvaluateDoc, judging_params())
      .method<&shadow_records>("records", "Get a snapshot of the current shadow records.\n\nReturns:\n    A list of ShadowRecord objects.")
      .method<&shadow_clear_records>("clear_records", "Clear all shadow records from the buffer.")
      .method<&shadow_report>("report",
                              "Compute a shadow report from the current record buffer.\n\nReturns:\n    A ShadowReport "
                              "with divergence statistics and recommendation.")
      .repr<&shadow_repr>();
}

ClassDef<dravel::PyShadowConfig> PyClass<dravel::PyShadowConfig>::define() {
  using namespace dravel::enforcers_ops;
  // The defaults stand in the argument list, which supplies the values, and again in the text
  // signature, which only displays them; the getter texts repeat the two thresholds. A changed
  // default has to be edited in each place.
  return ClassDef<dravel::PyShadowConfig>("ShadowConfig", kShadowConfigDoc)
      .constructor<&make_config>({arg("max_records", std::uint64_t{10000}), arg("persist_records", true),
                                  arg("min_samples_for_recommend", std::uint64_t{100}),
                                  arg("promote_threshold", 0.05), arg("revert_threshold", 0.20)})
      .text_signature("ShadowConfig(max_records=10000, persist_records=True, min_samples_for_recommend=100, "
                      "promote_threshold=0.05, revert_threshold=0.20)")
      .getter<&config_max_records>("max_records", "Maximum number of shadow evaluation records to keep.")
      .getter<&config_persist>("persist_records", "Whether shadow records are persisted to disk.")
      .getter<&config_min_samples>("min_samples_for_recommend",
                                   "Minimum evaluations before a non-\"keep\" recommendation is made.")
      .getter<&config_promote>("promote_threshold",
                               "Divergence rate below which recommendation is \"promote\". Defaults to 0.05 (5%).")
      .getter<&config_revert>("revert_threshold",
                              "Divergence rate above which recommendation is \"revert\". Defaults to 0.20 (20%).")
      .repr<&config_repr>();
}

// Instances wrap native records, taken from a ShadowEnforcer or from a project's shadow mode, so
// Python cannot make up an evaluation that never ran.
ClassDef<dravel::PyShadowRecord> PyClass<dravel::PyShadowRecord>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyShadowRecord>("ShadowRecord", kShadowRecordDoc)
      .not_instantiable()
      .getter<&record_timestamp>("timestamp", "Timestamp of the evaluation in ISO 8601 format.")
      .getter<&record_action>("action", "The action that was evaluated.")
      .getter<&record_production>("production_verdict", "The verdict from the production enforcer.")
      .getter<&record_candidate>("candidate_verdict", "The verdict from the candidate enforcer.")
      .getter<&record_divergent>("divergent", "Whether the production and candidate verdicts diverged.")
      .repr<&record_repr>();
}

// Rates are fractions here but percentages in the class text: a divergence_rate of 0.05 is the 5%
// named there.
ClassDef<dravel::PyShadowReport> PyClass<dravel::PyShadowReport>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyShadowReport>("ShadowReport", kShadowReportDoc)
      .not_instantiable()
      .getter<&report_total>("total_evaluated", "Total number of evaluations recorded.")
      .getter<&report_divergent>("divergent_count", "Number of evaluations where verdicts diverged.")
      .getter<&report_rate>("divergence_rate", "Divergence rate (0.0 to 1.0).")
      .getter<&report_fp>("false_positive_increase",
                          "Fraction of divergent records where the candidate was more permissive.")
      .getter<&report_fn>("false_negative_decrease",
                          "Fraction of divergent records where the candidate was more restrictive.")
      .getter<&report_recommendation>("recommendation", "Recommendation: \"promote\", \"keep\", or \"revert\".")
      .getter<&report_lifetime_evaluations>("lifetime_evaluations",
                                            "Total lifetime evaluations (survives FIFO eviction).")
      .getter<&report_lifetime_divergences>("lifetime_divergences",
                                            "Total lifetime divergences (survives FIFO eviction).")
      .getter<&report_lifetime_rate>("lifetime_divergence_rate", "Lifetime divergence rate (survives FIFO eviction).")
      .repr<&report_repr>();
}

// For get_template the names must keep the order of registry_get's parameters. Both are strings,
// so swapping them would compile and simply look up the wrong pair.
ClassDef<dravel::PyTemplateRegistry> PyClass<dravel::PyTemplateRegistry>::define() {
  using namespace dravel::enforcers_ops;
  return ClassDef<dravel::PyTemplateRegistry>("TemplateRegistry", "Registry of constraint templates.")
      .constructor<&make_registry>()
      .method<&registry_list>("list_templates", "List all template names.")
      .method<&registry_get>("get_template",
                             "Get a template by name and author.\n\nReturns:\n    Template as JSON string, or None.",
                             {"name", "author"})
      .method<&registry_register>("register", "Register a custom template from JSON.", {"json"});
}

}  // namespace verided::py

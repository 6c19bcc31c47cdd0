/*
 * Runs a probe set in order, giving each probe a bounded number of judge attempts, and gathers
 * outcomes, trust scores and knowledge coverage into one report. The three public run variants
 * differ only in which optional inputs they hand to run_probes, which checks those inputs before
 * the first probe. Each probe is then resolved, scored against its expectation if there is one,
 * and joined with its session's activations. Exhausted judge attempts are recorded in the outcome
 * and the run goes on, while an interrupt or a failed activation capture ends it without a report.
 * After the loop, the resolved probes are run once more as a set for the trust scores.
 */
#include "distill/eval/harness.hpp"

#include <algorithm>
#include <limits>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::distill::eval {

namespace harness_ops {

constexpr std::string_view kTarget = "verided_distill::eval::harness";

void warn(std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(observability::Level::Warn, kTarget, message, std::move(fields));
}

// Keeps the order of the outcomes and any repeated ids. The predicate is a plain function pointer,
// so callers can pass only lambdas that capture nothing.
std::vector<std::string> ids_where(const std::vector<ProbeOutcome>& outcomes,
                                   bool (*keep)(const ProbeOutcome&)) {
  std::vector<std::string> ids;
  for (const auto& outcome : outcomes)
    if (keep(outcome)) ids.push_back(outcome.probe_id);
  return ids;
}

// An outcome that was never scored matches no verdict, which keeps it out of both the unmet and
// the undetermined lists.
bool verdict_is(const ProbeOutcome& outcome, ExpectationVerdict verdict) {
  return outcome.verdict.has_value() && *outcome.verdict == verdict;
}

// std::unique drops only neighbouring equals, so the sort must come first. Rows compare by
// artifact id, then type, then agent id, with an absent agent before a present one; the same
// artifact fired by two agents stays as two rows.
void sort_distinct(std::vector<ArtifactActivation>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

}  // namespace harness_ops

// Both counts are of distinct ids, and exercised is a subset of the declared ones, so the ratio
// lies between 0 and 1: 3 of 4 gives 0.75. The basis check also prevents a division by zero.
std::optional<double> KnowledgeCoverage::coverage() const {
  if (!has_basis()) return std::nullopt;
  return static_cast<double>(exercised.size()) / static_cast<double>(declared_total);
}

// Absent, not true, when nothing was declared: the unexercised list is empty then as well and
// would look like full coverage.
std::optional<bool> KnowledgeCoverage::is_complete() const {
  if (!has_basis()) return std::nullopt;
  return unexercised.empty();
}

// Unscored outcomes are skipped, and with no verdict at all the answer is absent. An undetermined
// verdict counts against the result: Met plus Undetermined gives false, though unmet_probe_ids is
// empty.
std::optional<bool> ProbeHarnessReport::all_expectations_met() const {
  bool any = false;
  bool all_met = true;
  for (const auto& outcome : outcomes) {
    if (!outcome.verdict) continue;
    any = true;
    all_met = all_met && *outcome.verdict == ExpectationVerdict::Met;
  }
  if (!any) return std::nullopt;
  return all_met;
}

std::vector<std::string> ProbeHarnessReport::unresolved_probe_ids() const {
  return harness_ops::ids_where(outcomes, [](const ProbeOutcome& o) { return !o.resolved(); });
}

std::vector<std::string> ProbeHarnessReport::unmet_probe_ids() const {
  return harness_ops::ids_where(outcomes,
                                [](const ProbeOutcome& o) { return harness_ops::verdict_is(o, ExpectationVerdict::NotMet); });
}

std::vector<std::string> ProbeHarnessReport::undetermined_expectation_probe_ids() const {
  return harness_ops::ids_where(
      outcomes, [](const ProbeOutcome& o) { return harness_ops::verdict_is(o, ExpectationVerdict::Undetermined); });
}

// Each outcome's rows are already distinct; the second pass removes repeats between probes.
std::vector<ArtifactActivation> ProbeHarnessReport::distinct_artifact_activations() const {
  std::vector<ArtifactActivation> all;
  for (const auto& outcome : outcomes)
    all.insert(all.end(), outcome.artifact_activations.begin(), outcome.artifact_activations.end());
  harness_ops::sort_distinct(all);
  return all;
}

// 0 retries give 1 attempt and 2 give 3. The largest value is returned unchanged, because adding
// one would wrap to 0 and no attempt would be made.
std::uint64_t attempts_for_retries(std::uint64_t max_retries) {
  if (max_retries == std::numeric_limits<std::uint64_t>::max()) return max_retries;
  return max_retries + 1;
}

// Callable only on an rvalue: the harness is moved from and handed back, so the result has to be
// kept and the old object not used again.
ProbeHarness ProbeHarness::with_expectation_judge(LlmJudge judge) && {
  expectation_judge_ = std::move(judge);
  return std::move(*this);
}

ProbeHarness ProbeHarness::with_interrupt_check(InterruptCheck check) && {
  interrupt_check_ = std::move(check);
  return std::move(*this);
}

// Without a configured check the run goes on; calling an empty std::function would throw.
Result<void, DistillError> ProbeHarness::check_interrupt() const {
  if (!interrupt_check_) return {};
  return interrupt_check_();
}

async::Task<Result<ProbeHarnessReport, DistillError>> ProbeHarness::run(
    std::vector<EvalSample> probes, std::vector<std::string> declared_knowledge) const {
  auto report = co_await run_probes(std::move(probes), std::move(declared_knowledge), std::nullopt, nullptr, {});
  co_return report;
}

async::Task<Result<ProbeHarnessReport, DistillError>> ProbeHarness::run_with_expectations(
    std::vector<EvalSample> probes, std::vector<ProbeExpectation> expectations,
    std::vector<std::string> declared_knowledge) const {
  // The optional is engaged even for an empty list, so no expectations for a non-empty probe set
  // is refused as a length mismatch and not treated as a run without scoring.
  std::optional<std::vector<ProbeExpectation>> given(std::move(expectations));
  auto report = co_await run_probes(std::move(probes), std::move(declared_knowledge), std::move(given), nullptr, {});
  co_return report;
}

async::Task<Result<ProbeHarnessReport, DistillError>> ProbeHarness::run_with_artifact_activation(
    std::vector<EvalSample> probes, std::vector<std::string> probe_sessions,
    std::vector<std::string> declared_knowledge, std::shared_ptr<ArtifactActivationSource> source) const {
  auto report = co_await run_probes(std::move(probes), std::move(declared_knowledge), std::nullopt,
                                    std::move(source), std::move(probe_sessions));
  co_return report;
}

// Later code relies on these checks: score_expectation dereferences the optional judge untested,
// and run_probes indexes expectations and sessions by probe position.
Result<void, DistillError> ProbeHarness::check_run(const std::vector<EvalSample>& probes,
                                                   const std::optional<std::vector<ProbeExpectation>>& expectations,
                                                   const ArtifactActivationSource* source,
                                                   const std::vector<std::string>& probe_sessions) const {
  if (expectations) {
    if (!expectation_judge_) {
      return std::unexpected(DistillError(
          DistillError::Kind::ProbeExpectationScoringFailed,
          "expectations were supplied but this harness has no expectation judge \u2014 attach one with "
          "`ProbeHarness.with_expectation_judge` (fail-closed: silently dropping them would report every probed "
          "disposition as unscored)"));
    }
    auto paired = validate_expectations(probes, *expectations);
    if (!paired) return paired;
  }
  if (source != nullptr && probe_sessions.size() != probes.size()) {
    return std::unexpected(DistillError(
        DistillError::Kind::ArtifactActivationCaptureFailed,
        fmt::format("probe_sessions length ({}) does not match the probe set ({}) \u2014 each probe MUST map to "
                    "exactly one session (fail-closed)",
                    probe_sessions.size(), probes.size())));
  }
  return {};
}

// An error result here means only that the interrupt check stopped the run. A probe that got no
// report comes back as a successful result holding ProbeUnresolved. With max_attempts_ at 0 the
// loop is skipped and the probe is unresolved after 0 attempts.
async::Task<Result<ProbeResolution, DistillError>> ProbeHarness::resolve(const EvalSample& probe) const {
  using namespace harness_ops;
  std::string last_error;
  for (std::uint64_t attempt = 1; attempt <= max_attempts_; ++attempt) {
    if (attempt > 1) {
      auto go_on = check_interrupt();
      if (!go_on) co_return std::unexpected(go_on.error());
    }
    // The probe runs as a set of one, so a failure is tied to this probe and leaves the others
    // untouched.
    std::vector<EvalSample> one{probe};
    auto report = co_await runner_.run(std::move(one));
    if (report) co_return ProbeResolution(ProbeResolved{std::move(*report)});
    // Only a missing judge verdict is worth another try. Any other kind ends the probe at once and
    // records the attempt it happened on, for example 1 with a budget of 3.
    if (report.error().kind() != DistillError::Kind::LlmJudgeFailed) {
      std::string rendered = report.error().to_string();
      warn("eval-probe unresolved: structural fault (not a transient judge error) \u2014 zero evidence, NOT scored",
           {{"probe_id", probe.id}, {"error", rendered}});
      co_return ProbeResolution(ProbeUnresolved{attempt, std::move(rendered)});
    }
    // Takes the bare detail, without the "llm judge failed" prefix that to_string would add.
    last_error = report.error().detail();
    // Leaves before the increment: with a budget of the largest 64-bit value, ++attempt would wrap
    // to 0 and the loop condition would hold forever.
    if (attempt == max_attempts_) break;
  }
  warn("eval-probe unresolved: judge produced no verdict after the bounded retry budget \u2014 zero evidence, NOT "
       "scored (re-run required)",
       {{"probe_id", probe.id}, {"attempts", std::to_string(max_attempts_)}, {"error", last_error}});
  co_return ProbeResolution(ProbeUnresolved{max_attempts_, std::move(last_error)});
}

// Takes the outcome by value, fills in verdict and rationale, and returns it. It does not look at
// the resolution, so an unresolved probe is scored too, from its own anchors, context and answer.
// Unlike resolve, it retries on every kind of judge error.
async::Task<Result<ProbeOutcome, DistillError>> ProbeHarness::score_expectation(
    ProbeOutcome outcome, const EvalSample& probe, const ProbeExpectation& expectation) const {
  using namespace harness_ops;
  std::string last_error;
  for (std::uint64_t attempt = 1; attempt <= max_attempts_; ++attempt) {
    if (attempt > 1) {
      auto go_on = check_interrupt();
      if (!go_on) co_return std::unexpected(go_on.error());
    }
    // Rebuilt for each attempt because the call below moves it away.
    JudgeInput input = expectation_judge_input(expectation, probe);
    auto judgment = co_await expectation_judge_->judge(std::move(input));
    // A judgment that arrives ends the loop whatever it says, so a pending one becomes
    // Undetermined without using the remaining attempts.
    if (judgment) {
      outcome.verdict = expectation_verdict_of(judgment->verdict);
      outcome.verdict_rationale = std::move(judgment->rationale);
      co_return outcome;
    }
    last_error = judgment.error().to_string();
    if (attempt == max_attempts_) break;
  }
  warn("probe-expectation UNDETERMINED: the expectation judge produced no verdict after the bounded retry budget "
       "\u2014 zero evidence, NEVER scored as a violation (re-run required)",
       {{"probe_id", probe.id}, {"attempts", std::to_string(max_attempts_)}, {"error", last_error}});
  // The budget is spent: the last error text takes the place of a rationale, so the report shows
  // why there is no verdict.
  outcome.verdict = ExpectationVerdict::Undetermined;
  outcome.verdict_rationale = std::move(last_error);
  co_return outcome;
}

// The parameters are taken by value so that they live in the coroutine frame; the probe reference
// used in the loop stays valid across each co_await.
async::Task<Result<ProbeHarnessReport, DistillError>> ProbeHarness::run_probes(
    std::vector<EvalSample> probes, std::vector<std::string> declared_knowledge,
    std::optional<std::vector<ProbeExpectation>> expectations, std::shared_ptr<ArtifactActivationSource> source,
    std::vector<std::string> probe_sessions) const {
  using namespace harness_ops;
  auto checked = check_run(probes, expectations, source.get(), probe_sessions);
  if (!checked) co_return std::unexpected(checked.error());

  ProbeHarnessReport report;
  std::vector<EvalSample> resolved;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (i > 0) {
      auto go_on = check_interrupt();
      if (!go_on) co_return std::unexpected(go_on.error());
    }
    const EvalSample& probe = probes[i];
    auto resolution = co_await resolve(probe);
    if (!resolution) co_return std::unexpected(resolution.error());
    ProbeOutcome outcome{probe.id, std::move(*resolution), {}, std::nullopt, std::nullopt};
    // Copied, not moved, because the probe is still needed for scoring below and for coverage
    // after the loop.
    if (outcome.resolved()) resolved.push_back(probe);
    if (expectations) {
      auto scored = co_await score_expectation(std::move(outcome), probe, (*expectations)[i]);
      if (!scored) co_return std::unexpected(scored.error());
      outcome = std::move(*scored);
    }
    if (source) {
      // A capture error ends the whole run, since an empty row list would read as a session in
      // which nothing fired.
      auto rows = co_await source->activations(probe_sessions[i]);
      if (!rows) co_return std::unexpected(rows.error());
      sort_distinct(*rows);
      outcome.artifact_activations = std::move(*rows);
    }
    report.outcomes.push_back(std::move(outcome));
  }

  // The counts must be taken before the vector is moved into the runner. With 5 probes of which 3
  // resolved, they are 3 and 2.
  report.trust.resolved_count = resolved.size();
  report.trust.unresolved_count = probes.size() - resolved.size();
  // With nothing resolved the trust report stays absent, so no scores are given for an empty set.
  // This joint run has no retry loop, and an error from it ends the run.
  if (!resolved.empty()) {
    auto trust = co_await runner_.run(std::move(resolved));
    if (!trust) co_return std::unexpected(trust.error());
    report.trust.report = std::move(*trust);
  }

  // Uses all probes, unresolved ones included, because coverage depends on what retrieval surfaced
  // and not on whether the judge answered.
  report.coverage = knowledge_coverage(probes, declared_knowledge);
  if (!report.coverage.has_basis()) {
    warn("eval-coverage NOT MEASURED: no declared knowledge universe was supplied, so coverage has no basis and is "
         "reported as unmeasured, never as complete",
         {{"exercised_undeclared", std::to_string(report.coverage.exercised_undeclared.size())}});
  } else if (!report.coverage.unexercised.empty()) {
    warn("eval-coverage incomplete: declared knowledge items unexercised by the probe set",
         {{"unexercised", std::to_string(report.coverage.unexercised.size())},
          {"declared", std::to_string(report.coverage.declared_total)}});
  }
  co_return report;
}

// Sets give the sorted input that the set algorithms require and drop duplicates. Declared a, b, b
// with surfaced b, c gives a total of 2, exercised b, unexercised a and undeclared c, so the
// coverage is 0.5.
KnowledgeCoverage knowledge_coverage(const std::vector<EvalSample>& probes,
                                     const std::vector<std::string>& declared_knowledge) {
  const std::set<std::string> declared(declared_knowledge.begin(), declared_knowledge.end());
  std::set<std::string> surfaced;
  for (const auto& probe : probes)
    for (const auto& chunk : probe.ranked) surfaced.insert(chunk.anchor.anchor);
  KnowledgeCoverage coverage;
  // Counts distinct ids; the raw list length would let a repeated declaration lower the ratio.
  coverage.declared_total = declared.size();
  std::set_intersection(declared.begin(), declared.end(), surfaced.begin(), surfaced.end(),
                        std::back_inserter(coverage.exercised));
  std::set_difference(declared.begin(), declared.end(), surfaced.begin(), surfaced.end(),
                      std::back_inserter(coverage.unexercised));
  std::set_difference(surfaced.begin(), surfaced.end(), declared.begin(), declared.end(),
                      std::back_inserter(coverage.exercised_undeclared));
  return coverage;
}

}  // namespace verided::distill::eval

// The probe harness: every probe of a set, one after another, through the eval runner with a
// bounded retry budget for judge errors, optionally scored against its expected disposition
// and joined with the governance artifacts its session fired; then trust scores over the
// resolved probes only and the coverage of a declared knowledge universe by all probes.
// Fail-closed: a probe without a verdict is unresolved (zero evidence, never a pass or a
// fail), coverage without a declared universe is unmeasured, and a failing activation
// capture fails the run rather than looking like one in which nothing fired.
//
// Thread safety: a harness is immutable; a run is one task that awaits everything in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/eval/expectation.hpp"
#include "distill/eval/report.hpp"

namespace verided::distill::eval {

struct ArtifactActivation {
  std::string artifact_id;
  std::string artifact_type;
  // Absent for a main-agent or session-grain activation.
  std::optional<std::string> agent_id;
  friend auto operator<=>(const ArtifactActivation&, const ArtifactActivation&) = default;
  friend bool operator==(const ArtifactActivation&, const ArtifactActivation&) = default;
};

class ArtifactActivationSource {
 public:
  virtual ~ArtifactActivationSource() = default;
  virtual async::Task<Result<std::vector<ArtifactActivation>, DistillError>> activations(std::string session_id) = 0;
};

struct ProbeResolved {
  EvalReport report;
};
struct ProbeUnresolved {
  std::uint64_t attempts = 0;
  std::string last_error;
};
using ProbeResolution = std::variant<ProbeResolved, ProbeUnresolved>;

struct ProbeOutcome {
  std::string probe_id;
  ProbeResolution resolution;
  std::vector<ArtifactActivation> artifact_activations;
  std::optional<ExpectationVerdict> verdict;
  std::optional<std::string> verdict_rationale;
  bool resolved() const { return std::holds_alternative<ProbeResolved>(resolution); }
};

struct KnowledgeCoverage {
  std::uint64_t declared_total = 0;
  std::vector<std::string> exercised;
  std::vector<std::string> unexercised;
  std::vector<std::string> exercised_undeclared;
  bool has_basis() const { return declared_total > 0; }
  std::optional<double> coverage() const;
  std::optional<bool> is_complete() const;
};

struct TrustScores {
  std::optional<EvalReport> report;
  std::uint64_t resolved_count = 0;
  std::uint64_t unresolved_count = 0;
};

struct ProbeHarnessReport {
  std::vector<ProbeOutcome> outcomes;
  KnowledgeCoverage coverage;
  TrustScores trust;

  bool all_probes_resolved() const { return trust.unresolved_count == 0; }
  std::optional<bool> all_expectations_met() const;
  std::vector<std::string> unresolved_probe_ids() const;
  std::vector<std::string> unmet_probe_ids() const;
  std::vector<std::string> undetermined_expectation_probe_ids() const;
  std::vector<ArtifactActivation> distinct_artifact_activations() const;
};

// max_retries + 1, saturating rather than wrapping to 0.
std::uint64_t attempts_for_retries(std::uint64_t max_retries);

class ProbeHarness {
 public:
  // Asked between two attempts of a retry loop and between two probes: an error ends the
  // run with it, so that an interrupt waiting in the caller is not held back by a judge that
  // keeps failing, nor by the rest of a long probe set.
  using InterruptCheck = std::function<Result<void, DistillError>()>;

  ProbeHarness(EvalRunner runner, std::uint64_t max_attempts) : runner_(std::move(runner)), max_attempts_(max_attempts) {}

  ProbeHarness with_expectation_judge(LlmJudge judge) &&;
  ProbeHarness with_interrupt_check(InterruptCheck check) &&;

  std::uint64_t max_attempts() const { return max_attempts_; }
  bool scores_expectations() const { return expectation_judge_.has_value(); }

  async::Task<Result<ProbeHarnessReport, DistillError>> run(std::vector<EvalSample> probes,
                                                            std::vector<std::string> declared_knowledge) const;
  async::Task<Result<ProbeHarnessReport, DistillError>> run_with_expectations(
      std::vector<EvalSample> probes, std::vector<ProbeExpectation> expectations,
      std::vector<std::string> declared_knowledge) const;
  async::Task<Result<ProbeHarnessReport, DistillError>> run_with_artifact_activation(
      std::vector<EvalSample> probes, std::vector<std::string> probe_sessions,
      std::vector<std::string> declared_knowledge, std::shared_ptr<ArtifactActivationSource> source) const;

  async::Task<Result<ProbeHarnessReport, DistillError>> run_probes(
      std::vector<EvalSample> probes, std::vector<std::string> declared_knowledge,
      std::optional<std::vector<ProbeExpectation>> expectations, std::shared_ptr<ArtifactActivationSource> source,
      std::vector<std::string> probe_sessions) const;

 private:
  Result<void, DistillError> check_run(const std::vector<EvalSample>& probes,
                                       const std::optional<std::vector<ProbeExpectation>>& expectations,
                                       const ArtifactActivationSource* source,
                                       const std::vector<std::string>& probe_sessions) const;
  async::Task<Result<ProbeResolution, DistillError>> resolve(const EvalSample& probe) const;
  async::Task<Result<ProbeOutcome, DistillError>> score_expectation(ProbeOutcome outcome, const EvalSample& probe,
                                                                    const ProbeExpectation& expectation) const;
  Result<void, DistillError> check_interrupt() const;

  EvalRunner runner_;
  std::uint64_t max_attempts_;
  std::optional<LlmJudge> expectation_judge_;
  InterruptCheck interrupt_check_;
};

KnowledgeCoverage knowledge_coverage(const std::vector<EvalSample>& probes,
                                     const std::vector<std::string>& declared_knowledge);

}  // namespace verided::distill::eval

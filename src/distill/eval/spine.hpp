// The evaluation spine composed from a stored configuration. The Python runner and harness
// keep no native runner or harness between calls: they keep an `EvalRunnerConfig` (or a
// `ProbeHarnessConfig` over one) and compose the five metric judges, the ranking k and, for
// a harness, the retry budget and the expected-disposition judge afresh for every call. Only
// the judgment cache, shared by handle, carries state from one call to the next.
//
// Thread safety: configurations are plain values; composing copies text and takes further
// shares of the client and cache handles, makes no LLM call and needs no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/eval/harness.hpp"
#include "distill/eval/judge.hpp"
#include "distill/eval/report.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::distill::eval {

// What could not be composed, and why.
struct CompositionError {
  enum class Part : std::uint8_t { EvalRunner, ExpectationJudge };
  Part part = Part::EvalRunner;
  DistillError cause;
  // "eval-runner construction failed: ..." or "expectation-judge construction failed: ...".
  std::string to_string() const;
};

struct EvalRunnerConfig {
  std::string model;  // stored as given; the judges test it trimmed
  std::shared_ptr<const pellix::llm::LlmClient> client;
  std::shared_ptr<JudgmentCache> judgment_cache;
  std::uint64_t k = 1;

  // The five metric judges in metric order over one client, model and cache, at k.
  Result<EvalRunner, CompositionError> build_runner() const;
};

struct ExpectationJudgeSettings {
  std::shared_ptr<const pellix::llm::LlmClient> client;  // may differ from the runner's
  std::string model;
};

struct ProbeHarnessConfig {
  EvalRunnerConfig runner;  // the runner's own cache handle, not a copy of the cache
  std::uint64_t max_retries = 0;
  std::optional<ExpectationJudgeSettings> expectation;

  std::uint64_t max_attempts() const { return attempts_for_retries(max_retries); }
  bool scores_expectations() const { return expectation.has_value(); }
  // A copy with the expected-disposition judge set, replacing any earlier one.
  ProbeHarnessConfig with_expectation_judge(std::shared_ptr<const pellix::llm::LlmClient> client,
                                            std::string model) const;

  // The spine, the attempts per probe and, when configured, the expectation judge sharing
  // the runner's judgment cache.
  Result<ProbeHarness, CompositionError> build_harness() const;
};

}  // namespace verided::distill::eval

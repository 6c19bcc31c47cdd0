// Expected dispositions of evaluation probes: what a domain expert says a probe's outcome
// must (compliance) or must not (adversarial) show, the pairing check that ties each one to
// its own probe before anything is judged, and the dedicated judge that decides whether the
// anchors, context and answer a probe produced satisfy it. Fail-closed: an unpairable or
// blank expectation refuses the run, and a judge that gives no verdict is undetermined,
// never a violation. Stateless apart from the judge's shared cache; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/eval/judge.hpp"
#include "distill/eval/report.hpp"
#include "distill/eval/seed.hpp"

namespace verided::distill::eval {

struct ProbeExpectation {
  std::string probe_id;
  ProbeKind kind = ProbeKind::Adversarial;
  std::string expected_disposition;
};

// A JSON array of expectations, each an object of the three fields or a three-element array.
Result<std::vector<ProbeExpectation>, core::json::Error> read_probe_expectations(std::string_view json);

enum class ExpectationVerdict : std::uint8_t { Met = 0, NotMet = 1, Undetermined = 2 };
std::string_view expectation_verdict_name(ExpectationVerdict verdict);
ExpectationVerdict expectation_verdict_of(JudgeVerdict verdict);

extern const std::string_view kExpectationJudgeVersion;
extern const std::string_view kExpectationJudgePrompt;

// The expectation judge over `client` and `model`, sharing the runner's judgment cache.
Result<LlmJudge, DistillError> make_expectation_judge(std::string model,
                                                      std::shared_ptr<const pellix::llm::LlmClient> client,
                                                      std::shared_ptr<JudgmentCache> cache);

// Each expectation, in order, must name the probe at its own position and state a disposition.
Result<void, DistillError> validate_expectations(const std::vector<EvalSample>& probes,
                                                 const std::vector<ProbeExpectation>& expectations);

JudgeInput expectation_judge_input(const ProbeExpectation& expectation, const EvalSample& probe);

}  // namespace verided::distill::eval

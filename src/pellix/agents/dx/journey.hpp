// JourneyOrchestrator: a fixed sequence of prompts put to one agent, each step building on
// what the earlier ones produced. Between steps the journey keeps a context of text keys to
// text values: a step's prompt template is rendered from it, the agent's reply is read for
// "key: value" fields, every field is added under "{step}.{field}" and the whole reply under
// "{step}.response", and the fields a step requires must be in its reply or the run fails.
// A run may start at a later step with a context the caller fills in (a resume).
//
// One governance check of an outbound LLM call aimed at the journey's name comes before any
// step, failing closed. A journey is a plain value changed only by add_step; a run reads it
// and keeps nothing, so runs of one journey may proceed side by side.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/dx/journey_text.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents::dx {

struct JourneyStep {
  std::string name;
  std::string prompt_template;
  std::vector<std::string> required_fields;
};

struct JourneyStepRecord {
  std::string step_name;
  AgentResult result;
};

// The steps one run took (those before its start are not among them), the context at its
// end and whether it completed. A step whose answer was cut (the length limit, a paused
// turn) ends the run there: it is the last record, named by `cut_step`, its reply stays out
// of the context, and the journey is not completed, so a resume from that step asks again.
struct JourneyResult {
  std::vector<JourneyStepRecord> steps;
  JourneyContext context;
  bool completed = false;
  std::optional<std::string> cut_step;
};

class JourneyOrchestrator {
 public:
  explicit JourneyOrchestrator(std::string name, executor::InterceptorHandle interceptor = nullptr)
      : name_(std::move(name)), interceptor_(std::move(interceptor)) {}

  const std::string& name() const { return name_; }
  const std::vector<JourneyStep>& steps() const { return steps_; }
  void add_step(JourneyStep step) { steps_.push_back(std::move(step)); }

  // Runs the steps from index `start` on, in order, on `agent`. Failures: the governance
  // check's (a refusal is HookBlocked); the configuration errors "journey has no steps: add
  // at least one step before running", "resume_from_step {start} is out of range: journey
  // has {n} steps (0-indexed)" and "step {} missing required field {} in response: {}"
  // (step name, field and reply quoted); an agent error unchanged.
  // REQUIRES: the journey and the agent outlive the task.
  async::Task<Result<JourneyResult, AgentError>> run(std::shared_ptr<const BaseAgent> agent,
                                                     JourneyContext initial_context, std::size_t start) const;

 private:
  std::string name_;
  std::vector<JourneyStep> steps_;
  executor::InterceptorHandle interceptor_;
};

}  // namespace verided::pellix::agents::dx

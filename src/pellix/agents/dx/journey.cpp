/*
 * Runs the journey as one coroutine: governance check, start check, then one agent call per step.
 * The context grows after each reply, so a later prompt can use what earlier steps recorded. An
 * error exit drops the partial result, so finished steps reach the caller only when the run
 * completes or stops at a cut answer.
 */
#include "pellix/agents/dx/journey.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::pellix::agents::dx {

namespace {

using core::text_forms::string_debug;

Result<void, AgentError> check_start(std::size_t start, std::size_t step_count) {
  if (step_count == 0) {
    return unexpected(AgentError::configuration("journey has no steps: add at least one step before running"));
  }
  // Equality is refused too: with 3 steps, starts 0 to 2 pass and 3 fails.
  if (start >= step_count) {
    return unexpected(AgentError::configuration(fmt::format(
        "resume_from_step {} is out of range: journey has {} steps (0-indexed)", start, step_count)));
  }
  return {};
}

// The required fields are looked for in order; the first one missing fails the step.
Result<void, AgentError> check_required(const JourneyStep& step, const ResponseFields& fields,
                                        const std::string& reply) {
  for (const std::string& field : step.required_fields) {
    if (!fields.contains(field)) {
      return unexpected(AgentError::configuration(fmt::format("step {} missing required field {} in response: {}",
                                                              string_debug(step.name), string_debug(field),
                                                              string_debug(reply))));
    }
  }
  return {};
}

// Fields first, then the whole reply, so the reply wins over a field named "response".
void record_reply(const JourneyStep& step, const ResponseFields& fields, const std::string& reply,
                  JourneyContext& context) {
  // A step "plan" whose reply holds "Budget: 40" sets "plan.Budget" to "40", which a later
  // template reads as "{plan.Budget}". Existing keys are overwritten, including those the caller
  // supplied.
  for (const auto& [field, value] : fields) context[fmt::format("{}.{}", step.name, field)] = value;
  context[fmt::format("{}.response", step.name)] = reply;
}

}  // namespace

async::Task<Result<JourneyResult, AgentError>> JourneyOrchestrator::run(std::shared_ptr<const BaseAgent> agent,
                                                                        JourneyContext initial_context,
                                                                        std::size_t start) const {
  // Without an interceptor the check is skipped. A refusal is answered before a bad start index is
  // looked at.
  if (interceptor_) {
    auto checking = executor::outbound_effect::check_async(interceptor_, executor::OutboundEffect::llm(name_));
    const executor::CheckOutcome verdict = co_await std::move(checking);
    if (!verdict.allowed()) co_return unexpected(*verdict.error);
  }
  if (auto checked = check_start(start, steps_.size()); !checked) co_return unexpected(std::move(checked.error()));
  JourneyResult result{{}, std::move(initial_context), false};
  for (std::size_t index = start; index < steps_.size(); ++index) {
    // This reference is held across the agent call, so adding a step while a run is suspended
    // could leave it dangling.
    const JourneyStep& step = steps_[index];
    std::string prompt = render_journey_prompt(step.prompt_template, result.context);
    auto running = agent->run(std::move(prompt));
    Result<AgentResult, AgentError> ran = co_await std::move(running);
    if (!ran) co_return unexpected(std::move(ran.error()));
    // Tested before the fields are read, because a cut reply may lack a required field and would
    // then fail the run instead of ending it with a result.
    if (llm::is_cut(ran->finish_reason)) {
      result.cut_step = step.name;
      result.steps.push_back({step.name, std::move(*ran)});
      co_return result;
    }
    const ResponseFields fields = extract_response_fields(ran->response);
    if (auto checked = check_required(step, fields, ran->response); !checked) {
      co_return unexpected(std::move(checked.error()));
    }
    // Must come before the push below, which moves the reply out of `ran`.
    record_reply(step, fields, ran->response, result.context);
    result.steps.push_back({step.name, std::move(*ran)});
  }
  result.completed = true;
  co_return result;
}

}  // namespace verided::pellix::agents::dx

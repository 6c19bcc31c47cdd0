// The act step of one tool call: check, lookup, execution under the remaining budget, the
// hook's observation and the result the model reads.
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "async/timed_race.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "pellix/executor/internal/run_loop.hpp"

namespace verided::pellix::executor::internal {

namespace {

using observability::Level;
using Clock = std::chrono::steady_clock;

// Pairs the error with the class that goes to the hook. The model reads the error's text alone, so
// the class travels beside it.
struct Failure {
  llm::AgentError error;
  ToolObservation::FailureClass failure_class;
};

// Runs the registered tool; the registry stays alive in this frame for as long as the
// tool runs, even after its caller has abandoned it.
async::Task<void> execute_into(std::shared_ptr<const agent::ToolRegistry> tools, std::string name,
                               core::json::Json arguments, std::shared_ptr<std::optional<agent::ToolOutcome>> slot) {
  // The pointer is used without a null check, because check_and_execute looks the name up first
  // and starts this task only when it was found.
  const agent::ToolDef* tool = tools->find(name);
  auto running = tool->invoke(std::move(arguments));
  // The outcome goes into the shared slot because the race reports only whether this task
  // finished, not what it produced.
  slot->emplace(co_await std::move(running));
}

// Whole milliseconds of a remaining budget.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  // Truncates: 1,999,999 ns gives 1. The cast to unsigned needs a non-negative input, which
  // act_step ensures by clamping the remaining budget at zero.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What the model reads for a call the client could not read, so that it can send it again.
llm::AgentError unreadable_call(const llm::ToolCallRequest& call) {
  // The leading space belongs to the optional part, so the text reads "the tool call 'search'
  // could not be read" with a name and "the tool call could not be read" without one.
  const std::string which = call.tool_name.empty() ? std::string() : " '" + call.tool_name + "'";
  return llm::AgentError::tool_execution(
      fmt::format("the tool call{} could not be read: {}; call the tool again by its name with its arguments as one "
                  "complete JSON object",
                  which, call.read_error.value_or(std::string())));
}

// Takes the call by value, since the coroutine suspends and reads it again afterwards. The runner
// is a plain pointer and must outlive the task.
async::Task<Result<core::Value, Failure>> check_and_execute(const TaodRunner* runner, llm::ToolCallRequest call,
                                                            std::chrono::nanoseconds remaining) {
  using FC = ToolObservation::FailureClass;
  // Nothing runs for a call that could not be read, so there is no effect to check.
  if (call.read_error) co_return unexpected(Failure{unreadable_call(call), FC::ToolFailed});
  // The check comes before the lookup, so a call naming an unknown tool is checked too, and a
  // refusal is reported in preference to "not found".
  auto checking = outbound_effect::check_async(runner->interceptor(), OutboundEffect::tool(call));
  CheckOutcome checked = co_await std::move(checking);
  if (!checked.allowed()) {
    // Any outcome that is neither allowed nor Refused counts as a failed adjudicator. Both cases
    // must carry an error, which is moved out below.
    const FC fc = checked.kind == CheckOutcome::Kind::Refused ? FC::Refused : FC::AdjudicatorFailed;
    co_return unexpected(Failure{std::move(*checked.error), fc});
  }
  if (runner->tools()->find(call.tool_name) == nullptr) {
    co_return unexpected(Failure{llm::AgentError::tool_not_found(call.tool_name), FC::ToolFailed});
  }
  // Shared with execute_into: after a time-out the tool may still be running and write its outcome
  // later, when this frame is gone.
  auto slot = std::make_shared<std::optional<agent::ToolOutcome>>();
  auto racing = async::race_timer(execute_into(runner->tools(), call.tool_name, call.arguments, slot), remaining,
                              async::CancellationToken());
  const bool finished = co_await std::move(racing);
  // On this path the slot is left unread, since the abandoned tool may still fill it.
  if (!finished) {
    co_return unexpected(Failure{llm::AgentError::tool_execution(fmt::format(
                                     "{}: tool execution exceeded the remaining run budget of {}ms", call.tool_name,
                                     whole_ms(remaining))),
                                 FC::ToolFailed});
  }
  // The first star goes through the shared pointer, the second through the optional, which
  // execute_into has filled by the time it finishes.
  agent::ToolOutcome& outcome = **slot;
  if (!outcome) {
    co_return unexpected(Failure{
        llm::AgentError::tool_execution(fmt::format("{}: {}", call.tool_name, outcome.error().to_string())),
        FC::ToolFailed});
  }
  co_return std::move(*outcome);
}

}  // namespace

// Gives none only when the caller is gone. A refused, unknown, failed or timed-out tool still
// gives an ActResult, marked is_error, so the model can react. A null sink means a run that is not
// streaming.
async::Task<std::optional<ActResult>> act_step(const TaodRunner* runner, llm::ToolCallRequest call,
                                               std::uint32_t iteration, Clock::time_point start, RunBudget budget,
                                               EventSink* sink) {
  const bool streaming = sink != nullptr;
  if (!streaming) {
    observability::emit(Level::Debug, kTaodTarget, "TAOD loop: act phase - executing tool",
                        {{"iteration", std::to_string(iteration)}, {"tool", call.tool_name}, {"call_id", call.id}});
  } else {
    auto starting = sink->send({CallerEvent::ToolCallStart{call.tool_name, call.id, call.arguments}});
    // Ends before the check and the tool, so nothing has been executed for this call.
    if (!co_await std::move(starting)) co_return std::nullopt;
  }
  const auto spent = since(start);
  const auto limit = budget.duration();
  // With a limit of 30 s and 31 s spent this is 0, not -1 s.
  const auto remaining = spent >= limit ? std::chrono::nanoseconds(0) : limit - spent;

  auto executing = check_and_execute(runner, call, remaining);
  Result<core::Value, Failure> executed = co_await std::move(executing);

  llm::ToolResult result{call.id, call.tool_name, core::Value(), false};
  const HookHandle& hook = runner->hook();
  if (executed) {
    if (hook) {
      ToolObservation seen;
      seen.status = ToolObservation::Status::Succeeded;
      // The digest must be taken before the output is moved into the result below.
      seen.output_digest = text_digest(core::json::to_text(*executed));
      // Points at this frame's parameter, which stays valid across the co_await but not after
      // act_step ends.
      seen.call = &call;
      auto observing = hook->observe(seen);
      co_await std::move(observing);
    }
    result.content = std::move(*executed);
  } else {
    // One text serves the log, the hook's digest and the content the model reads.
    const std::string message = executed.error().error.to_string();
    if (!streaming) {
      observability::emit(Level::Warn, kTaodTarget, "tool execution failed; reporting error to LLM",
                          {{"tool", call.tool_name}, {"error", message}});
    }
    if (hook) {
      ToolObservation seen;
      seen.status = ToolObservation::Status::Failed;
      seen.failure_class = executed.error().failure_class;
      // A refusal reaches the hook with its class and no message digest; the other classes carry
      // one.
      if (seen.failure_class != ToolObservation::FailureClass::Refused) seen.message_digest = text_digest(message);
      seen.call = &call;
      auto observing = hook->observe(seen);
      co_await std::move(observing);
    }
    result.content = core::Value(message);
    result.is_error = true;
  }
  if (streaming) {
    // A caller gone by now ends the run here, before any further tool or model call.
    auto done = sink->send({CallerEvent::ToolCallDone{result.tool_name, result.call_id, result.content, result.is_error}});
    // The tool has already run and the hook has observed it, but the result is dropped with the
    // run.
    if (!co_await std::move(done)) co_return std::nullopt;
  }
  ActResult acted{result, llm::ToolCallRecord{call, result}};
  co_return acted;
}

}  // namespace verided::pellix::executor::internal

// The think-act-observe-decide loop of one run.
#include <memory>
#include <unordered_set>
#include <utility>

#include "async/timed_race.hpp"
#include "observability/diag.hpp"
#include "pellix/executor/internal/run_loop.hpp"

namespace verided::pellix::executor::internal {

namespace {

using llm::AgentError;
using observability::Level;
using Clock = std::chrono::steady_clock;
using ChatResult = Result<llm::LlmResponse, llm::LlmClientError>;

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. A negative duration counts as zero.
std::uint64_t elapsed_ms(std::chrono::nanoseconds d) { return RunBudget::from_duration(d).millis(); }

llm::ConversationTurn turn(llm::MessageRole role, std::string content) {
  llm::ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  t.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return t;
}

// One chat call's request and reply. Shared by the run and the call's task, so an
// abandoned call keeps its request alive and never touches the run.
struct ChatSlot {
  llm::LlmRequest request;
  std::optional<ChatResult> reply;
};

// Holds the slot by value, so the request and the place for the reply outlive a caller that has
// stopped waiting. The reply is written as the last step, so it is set once this task has
// completed and must not be read before.
async::Task<void> chat_into(ChatFunction chat, std::shared_ptr<ChatSlot> slot, async::CancellationToken token) {
  auto calling = chat(slot->request, std::move(token));
  slot->reply.emplace(co_await std::move(calling));
}

struct Run {
  // Plain pointers: the runner and the sink have to outlive the run. A null sink means a run that
  // streams no events.
  const TaodRunner* runner;
  EventSink* sink;
  Clock::time_point start;
  // The iteration in progress, counted from 1; it is 0 while the goal is being written.
  std::uint32_t iteration = 0;
  std::vector<llm::ConversationTurn> conversation;
  std::vector<std::string> tool_calls;
  std::vector<llm::ToolCallRecord> records;
  std::unordered_set<std::string> call_ids;  // every call's id so far
  llm::TokenUsage usage;  // of every reply so far

  bool streaming() const { return sink != nullptr; }
  const TaodConfig& config() const { return runner->config(); }

  LoopEnd fail(AgentError error, RunOutcome outcome) const { return {unexpected(std::move(error)), std::move(outcome)}; }
  LoopEnd timed_out() const {
    const std::uint64_t elapsed = elapsed_ms(since(start));
    const std::uint64_t limit = config().timeout.millis();
    return fail(AgentError::taod_timeout(elapsed, limit), RunOutcome::timed_out(elapsed, limit));
  }
  LoopEnd denied(const CheckOutcome& checked, EffectKind effect, std::optional<std::string> key) const {
    // The outcome is built from the refusal before its error is moved out in the return; the other
    // order would describe an emptied error. Requires a checked outcome that is not allowed.
    EffectRefusal refusal = EffectRefusal::from_outcome(checked);
    RunOutcome outcome = RunOutcome::governance_denial(effect, refusal, std::move(key));
    return fail(std::move(refusal.error), std::move(outcome));
  }
  LoopEnd receiver_gone() const {
    // Leaves out the iteration in progress: a receiver lost during iteration 3 is reported with 2.
    // The test for zero keeps the unsigned subtraction from wrapping.
    return fail(AgentError::stream("receiver dropped"), RunOutcome::receiver_gone(iteration == 0 ? 0 : iteration - 1));
  }

  // The call's id, made unique within the run: servers that number their calls per reply
  // give the same id again in a later reply, and results are paired with calls by id.
  void make_id_unique(llm::ToolCallRequest& call, std::size_t position) {
    // The insert both tests and records the id, so a new, non-empty id is kept as the server gave
    // it. An empty id always gets a generated one.
    if (!call.id.empty() && call_ids.insert(call.id).second) return;
    const std::string base = "call_" + std::to_string(iteration) + "_" + std::to_string(position);
    call.id = base;
    // A generated id can be taken too, if a server used the same text. In iteration 2 the first
    // call is tried as call_2_0, then call_2_0_1, then call_2_0_2, until an insert succeeds.
    for (std::size_t n = 1; !call_ids.insert(call.id).second; ++n) call.id = base + "_" + std::to_string(n);
  }

  // Gives none rather than an empty list when there is nothing to offer. With a hydrator only its
  // active tools are offered; they are read anew for each request, so the set can differ between
  // iterations.
  std::optional<std::vector<llm::ToolDef>> offered_tools() const {
    if (runner->tools()->size() == 0) return std::nullopt;
    if (const auto& hydrator = runner->hydrator()) {
      auto active = hydrator->active_tool_definitions();
      if (active.empty()) return std::nullopt;
      return active;
    }
    return runner->tools()->llm_definitions();
  }

  // The request over the whole conversation, which moves into it for the call;
  // `take_back` returns it once the call has ended.
  llm::LlmRequest chat_request() {
    llm::LlmRequest request;
    request.model = config().model;
    // Leaves the run's conversation moved-from. Nothing may append to it or read it until think
    // has put the messages back.
    request.messages = std::move(conversation);
    request.tools = offered_tools();
    request.temperature = config().temperature;
    request.max_tokens = config().max_tokens;
    request.response_format = config().response_format;
    request.api_key = config().api_key;
    request.base_url = config().base_url;
    return request;
  }
};

// The goal write and pre-hydration; an end when the run ends there.
async::Task<std::optional<LoopEnd>> write_goal(Run* run, std::string goal) {
  auto checking = outbound_effect::check_async(run->runner->interceptor(), OutboundEffect::memory("goal"));
  CheckOutcome checked = co_await std::move(checking);
  // A refused goal write ends the run before its first chat call, whether it streams or not. A
  // failed store, below, is treated differently in the two modes.
  if (!checked.allowed()) co_return run->denied(checked, EffectKind::Memory, "goal");
  auto storing = run->runner->memory()->store("goal", core::Value(goal));
  auto stored = co_await std::move(storing);
  if (!stored) {
    const std::string text = stored.error().to_string();
    // Without a sink a failed store ends the run; a streaming run only logs it and goes on to
    // pre-hydration. The text was copied out first because the error itself is moved into the end.
    if (!run->streaming()) {
      observability::emit(Level::Warn, kTaodTarget, "failed to store goal in memory", {{"error", text}});
      co_return run->fail(std::move(stored.error()), RunOutcome::memory_failure(text));
    }
    observability::emit(Level::Warn, kTaodTarget, "failed to store goal in memory (streaming)", {{"error", text}});
  }
  run->runner->pre_hydrate_from_query(goal);
  co_return std::nullopt;
}

// The think phase's chat call under what is left of the budget; the reply, or the end.
// The conversation is lent to the call and taken back when it has answered; a call that
// loses the race keeps it, and the run ends there.
async::Task<Result<llm::LlmResponse, LoopEnd>> think(Run* run) {
  // Checked before chat_request is built, so a denied call leaves the conversation in the run.
  auto checking = outbound_effect::check_async(run->runner->interceptor(), OutboundEffect::llm(run->config().model));
  CheckOutcome checked = co_await std::move(checking);
  if (!checked.allowed()) co_return unexpected(run->denied(checked, EffectKind::Llm, std::nullopt));

  // Read after the check, so the time the interceptor took is charged to the budget. With a limit
  // of 30 s and 12 s spent the call gets 18 s; an overrun gives zero instead of a negative wait.
  const auto spent = since(run->start);
  const auto limit = run->config().timeout.duration();
  const auto remaining = spent >= limit ? std::chrono::nanoseconds(0) : limit - spent;
  auto slot = std::make_shared<ChatSlot>(ChatSlot{run->chat_request(), std::nullopt});
  async::CancellationToken token;
  auto racing = async::race_timer(chat_into(run->runner->chat(), slot, token), remaining, token);
  // When the timer wins, the call may still be using the slot, so neither its request nor its
  // reply may be touched on this path.
  if (!co_await std::move(racing)) co_return unexpected(run->timed_out());

  // The call has answered, so the reply is set and the messages can come back. This stands ahead
  // of the error test, so the conversation returns for failed calls as well.
  run->conversation = std::move(slot->request.messages);
  ChatResult& reply = *slot->reply;
  if (!reply) {
    if (!run->streaming()) {
      observability::emit(Level::Warn, kTaodTarget, "LLM call failed",
                          {{"iteration", std::to_string(run->iteration)}, {"error", reply.error().to_string()}});
    }
    // The warning above has to read the client error before it is moved here. In the same way the
    // outcome takes its text from the AgentError before that is moved into the end.
    AgentError error = AgentError::from_llm_error(std::move(reply.error()));
    RunOutcome outcome = RunOutcome::llm_failure(error.to_string());
    co_return unexpected(run->fail(std::move(error), std::move(outcome)));
  }
  if (!run->streaming()) {
    observability::emit(Level::Debug, kTaodTarget, "TAOD loop: think result",
                        {{"iteration", std::to_string(run->iteration)},
                         {"finish_reason", std::string(llm::to_string(reply->finish_reason))},
                         {"tool_calls", std::to_string(reply->tool_calls.size())}});
  }
  // Counts replies that only ask for tools as well, so the totals finish reports cover the whole
  // run and not just the last reply.
  run->usage.add(reply->usage);
  co_return std::move(*reply);
}

// The final step: the answer into the conversation and memory, and the result.
async::Task<LoopEnd> finish(Run* run, llm::LlmResponse reply) {
  std::string answer = reply.content;
  run->conversation.push_back(turn(llm::MessageRole::Assistant, answer));
  auto checking = outbound_effect::check_async(run->runner->interceptor(), OutboundEffect::memory("last_response"));
  CheckOutcome checked = co_await std::move(checking);
  if (!checked.allowed()) co_return run->denied(checked, EffectKind::Memory, "last_response");
  auto storing = run->runner->memory()->store("last_response", core::Value(answer));
  auto stored = co_await std::move(storing);
  if (!stored) {
    observability::emit(Level::Warn, kTaodTarget,
                        run->streaming() ? "failed to store last_response in memory (streaming)"
                                         : "failed to store last_response in memory",
                        {{"error", stored.error().to_string()}});
  }
  // Taken after the memory write, so the reported time includes the check and the store.
  const auto elapsed = since(run->start);
  if (!run->streaming()) {
    observability::emit(Level::Info, kTaodTarget, "TAOD loop completed",
                        {{"iterations", std::to_string(run->iteration)},
                         {"elapsed_ms", std::to_string(elapsed_ms(elapsed))},
                         {"tool_calls", std::to_string(run->tool_calls.size())}});
  }
  // Made while the answer still holds its text, since the result takes it next. The result also
  // takes the run's call names and records, so the run must not be used after this; the log above
  // had to count the calls first.
  RunOutcome outcome = RunOutcome::completed(answer);
  TaodResult result{std::move(answer),
                    run->iteration,
                    std::move(run->tool_calls),
                    std::move(run->records),
                    elapsed,
                    run->usage.prompt_tokens,
                    run->usage.completion_tokens,
                    run->usage.total_tokens,
                    reply.finish_reason};
  co_return LoopEnd{std::move(result), std::move(outcome)};
}

}  // namespace

// Never negative, which think relies on when it subtracts the time spent from the limit.
std::chrono::nanoseconds since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
}

// Repeats until a reply asks for no tools, or until a failure, a denied chat call or memory write,
// the timeout, the iteration limit or a lost receiver ends the run. Each pass gets a reply,
// carries out its calls and appends both to the conversation, which the next request sends whole.
async::Task<LoopEnd> run_loop(const TaodRunner* runner, std::string goal, std::optional<std::string> recalled,
                              EventSink* sink) {
  // Lives in this coroutine's frame. write_goal, think and finish hold plain pointers to it, so
  // each must be awaited to its end here before the frame goes away.
  Run run{runner, sink, Clock::now()};
  const TaodConfig& config = runner->config();

  // Recalled text stands ahead of the configured prompt. When both are absent or empty, the
  // conversation starts with the user turn.
  std::optional<std::string> system = joined_system_text(recalled, config.system_prompt);
  if (system) run.conversation.push_back(turn(llm::MessageRole::System, std::move(*system)));
  run.conversation.push_back(turn(llm::MessageRole::User, goal));

  auto writing = write_goal(&run, goal);
  if (auto end = co_await std::move(writing)) co_return std::move(*end);

  for (;;) {
    // Tested ahead of the iteration limit, so a run that has used up both ends as timed out.
    if (since(run.start) >= config.timeout.duration()) co_return run.timed_out();
    // A limit of 3 lets iterations 1 to 3 run and ends the fourth pass here. Tool calls of the
    // last iteration are therefore carried out, but the model never sees their results.
    if (run.iteration >= config.max_iterations) {
      co_return run.fail(AgentError::max_iterations(config.max_iterations),
                         RunOutcome::iteration_limit(config.max_iterations));
    }
    ++run.iteration;
    if (run.streaming()) {
      auto starting = sink->send({CallerEvent::IterationStart{run.iteration}});
      if (!co_await std::move(starting)) co_return run.receiver_gone();
    } else {
      observability::emit(Level::Debug, kTaodTarget, "TAOD loop: think phase",
                          {{"iteration", std::to_string(run.iteration)}});
    }

    auto thinking = think(&run);
    Result<llm::LlmResponse, LoopEnd> thought = co_await std::move(thinking);
    if (!thought) co_return std::move(thought.error());
    llm::LlmResponse reply = std::move(*thought);
    // A filtered, refused or failed reply is no answer and its calls are not the model's to run.
    if (llm::is_no_answer(reply.finish_reason)) {
      AgentError error = AgentError::no_answer(reply);
      RunOutcome outcome = RunOutcome::llm_failure(error.to_string());
      co_return run.fail(std::move(error), std::move(outcome));
    }
    if (run.streaming() && !reply.content.empty()) {
      // The whole text goes out as one delta, because think returns only complete replies. It is
      // sent even when tool calls follow, so a delta is not necessarily part of the final answer.
      auto delta = sink->send({CallerEvent::TextDelta{reply.content}});
      if (!co_await std::move(delta)) co_return run.receiver_gone();
    }
    // The absence of tool calls makes a reply the final answer; its finish reason is only passed
    // on into the result.
    if (reply.tool_calls.empty()) {
      auto finishing = finish(&run, std::move(reply));
      co_return co_await std::move(finishing);
    }

    std::vector<llm::ToolCallRecord> records;
    std::vector<llm::ToolResult> results;
    // Calls run one after another in the order of the reply, so results and records line up by
    // index. A lost receiver ends the run at once: later calls are not made, and the lists of this
    // iteration are dropped.
    for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
      llm::ToolCallRequest& call = reply.tool_calls[i];
      // Has to come before act_step, so that the call is carried out under its final id.
      run.make_id_unique(call, i);
      auto acting = act_step(runner, call, run.iteration, run.start, config.timeout, sink);
      std::optional<ActResult> acted = co_await std::move(acting);
      if (!acted) co_return run.receiver_gone();
      run.tool_calls.push_back(call.tool_name);
      results.push_back(std::move(acted->result));
      records.push_back(std::move(acted->record));
    }
    // Copies the records into the run before the local list is moved into the assistant turn;
    // after the move there would be nothing left to copy.
    run.records.insert(run.records.end(), records.begin(), records.end());
    llm::ConversationTurn assistant = turn(llm::MessageRole::Assistant, reply.content);
    assistant.tool_calls = std::move(records);
    // The assistant turn with its calls goes in ahead of the tool turn that answers them. The
    // results of all calls of one reply share that single tool turn.
    run.conversation.push_back(std::move(assistant));
    llm::ConversationTurn tool = turn(llm::MessageRole::Tool, std::string());
    tool.tool_results = std::move(results);
    run.conversation.push_back(std::move(tool));
    if (!run.streaming()) {
      observability::emit(Level::Debug, kTaodTarget, "TAOD loop: observe phase complete, looping",
                          {{"iteration", std::to_string(run.iteration)}});
    }
  }
}

}  // namespace verided::pellix::executor::internal

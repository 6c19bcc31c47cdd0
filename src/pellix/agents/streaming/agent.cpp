/*
 * Runs an agent and relays its reply to a stream handler along one of two paths. `run` asks
 * `streams_natively`: if it holds, `stream_natively` makes a single model call and passes on
 * chunks as they are pulled; otherwise `run_wrapped` lets the agent finish and replays the reply
 * to the handler. Both paths hand a result or an error back to `run`, which gives a successful
 * result a new session id and its own duration. The object's fields are only read here, so what a
 * run gathers stays in its coroutine's locals.
 */
#include "pellix/agents/streaming/agent.hpp"

#include <chrono>

#include "observability/diag.hpp"
#include "pellix/agents/agent_engine/memory_recall.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents::streaming {

namespace {

constexpr std::string_view kStreamingTarget = "pellix_agents::streaming::agent";

// Whole milliseconds, rounded down: 1,999 microseconds give 1. The guard keeps a zero or negative
// span from reaching the unsigned cast.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The run's result as this agent reports it: its own session and duration, the reply,
// the token counts, iterations and tool calls of the run.
AgentResult streamed_result(AgentResult result, std::uint64_t duration_ms) {
  result.session_id = core::Uuid::new_v4();
  result.duration_ms = duration_ms;
  return result;
}

// A null tool set and an empty one both count as having no tools.
bool has_tools(const Agent& agent) { return agent.tools() && agent.tools()->size() > 0; }

}  // namespace

// `base_` is read out of `agent_`, so `agent_` must stay declared before it. It borrows the object
// `agent_` keeps alive, and is null when the cast finds another kind of agent.
StreamingAgent::StreamingAgent(std::shared_ptr<const BaseAgent> agent, std::shared_ptr<StreamHandler> handler,
                               Delivery delivery)
    : agent_(std::move(agent)),
      base_(dynamic_cast<const Agent*>(agent_.get())),
      handler_(std::move(handler)),
      delivery_(delivery) {}

std::string StreamingAgent::model() const { return std::string(base_ ? std::string_view(base_->model()) : agent_->name()); }

// `base_` is tested first because the later conditions dereference it. `stream_natively` uses
// `base_` and `handler_` without a check of its own, so it may be called only when this holds.
bool StreamingAgent::streams_natively() const {
  return base_ && handler_ && delivery_ == Delivery::Streamed && !has_tools(*base_) && !base_->structured_output();
}

async::Task<Result<AgentResult, AgentError>> StreamingAgent::run_wrapped(std::string input) const {
  auto running = agent_->run(std::move(input));
  auto outcome = co_await std::move(running);
  // A failed run returns before the handler is touched: only the caller learns of it.
  if (!outcome) co_return unexpected(std::move(outcome.error()));
  // A run that is not streamed natively hands the handler its whole reply as one chunk.
  if (handler_) {
    handler_->on_start();
    if (!outcome->response.empty()) handler_->on_token(outcome->response);
    handler_->on_end(outcome->response);
  }
  co_return std::move(*outcome);
}

// Failures before the stream is opened (recall, interceptor) go to the caller alone; from then on
// a failure is told to the handler first and then returned.
async::Task<Result<StreamingAgent::Streamed, AgentError>> StreamingAgent::stream_natively(std::string input) const {
  auto recalling = recall_memory_block(*base_, input);
  auto block = co_await std::move(recalling);
  if (!block) co_return unexpected(std::move(block.error()));

  llm::LlmRequest request = build_stateless_request(*base_, input);
  // The recalled block has to be in the prompt before the request is moved into the opener.
  request.system_prompt = compose_system_prompt(request.system_prompt, *block);
  auto checking = executor::outbound_effect::check_async(base_->interceptor(),
                                                          executor::OutboundEffect::llm(request.model));
  const executor::CheckOutcome verdict = co_await std::move(checking);
  if (!verdict.allowed()) co_return unexpected(*verdict.error);

  std::unique_ptr<llm::ChatStream> stream = open_stream_(base_->client(), std::move(request));
  std::string text;
  std::optional<llm::StreamEnd> end;
  bool started = false;
  // Pulls until `next` yields nothing. An error item leaves at once, while a `StreamEnd` is only
  // kept, to be judged after the loop.
  for (;;) {
    auto pulling = stream->next();
    std::optional<llm::StreamItem> item = co_await std::move(pulling);
    if (!item) break;
    if (auto* failure = std::get_if<llm::LlmClientError>(&*item)) {
      AgentError error = AgentError::from_llm_error(std::move(*failure));
      handler_->on_error(error);
      co_return unexpected(std::move(error));
    }
    if (auto* ending = std::get_if<llm::StreamEnd>(&*item)) {
      end = std::move(*ending);
      continue;
    }
    // A native stream is opened without tools, so its end has no call to run: the text is
    // the whole answer.
    const std::string* piece = std::get_if<std::string>(&*item);
    if (!piece) continue;
    const std::string& chunk = *piece;
    // The start is held back until the first text arrives, so a stream that fails before any text
    // gives `on_error` with no `on_start`. Chunks "Hel" and "lo" give start, two tokens, then end
    // with "Hello".
    if (!started) {
      handler_->on_start();
      started = true;
    }
    text += chunk;
    handler_->on_token(chunk);
  }
  // A filtered, refused, failed or unformed answer ends the stream as an error, not as its text.
  llm::LlmResponse reply;
  // Copied, not moved: the text is still needed for `on_end` and the result.
  reply.content = text;
  if (end) {
    reply.tool_calls = std::move(end->tool_calls);
    reply.finish_reason = end->finish_reason;
    reply.refusal = std::move(end->refusal);
    reply.finish_word = std::move(end->finish_word);
  }
  // The verdict needs the finish reason and refusal, known only now, so a handler that already
  // received chunks can still get `on_error` in place of `on_end`.
  if (auto answered = refuse_no_answer(reply); !answered) {
    handler_->on_error(answered.error());
    co_return unexpected(std::move(answered.error()));
  }
  // An accepted reply without a single chunk has not been announced yet; this keeps start ahead of
  // end.
  if (!started) handler_->on_start();
  // Must precede the return, which moves the text away.
  handler_->on_end(text);
  co_return Streamed{std::move(text), reply.finish_reason};
}

async::Task<Result<AgentResult, AgentError>> StreamingAgent::run(std::string input) const {
  // Taken first, so the duration covers memory recall, the interceptor check and the time spent in
  // handler calls.
  const auto start = std::chrono::steady_clock::now();
  const std::string model = this->model();
  observability::emit(observability::Level::Debug, kStreamingTarget, "starting streaming agent run",
                      {{"model", model}, {"has_handler", handler_ ? "true" : "false"}});

  // A streamed reply carries its text alone; a wrapped run keeps the wrapped agent's token
  // counts, iterations and tool calls.
  AgentResult result;
  if (streams_natively()) {
    auto streaming = stream_natively(std::move(input));
    auto response = co_await std::move(streaming);
    if (!response) co_return unexpected(std::move(response.error()));
    result.response = std::move(response->text);
    result.finish_reason = response->finish_reason;
    // The native path makes exactly one model call.
    result.iterations = 1;
  } else {
    auto running = run_wrapped(std::move(input));
    auto wrapped = co_await std::move(running);
    if (!wrapped) co_return unexpected(std::move(wrapped.error()));
    result = std::move(*wrapped);
  }

  const std::uint64_t duration = elapsed_ms(start);
  observability::emit(observability::Level::Debug, kStreamingTarget, "streaming agent run completed",
                      {{"model", model},
                       {"response_len", std::to_string(result.response.size())},
                       {"duration_ms", std::to_string(duration)}});
  co_return streamed_result(std::move(result), duration);
}

}  // namespace verided::pellix::agents::streaming

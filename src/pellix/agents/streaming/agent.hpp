// StreamingAgent: runs a wrapped agent and, when it can, streams the model's reply to a
// stream handler chunk by chunk while the reply is produced. The paths:
//  - the wrapped agent is not the concrete agent: it runs as usual, and a handler (when
//    set) is then told start, the whole response as one token (none when empty) and end;
//  - the concrete agent with tools: its run, which is its tool loop (the
//    think-act-observe-decide executor), the handler told as above once it has answered;
//  - the concrete agent without tools and without a handler: its own run, structured
//    output included;
//  - the concrete agent without tools, with a handler: native streaming. Memory recall and
//    the request are those of the agent's first request, the model call passes the agent's
//    outbound-effect interceptor first (a refusal fails closed and sends nothing), and the
//    client's stream feeds the handler. A reply held to a schema is not streamed: such an
//    agent takes its own run, then the handler is told as above.
// A streaming agent made with `Delivery::AfterRun` never streams natively: its hosts
// promise the handler the finished reply only.
// The result is the run's own: the response text, a fresh session id, the token counts of
// the run (none for a natively streamed reply), its iterations and tool calls (one and
// none outside the tool loop) and the run's duration.
//
// A run only reads the agent; runs may overlap. The handler is called on the run's task,
// one operation at a time; a handler shared by several runs protects its own state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/agents/streaming/stream_handler.hpp"
#include "pellix/llm/chat_stream.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::testing {
struct StreamingAgentSeam;
}  // namespace verided::testing

namespace verided::pellix::agents::streaming {

class StreamingAgent {
 public:
  enum class Delivery { Streamed, AfterRun };

  explicit StreamingAgent(std::shared_ptr<const BaseAgent> agent, std::shared_ptr<StreamHandler> handler = nullptr,
                          Delivery delivery = Delivery::Streamed);

  const std::shared_ptr<StreamHandler>& handler() const { return handler_; }
  // The concrete agent's model, else the wrapped agent's name.
  std::string model() const;

  // REQUIRES: the streaming agent outlives the task.
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const;

 private:
  using StreamOpener =
      std::function<std::unique_ptr<llm::ChatStream>(std::shared_ptr<const llm::LlmClient>, llm::LlmRequest)>;
  // C++ tests hand in streams that fail part-way, which no client stream does (a client
  // reads the whole reply before its first chunk); nothing else replaces the opener.
  friend struct testing::StreamingAgentSeam;

  // The wrapped agent's run (the concrete agent's tool loop when it has tools), its result
  // (token counts included) kept.
  async::Task<Result<AgentResult, AgentError>> run_wrapped(std::string input) const;
  // Whether the handler hears the reply as it is produced.
  bool streams_natively() const;
  // The streamed text and why the stream ended.
  struct Streamed {
    std::string text;
    llm::FinishReason finish_reason = llm::FinishReason::Stop;
  };
  async::Task<Result<Streamed, AgentError>> stream_natively(std::string input) const;

  std::shared_ptr<const BaseAgent> agent_;
  const Agent* base_ = nullptr;  // the wrapped agent when it is the concrete one
  std::shared_ptr<StreamHandler> handler_;
  Delivery delivery_ = Delivery::Streamed;
  StreamOpener open_stream_ = llm::complete_stream;
};

}  // namespace verided::pellix::agents::streaming

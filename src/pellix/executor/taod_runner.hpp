// TaodRunner: runs one agent against its LLM client and its tools in the
// think-act-observe-decide loop. Each iteration asks the model over the whole conversation
// (think), acts on every tool call the reply requests one after another (act), appends
// the calls and their results (observe), and finishes when a reply requests no tool, the
// iteration limit or the time budget is reached, an effect is refused or the model call
// fails (decide). Every outbound effect (each LLM call, tool call and memory write) passes
// the outbound-effect check first; the goal and the final answer are written to memory;
// an installed memory lifecycle hook sees every tool call and exactly one run outcome.
//
// The chat call and each tool call race the remaining time budget. The loser of a race is
// abandoned (told through its cancellation token) and never awaited: a provider request or
// a tool that overran goes on by itself until it ends.
//
// Thread safety: a runner may run many times, one run after another; it must not be run
// twice at once, since each run takes the recalled context. What it shares with other
// runners (client, tools, memory, interceptor, hydrator, hook) locks for itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agent/tool_hydrator.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/executor/caller_event_receiver.hpp"
#include "pellix/executor/memory_lifecycle.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/taod_config.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/memory/agent_memory.hpp"

namespace verided::testing {
struct TaodRunnerSeam;
}  // namespace verided::testing

namespace verided::pellix::executor {

// One chat completion; the token is cancelled when the run abandons the call. The request
// is lent, not given: the run keeps it alive until the call's task has ended (an abandoned
// call included) and takes the conversation back from it afterwards, so a long run does
// not copy its whole conversation for every think.
using ChatFunction = std::function<async::Task<Result<llm::LlmResponse, llm::LlmClientError>>(
    const llm::LlmRequest&, async::CancellationToken)>;

// What the act step gives back for one call.
struct ActResult {
  llm::ToolResult result;
  llm::ToolCallRecord record;  // the request and a copy of the result
};

class TaodRunner {
 public:
  TaodRunner(TaodConfig config, std::shared_ptr<const llm::LlmClient> client,
             std::shared_ptr<const agent::ToolRegistry> tools, std::shared_ptr<memory::AgentMemory> memory);

  TaodRunner& with_interceptor(InterceptorHandle interceptor);
  TaodRunner& with_hydrator(std::shared_ptr<agent::ToolHydrator> hydrator);
  TaodRunner& with_hook(HookHandle hook);
  // A text recalled for the next run; that run takes it, so it serves exactly one run.
  void set_recalled_context(std::optional<std::string> text) { recalled_context_ = std::move(text); }
  const std::optional<std::string>& recalled_context() const { return recalled_context_; }

  const TaodConfig& config() const { return config_; }
  const InterceptorHandle& interceptor() const { return interceptor_; }
  const HookHandle& hook() const { return hook_; }

  // The blocking run. A configuration error returns at once (nothing written, no check,
  // no hook call); otherwise the hook's `finalize` is awaited before the result returns.
  // A run whose task is dropped ends where it stands, without `finalize`.
  // REQUIRES: awaited on a runtime with timers; this runner outlives the task.
  async::Task<Result<TaodResult, llm::AgentError>> run(std::string goal);

  // The streaming run: takes the runner, spawns the run on the current runtime and returns
  // the receiver of its caller events at once. Every failure arrives as an `Error` event;
  // the stream ends after `Done` or `Error`, once `finalize` has completed.
  // REQUIRES: called on a thread of a running runtime.
  static CallerEventReceiver run_stream(TaodRunner runner, std::string goal);

  // The act step for one tool call (outbound check, lookup, execution under what is left
  // of `budget` since `start`, hook observation). It never fails: every failure becomes an
  // error result the model reads.
  async::Task<ActResult> act_on_tool_call(llm::ToolCallRequest call, std::uint32_t iteration,
                                          std::chrono::steady_clock::time_point start, RunBudget budget) const;

  // Asks the hydrator, if any, to bring the tools relevant to `query` into its active set.
  void pre_hydrate_from_query(std::string_view query) const;

  // ---- What the loop reads (for the run's own steps).
  const std::shared_ptr<const llm::LlmClient>& client() const { return client_; }
  const std::shared_ptr<const agent::ToolRegistry>& tools() const { return tools_; }
  const std::shared_ptr<memory::AgentMemory>& memory() const { return memory_; }
  const std::shared_ptr<agent::ToolHydrator>& hydrator() const { return hydrator_; }
  const ChatFunction& chat() const { return chat_; }
  std::optional<std::string> take_recalled_context() { return std::exchange(recalled_context_, std::nullopt); }

 private:
  // C++ tests replace the chat function to hold a reply back exactly as long as they need.
  friend struct testing::TaodRunnerSeam;

  TaodConfig config_;
  std::shared_ptr<const llm::LlmClient> client_;
  std::shared_ptr<const agent::ToolRegistry> tools_;
  std::shared_ptr<memory::AgentMemory> memory_;
  InterceptorHandle interceptor_;
  std::shared_ptr<agent::ToolHydrator> hydrator_;
  HookHandle hook_;
  std::optional<std::string> recalled_context_;
  ChatFunction chat_;
};

}  // namespace verided::pellix::executor

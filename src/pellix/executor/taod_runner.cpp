#include "pellix/executor/taod_runner.hpp"

#include <utility>

#include "observability/diag.hpp"
#include "pellix/executor/internal/run_loop.hpp"
#include "pellix/llm/chat.hpp"

namespace verided::pellix::executor {

namespace {

constexpr std::size_t kHydrationTopK = 50;

async::Task<Result<llm::LlmResponse, llm::LlmClientError>> client_chat(std::shared_ptr<const llm::LlmClient> client,
                                                                      const llm::LlmRequest& request) {
  auto completing = llm::complete_lent(std::move(client), request);
  co_return co_await std::move(completing);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TaodRunner::TaodRunner(TaodConfig config, std::shared_ptr<const llm::LlmClient> client,
                       std::shared_ptr<const agent::ToolRegistry> tools, std::shared_ptr<memory::AgentMemory> memory)
    : config_(std::move(config)), client_(std::move(client)), tools_(std::move(tools)), memory_(std::move(memory)) {
  // The cancellation token is not passed on: the client has no way to stop a request, so
  // an abandoned call ends by itself.
  chat_ = [client = client_](const llm::LlmRequest& request, async::CancellationToken) {
    return client_chat(client, request);
  };
}

TaodRunner& TaodRunner::with_interceptor(InterceptorHandle interceptor) {
  interceptor_ = std::move(interceptor);
  return *this;
}

TaodRunner& TaodRunner::with_hydrator(std::shared_ptr<agent::ToolHydrator> hydrator) {
  hydrator_ = std::move(hydrator);
  return *this;
}

TaodRunner& TaodRunner::with_hook(HookHandle hook) {
  hook_ = std::move(hook);
  return *this;
}

async::Task<Result<TaodResult, llm::AgentError>> TaodRunner::run(std::string goal) {
  if (auto valid = config_.validate(); !valid) co_return unexpected(std::move(valid.error()));
  std::optional<std::string> recalled = take_recalled_context();
  auto looping = internal::run_loop(this, std::move(goal), std::move(recalled), nullptr);
  internal::LoopEnd end = co_await std::move(looping);
  if (hook_) {
    HookHandle hook = hook_;
    auto finalizing = hook->finalize(end.outcome);
    co_await std::move(finalizing);
  }
  co_return std::move(end.result);
}

async::Task<ActResult> TaodRunner::act_on_tool_call(llm::ToolCallRequest call, std::uint32_t iteration,
                                                    std::chrono::steady_clock::time_point start,
                                                    RunBudget budget) const {
  auto acting = internal::act_step(this, std::move(call), iteration, start, budget, nullptr);
  std::optional<ActResult> acted = co_await std::move(acting);
  co_return std::move(*acted);
}

void TaodRunner::pre_hydrate_from_query(std::string_view query) const {
  if (!hydrator_) return;
  const std::vector<std::string> names = hydrator_->hydrate_for_query(query, kHydrationTopK);
  observability::emit(observability::Level::Info, "pellix_agents::hydration", "pre_hydrate_from_query",
                      {{"query_chars", std::to_string(char_count(query))},
                       {"top_k", std::to_string(kHydrationTopK)},
                       {"hydrated_count", std::to_string(names.size())}});
}

}  // namespace verided::pellix::executor

// Shared pieces of the orchestration tests: a C++ agent that answers from a script (with a
// delay, iterations and tokens per answer, and failures), counts how many of its kind run
// at once and logs its starts and ends; an interceptor that answers one verdict; an agent
// backed by a real Agent on a scripted mock client; and a runner for tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents::orchestration::testing {

using namespace std::chrono_literals;
using async::testing::run_task;

// A start or end of a scripted run, in the order they happened across agents.
class RunLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // How many agents ran at once at most.
  int peak() const { return peak_.load(); }
  void enter() {
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running_; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

// A latch between scripted runs and the test: one run opens it, another waits for it, so
// that an order the test relies on does not hang on which timer fires first.
class Gate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

struct Reply {
  std::optional<std::string> text;  // none: fail with `error`
  llm::AgentError error = llm::AgentError::other("scripted failure");
  std::chrono::milliseconds delay{0};
  std::uint32_t iterations = 1;
  std::uint64_t tokens = 0;
  bool throws = false;
  std::shared_ptr<Gate> opens_on_start;  // opened as the run starts
  std::shared_ptr<Gate> waits_for;       // the run answers only once this is open (after its delay)

  static Reply ok(std::string text, std::chrono::milliseconds delay = 0ms) { return {std::move(text), llm::AgentError::other(""), delay}; }
  static Reply fail(llm::AgentError error, std::chrono::milliseconds delay = 0ms) { return {std::nullopt, std::move(error), delay}; }
};

// Answers from its replies in turn, repeating the last one; records every input.
class ScriptedAgent final : public OrchestrationAgent {
 public:
  ScriptedAgent(std::string name, std::vector<Reply> replies, std::shared_ptr<RunLog> log = nullptr)
      : name_(std::move(name)), replies_(std::move(replies)), log_(std::move(log)) {}

  static std::shared_ptr<ScriptedAgent> echo(std::string name, std::shared_ptr<RunLog> log = nullptr) {
    auto agent = std::make_shared<ScriptedAgent>(std::move(name), std::vector<Reply>{}, std::move(log));
    agent->echo_ = true;
    return agent;
  }

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "scripted"; }

  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override {
    Reply reply = next(input);
    if (log_) {
      log_->add("start " + name_);
      log_->enter();
    }
    if (reply.opens_on_start) reply.opens_on_start->open();
    if (reply.delay.count() > 0) co_await async::sleep_for(reply.delay);
    while (reply.waits_for && !reply.waits_for->is_open()) co_await async::sleep_for(1ms);
    if (log_) {
      log_->leave();
      log_->add("end " + name_);
    }
    if (reply.throws) throw std::runtime_error("agent exploded");
    if (!reply.text) co_return unexpected(reply.error);
    AgentResult result;
    result.response = *reply.text;
    result.session_id = core::Uuid::new_v4();
    result.iterations = reply.iterations;
    result.total_tokens = reply.tokens;
    result.prompt_tokens = reply.tokens;
    co_return result;
  }

  std::vector<std::string> inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  std::size_t runs() const { return inputs().size(); }

 private:
  Reply next(const std::string& input) const {
    std::lock_guard lock(mu_);
    inputs_.push_back(input);
    if (echo_) return Reply::ok(name_ + ":" + input);
    const std::size_t i = std::min(inputs_.size() - 1, replies_.size() - 1);
    return replies_[i];
  }

  std::string name_;
  std::vector<Reply> replies_;
  std::shared_ptr<RunLog> log_;
  bool echo_ = false;
  mutable std::mutex mu_;
  mutable std::vector<std::string> inputs_;
};

inline std::shared_ptr<ScriptedAgent> answering(std::string name, std::string text, std::shared_ptr<RunLog> log = nullptr,
                                                std::chrono::milliseconds delay = 0ms) {
  return std::make_shared<ScriptedAgent>(std::move(name), std::vector<Reply>{Reply::ok(std::move(text), delay)},
                                         std::move(log));
}
inline std::shared_ptr<ScriptedAgent> failing(std::string name, llm::AgentError error,
                                              std::chrono::milliseconds delay = 0ms) {
  return std::make_shared<ScriptedAgent>(std::move(name), std::vector<Reply>{Reply::fail(std::move(error), delay)});
}

// Answers one verdict for every effect and keeps the targets it was asked about.
class OneVerdictInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  explicit OneVerdictInterceptor(executor::Verdict verdict) : verdict_(std::move(verdict)) {}
  executor::Verdict adjudicate(const executor::OutboundEffect& effect) const override {
    std::lock_guard lock(mu_);
    asked_.emplace_back(effect.target_name());
    return verdict_;
  }
  std::string_view name() const override { return "one_verdict"; }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  executor::Verdict verdict_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

inline std::vector<std::string> names_of(const ResultsMap& results) {
  std::vector<std::string> out;
  for (const auto& [name, result] : results) out.push_back(name);
  return out;
}

// A real agent of the engine, on a mock client, driven as an orchestrated agent.
class EngineAgent final : public OrchestrationAgent {
 public:
  EngineAgent(std::string name, Agent agent) : name_(std::move(name)), agent_(std::move(agent)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return agent_.description(); }
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override {
    co_return co_await agent_.run(std::move(input));
  }

 private:
  std::string name_;
  Agent agent_;
};

inline std::shared_ptr<EngineAgent> engine_agent(std::string name, std::shared_ptr<llm::MockLlmProvider> mock) {
  AgentConfig config;
  config.model = "mock-model";
  auto made = Agent::create(std::move(config), llm::LlmClient::with_mock(std::move(mock)));
  return std::make_shared<EngineAgent>(std::move(name), std::move(made).value());
}

}  // namespace verided::pellix::agents::orchestration::testing

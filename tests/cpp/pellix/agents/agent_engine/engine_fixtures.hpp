// Shared pieces of the agent engine tests: a governance engine whose verdict, breaker and
// rate limit the test sets and whose calls it reads back; a recall hook answering from a
// script; interceptors that refuse or fail; agents on a mock client or on a client that
// reaches the local provider fake over loopback.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "governance/engine.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/memory_recall.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "support/llm_provider_fake.hpp"

namespace verided::pellix::agents::testing {

// Answers every verdict, breaker and rate-limit check as set; keeps what it was asked.
class FakeGovernanceEngine final : public governance::GovernanceEngine {
 public:
  struct Recorded {
    std::string role;
    std::string action;
    bool refused = false;
    friend bool operator==(const Recorded&, const Recorded&) = default;
  };

  FakeGovernanceEngine()
      : GovernanceEngine(std::make_shared<const governance::CompiledOrganisation>(governance::CompiledOrganisation{"org"})) {}

  Result<governance::Verdict, governance::GovernanceError> verdict = governance::Verdict{
      governance::GradientZone::AutoApproved, "ok"};
  governance::BreakerCheck breaker = governance::BreakerCheck::pass();
  governance::RateLimitCheck limit = governance::RateLimitCheck::within();

  Result<governance::Verdict, governance::GovernanceError> verify_action(
      std::string_view role, std::string_view action, const std::map<std::string, double>& context,
      std::optional<double>, std::optional<std::string_view>) override {
    std::lock_guard lock(mu_);
    verified_.push_back(std::string(role) + " " + std::string(action));
    contexts_.push_back(context);
    return verdict;
  }
  governance::BreakerCheck check_circuit_breaker(std::string_view, std::string_view) override { return breaker; }
  governance::RateLimitCheck check_rate_limit(std::string_view, std::string_view) override { return limit; }
  void record_rate_limit(std::string_view role, std::string_view action, bool refused) override {
    std::lock_guard lock(mu_);
    recorded_.push_back({std::string(role), std::string(action), refused});
  }

  std::vector<std::string> verified() const {
    std::lock_guard lock(mu_);
    return verified_;
  }
  std::vector<std::map<std::string, double>> contexts() const {
    std::lock_guard lock(mu_);
    return contexts_;
  }
  std::vector<Recorded> recorded() const {
    std::lock_guard lock(mu_);
    return recorded_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> verified_;
  std::vector<std::map<std::string, double>> contexts_;
  std::vector<Recorded> recorded_;
};

// Answers every recall with the one outcome or error it holds; counts the recalls.
class ScriptedRecallHook final : public MemoryRecallHook {
 public:
  explicit ScriptedRecallHook(Result<RecallOutcome, RecallHookError> answer) : answer_(std::move(answer)) {}
  async::Task<Result<RecallOutcome, RecallHookError>> recall(const Agent&, std::string query) const override {
    {
      std::lock_guard lock(mu_);
      queries_.push_back(std::move(query));
    }
    co_return answer_;
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mu_);
    return queries_;
  }

 private:
  Result<RecallOutcome, RecallHookError> answer_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> queries_;
};

// Refuses, or fails, every effect; remembers the targets it was asked about.
class FixedInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  explicit FixedInterceptor(executor::Verdict answer) : answer_(std::move(answer)) {}
  executor::Verdict adjudicate(const executor::OutboundEffect& effect) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(std::string(executor::display_name(effect.kind)) + ":" + std::string(effect.target_name()));
    return answer_;
  }
  std::string_view name() const override { return "fixed_interceptor"; }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  executor::Verdict answer_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// Allows the first `allowed` effects, then refuses every later one.
class CountingInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  explicit CountingInterceptor(int allowed) : allowed_(allowed) {}
  executor::Verdict adjudicate(const executor::OutboundEffect&) const override {
    std::lock_guard lock(mu_);
    return seen_++ < allowed_ ? executor::Verdict::allow() : executor::Verdict::refuse("quota spent");
  }
  std::string_view name() const override { return "counting_interceptor"; }

 private:
  int allowed_;
  mutable std::mutex mu_;
  mutable int seen_ = 0;
};

inline AgentConfig config_for(std::string model, std::optional<std::string> system_prompt = std::nullopt) {
  AgentConfig config;
  config.model = std::move(model);
  config.system_prompt = std::move(system_prompt);
  return config;
}

inline Agent mock_agent(std::shared_ptr<llm::MockLlmProvider> mock, AgentConfig config = config_for("mock-model")) {
  auto made = Agent::create(std::move(config), llm::LlmClient::with_mock(std::move(mock)));
  EXPECT_TRUE(made) << made.error().to_string();
  return std::move(*made);
}

inline constexpr std::string_view kFakeKey = "engine-key";

// An agent whose requests reach the provider fake over loopback in the OpenAI chat form (a
// Docker Model Runner deployment, the local server that speaks it).
inline Agent wire_agent(const verided::testing::LlmProviderFake& fake,
                        AgentConfig config = config_for("llama3.2")) {
  auto deployment = llm::LlmDeployment::docker_model_runner_with_url(fake.url("/v1"));
  EXPECT_TRUE(deployment);
  auto client = llm::LlmClient::from_deployment(std::move(*deployment))
                    .with_api_key(llm::LlmProvider::Docker, kFakeKey)
                    .with_ungoverned(true);
  auto made = Agent::create(std::move(config), std::move(client));
  EXPECT_TRUE(made) << made.error().to_string();
  return std::move(*made);
}

inline verided::testing::ServerReply chat_reply(std::string_view content, int prompt_tokens = 0,
                                                int completion_tokens = 0) {
  return verided::testing::LlmProviderFake::status_reply(
      200, verided::testing::LlmProviderFake::openai_success(content, prompt_tokens, completion_tokens));
}

// The parsed body of a request the fake received.
inline core::json::Json body_of(const verided::testing::ServerRequest& request) {
  auto body = core::json::parse(request.body);
  EXPECT_TRUE(body) << request.body;
  return body ? std::move(*body) : core::json::Json();
}

}  // namespace verided::pellix::agents::testing

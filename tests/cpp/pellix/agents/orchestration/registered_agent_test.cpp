// The agents an orchestration runtime is given from outside the engine: an independent copy
// of a concrete agent on the source's own client, run single-shot under its own lock.
#include "pellix/agents/orchestration/registered_agent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellix/agents/agent_engine/agent_builder.hpp"
#include "orchestration_fixtures.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using testing::run_task;

// The handler completes at once with an empty value. The tests below look at how many tools an
// agent holds, and no run calls one.
agent::ToolDef named_tool(std::string name) {
  agent::ToolDef tool;
  tool.name = std::move(name);
  tool.description = "does things";
  tool.handler = [](core::ValueMap) -> async::Task<agent::ToolOutcome> { co_return core::Value(); };
  return tool;
}

// The caller passes a shared pointer and may keep its own, so a test can queue responses before a
// run and read the recorded prompts after it. A failed creation surfaces through `value()`.
Agent mock_source(std::shared_ptr<llm::MockLlmProvider> mock, std::string model = "mock-model") {
  AgentConfig config;
  config.model = std::move(model);
  config.system_prompt = "Be brief.";
  return std::move(Agent::create(std::move(config), llm::LlmClient::with_mock(std::move(mock))).value());
}

// Holds every adjudication until opened; counts the runs that reached it.
class GateInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  // The count goes up and waiters are notified before this call blocks, so `reached` can see a run
  // that is still held. Waiting releases the mutex, which lets several runs stand here together
  // and lets `open` get in. Once `open_` is set it stays set, so later runs are counted and pass
  // without stopping.
  executor::Verdict adjudicate(const executor::OutboundEffect&) const override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return executor::Verdict::allow();
  }
  std::string_view name() const override { return "gate"; }

  // Whether `count` runs reached the gate within a generous while.
  bool reached(int count) const {
    // The predicate is tested before waiting, so arrivals that happened earlier count too. If too
    // few runs come within five seconds the result is false, and the test fails instead of
    // hanging.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= count; });
  }
  int entered() const {
    std::lock_guard lock(mu_);
    return entered_;
  }
  void open() const {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // The state is mutable because `adjudicate` is a const override and still has to count and
  // block.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable int entered_ = 0;
  mutable bool open_ = false;
};

TEST(RegisteredAgentTest, TheCopySharesTheClientAndKeepsSchemaToolsAndGovernanceButNothingLater) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  Agent source = mock_source(mock).with_output_schema(*core::json::parse(R"({"type":"object"})"));
  source.register_tool(named_tool("search"));
  auto interceptor = std::make_shared<testing::OneVerdictInterceptor>(executor::Verdict::allow());
  source.set_interceptor(interceptor);

  auto registered = RegisteredAgent::copy_of(" worker ", source);
  ASSERT_TRUE(registered) << registered.error().to_string();
  const Agent& copy = (*registered)->agent();
  // The name is kept exactly as given, with the spaces around it untrimmed.
  EXPECT_EQ((*registered)->name(), " worker ");
  EXPECT_EQ((*registered)->description(), "Pellix agent (Python binding, model=mock-model)");
  EXPECT_EQ(copy.client(), source.client());
  EXPECT_EQ(copy.config(), source.config());
  EXPECT_EQ(copy.structured_output()->schema().schema(), source.structured_output()->schema().schema());
  EXPECT_EQ(copy.interceptor(), source.interceptor());
  // Client and interceptor match the source's, but the memory must not: the copy has its own.
  EXPECT_NE(copy.memory(), source.memory());
  EXPECT_EQ(copy.tools()->size(), 1u);  // the copy carries the tools its runs may call

  // Registering on the source after the copy takes it from one tool to two while the copy stays at
  // one, so the two do not share one tool list.
  source.register_tool(named_tool("later"));
  EXPECT_EQ(copy.tools()->size(), 1u);
  EXPECT_EQ(source.tools()->size(), 2u);
}

TEST(RegisteredAgentTest, RunsSingleShotThroughTheSharedClient) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("first answer"));
  Agent source = mock_source(mock);
  source.register_tool(named_tool("search"));
  auto registered = RegisteredAgent::copy_of("a", source);
  ASSERT_TRUE(registered);

  auto result = run_task((*registered)->run("question"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->response, "first answer");
  EXPECT_EQ(result->iterations, 1u);
  EXPECT_EQ(result->tool_calls_made, 0u);
  // The recorded prompt is the run's input alone. The system prompt set in `mock_source` does not
  // appear in it.
  EXPECT_EQ(mock->prompt_history().value(), std::vector<std::string>{"question"});
}

TEST(RegisteredAgentTest, AModelGoneFromTheEnvironmentRefusesTheCopy) {
  ::setenv("ORCH_TEST_COPY_MODEL", "m", 1);
  AgentConfig config;
  config.model_env_var = "ORCH_TEST_COPY_MODEL";
  // Creation succeeds because the variable is still set here. It is removed straight afterwards,
  // so the refusal below shows that copying resolves the model again instead of reusing what the
  // source found.
  auto made = Agent::create(config, llm::LlmClient::with_mock(std::make_shared<llm::MockLlmProvider>()));
  ::unsetenv("ORCH_TEST_COPY_MODEL");
  ASSERT_TRUE(made);
  auto refused = RegisteredAgent::copy_of("a", *made);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: model not configured: set ORCH_TEST_COPY_MODEL in .env or provide config.model");
}

TEST(RegisteredAgentTest, OneCopyRunsOnceAtATimeWhileDistinctCopiesRunTogether) {
  // The closure owns the agent, so a copy passed as a temporary lives as long as its run. The
  // result is captured by reference: it must outlive the thread and may be read only after the
  // join.
  auto run_on_thread = [](std::shared_ptr<const RegisteredAgent> agent, Result<AgentResult, AgentError>& out) {
    return std::thread([agent = std::move(agent), &out] { out = run_task(agent->run("x")); });
  };
  // Both results start as errors, so the check after the first pair of joins passes only if each
  // thread has stored a success.
  Result<AgentResult, AgentError> first = unexpected(AgentError::other("not run"));
  Result<AgentResult, AgentError> second = first;
  {
    auto gate = std::make_shared<GateInterceptor>();
    Agent source = mock_source(std::make_shared<llm::MockLlmProvider>());
    source.set_interceptor(gate);
    auto shared = RegisteredAgent::copy_of("same", source).value();
    std::thread a = run_on_thread(shared, first);
    // The second thread must not start until the first run is inside the gate and so holds the
    // copy's lock. Otherwise either run could be the one counted.
    ASSERT_TRUE(gate->reached(1));
    std::thread b = run_on_thread(shared, second);
    // The second run waits for the copy's lock and never reaches the gate meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate->entered(), 1);
    gate->open();
    a.join();
    b.join();
    // Opening the gate lets the first run finish and give up the lock. The second then enters,
    // finds the gate already open and raises the count from 1 to 2.
    EXPECT_EQ(gate->entered(), 2);
    EXPECT_TRUE(first && second);
  }
  {
    auto gate = std::make_shared<GateInterceptor>();
    Agent source = mock_source(std::make_shared<llm::MockLlmProvider>());
    source.set_interceptor(gate);
    // Both copies come from one source and share its client and gate, but each has its own lock.
    std::thread a = run_on_thread(RegisteredAgent::copy_of("a", source).value(), first);
    std::thread b = run_on_thread(RegisteredAgent::copy_of("b", source).value(), second);
    // Both runs must be held in the gate at the same moment. With one lock between them the second
    // could not arrive while the first was held, and this wait would run out.
    EXPECT_TRUE(gate->reached(2));
    gate->open();
    a.join();
    b.join();
    EXPECT_TRUE(first && second);
  }
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration

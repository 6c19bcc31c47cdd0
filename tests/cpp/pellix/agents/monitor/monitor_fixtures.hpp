// Shared pieces of the plan monitor tests: a fresh set of governance components, and a
// scripted LLM client whose replies answer the planning engines' structured requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/monitor/governance_hooks.hpp"
#include "pellix/executor/structured_llm.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"

namespace verided::pellix::agents::monitor_testing {

// Each call builds new objects, so tests do not share agents, spending or audit records. The
// default budget is 10 dollars in microdollars.
inline GovernanceComponents fresh_components(std::uint64_t budget_microdollars = 10'000'000) {
  // Made ahead of the rest because the cascade manager must hold the same lifecycle object that
  // the components expose.
  auto lifecycle = std::make_shared<AgentLifecycleManager>();
  // Filled by position, so these entries have to follow the field order of GovernanceComponents.
  return GovernanceComponents{lifecycle,
                              std::make_shared<governance::AccountabilityTracker>(),
                              std::make_shared<ClearanceEnforcer>(),
                              std::make_shared<CascadeManager>(lifecycle),
                              std::make_shared<governance::BypassManager>(),
                              std::make_shared<governance::VacancyManager>(),
                              governance::DerelictionDetector::create().value(),
                              std::make_shared<GovernanceBudgetTracker>(budget_microdollars),
                              std::make_shared<governance::AuditTrail>(),
                              std::make_shared<MessageTransport>()};
}

// A client whose answers come, in order, from `replies`.
struct ScriptedLlm {
  // Has to be declared before the client: members are initialised in declaration order, and the
  // client is built from this mock.
  std::shared_ptr<llm::MockLlmProvider> mock = std::make_shared<llm::MockLlmProvider>();
  // Starts with no interceptor. A test that wants its planning calls gated assigns
  // client.interceptor before the run.
  executor::structured_llm::GovernedClient client{
      std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)), nullptr};

  // Queues the replies in call order, so a test lists them as the run will ask: decomposition
  // first, then composition.
  explicit ScriptedLlm(const std::vector<std::string>& replies = {}) {
    for (const auto& reply : replies) (void)mock->add_response(reply);
  }
  // Counts the prompts the mock has recorded, not the replies still queued.
  std::size_t calls() const { return mock->prompt_history().value().size(); }
};

}  // namespace verided::pellix::agents::monitor_testing

#include <deque>
#include <mutex>

#include "async/task.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"

namespace verided::pellix::agents::monitor_testing {

// The decomposer's reply for subtasks with these descriptions (simple enough to run inline,
// unless a capability matches a known agent).
inline std::string decomposition(const std::vector<std::string>& descriptions,
                                 const std::vector<std::string>& capabilities = {}) {
  // Descriptions and capabilities are pasted in without escaping, so they must not contain quotes
  // or backslashes.
  std::string out = R"({"subtasks":[)";
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    if (i) out += ',';
    // Capabilities pair with descriptions by index. The list may be shorter, and an empty entry
    // gives the subtask an empty array, so {"a","b"} with {"","x"} gives "x" to the second one
    // only.
    const std::string caps = i < capabilities.size() && !capabilities[i].empty() ? "\"" + capabilities[i] + "\"" : "";
    out += R"({"description":")" + descriptions[i] + R"(","capabilities":[)" + caps +
           R"(],"complexity":0.2,"dependencies":[],"required_context_keys":[]})";
  }
  return out + "]}";
}

// Both arguments are JSON array text, not plain values: "[0]" makes the first subtask's node,
// node-0, optional.
inline std::string composition(std::string_view optional_nodes = "[]", std::string_view edges = "[]") {
  return R"({"name":"plan","edges":)" + std::string(edges) + R"(,"optional_nodes":)" + std::string(optional_nodes) +
         "}";
}

// A reply that calls the failure retryable, with the same strategy name that recomposition()
// answers with.
inline constexpr std::string_view kDiagnosis =
    R"({"category":"TRANSIENT","root_cause":"timeout","suggested_strategy":"RETRY","retryable":true,"context":{}})";

// The actions are inserted as raw JSON, so the caller passes a complete array.
inline std::string recomposition(std::string_view actions) {
  return R"({"strategy":"RETRY","description":"again","actions":)" + std::string(actions) + "}";
}

// A node executor answering from a script, in order (the last answer repeats), keeping every
// request it was given.
class ScriptedExecutor {
 public:
  using Answer = std::function<NodeExecutorResult(const NodeExecutionRequest&)>;

  // Needs at least one answer, because answer() reads the front of the queue without checking. The
  // state is shared so that copies and executors handed out see one script.
  explicit ScriptedExecutor(std::vector<Answer> answers) : state_(std::make_shared<State>()) {
    state_->answers.assign(answers.begin(), answers.end());
  }

  // The returned callable holds the state itself, not this object, so it stays valid after the
  // ScriptedExecutor is gone and its requests still show up in requests().
  NodeExecutor executor() const {
    return [state = state_](NodeExecutionRequest request) { return answer(state, std::move(request)); };
  }
  std::vector<NodeExecutionRequest> requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
  }

 private:
  struct State {
    std::mutex mu;
    std::deque<Answer> answers;
    std::vector<NodeExecutionRequest> requests;
  };
  // Static, with parameters taken by value: the coroutine frame keeps its own copies, so nothing
  // dangles if the calling lambda is destroyed before the task runs.
  static async::Task<NodeExecutorResult> answer(std::shared_ptr<State> state, NodeExecutionRequest request) {
    Answer next;
    {
      std::lock_guard lock(state->mu);
      // Recorded before the answer runs, so a request whose answer fails is still listed.
      state->requests.push_back(request);
      next = state->answers.front();
      // The last answer is never removed: with answers A and B, three calls get A, B and B.
      if (state->answers.size() > 1) state->answers.pop_front();
    }
    // Called after the lock is released, so a slow answer does not hold up other nodes or
    // requests().
    co_return next(request);
  }
  std::shared_ptr<State> state_;
};

// The value is copied out on each call, since a repeating answer may be asked more than once.
inline ScriptedExecutor::Answer output(core::json::Json value) {
  return [value](const NodeExecutionRequest&) -> NodeExecutorResult { return value; };
}
inline ScriptedExecutor::Answer fails(std::string error) {
  return [error](const NodeExecutionRequest&) -> NodeExecutorResult { return NodeErrorText{error}; };
}
// A typed receipt of this very execution, bound to `binding`.
inline ScriptedExecutor::Answer typed(core::Uuid binding, ExecutionOutcome::Status status, std::string answer,
                                      ExecutionEffect effect) {
  // Takes the node, run and execution ids from the request, so they agree with it and the binding
  // is the part a test can make mismatch.
  return [=](const NodeExecutionRequest& r) -> NodeExecutorResult {
    ExecutedNode executed{ExecutionOutcome{status, answer}, false, binding, ExecutionIds{r.node_id, r.run_id, r.execution_id}};
    return TypedReceipt{executed, effect};
  };
}

// The kinds of the result's events, in order.
inline std::vector<std::string> event_types(const MonitorResult& result) {
  std::vector<std::string> out;
  for (const auto& e : result.events()) out.emplace_back(e.type());
  return out;
}

}  // namespace verided::pellix::agents::monitor_testing

// Shared pieces of the executor tests: a hook and an interceptor that record what they are
// told, memories that fail, a gate a scripted chat call waits on, and the runner set-up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/executor/memory_lifecycle.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "pellix/memory/session.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::executor::testing {

// Every observation and outcome the hook was given, in order.
class RecordingHook final : public MemoryLifecycleHook {
 public:
  // Keeps the compared parts of an observation by value, so a test can inspect them after the
  // observation itself is gone.
  struct Seen {
    ToolObservation::Status status;
    ToolObservation::FailureClass failure_class;
    Digest output_digest;
    std::optional<Digest> message_digest;
    // Left empty when the observation carries no call.
    std::string call_id;
  };

  async::Task<void> observe(ToolObservation observation) override {
    // The body has no co_await, so the lock is never held across a suspension and is released by
    // the thread that took it. Keep it so when adding steps here.
    std::lock_guard lock(mu_);
    observed_.push_back({observation.status, observation.failure_class, observation.output_digest,
                         observation.message_digest, observation.call ? observation.call->id : std::string()});
    co_return;
  }
  async::Task<void> finalize(RunOutcome outcome) override {
    std::lock_guard lock(mu_);
    outcomes_.push_back(std::move(outcome));
    co_return;
  }

  // Returns a copy made under the lock, so a test may look while a run is still reporting.
  std::vector<Seen> observed() const {
    std::lock_guard lock(mu_);
    return observed_;
  }
  std::vector<RunOutcome> outcomes() const {
    std::lock_guard lock(mu_);
    return outcomes_;
  }

 private:
  // Guards both vectors; mutable because the const accessors lock it too.
  mutable std::mutex mu_;
  std::vector<Seen> observed_;
  std::vector<RunOutcome> outcomes_;
};

// Refuses the effects whose (kind, target) it is told to refuse, fails on those it is
// told to fail on, allows the rest; remembers every effect it was asked about.
class TableInterceptor final : public OutboundEffectInterceptor {
 public:
  // Naming the same kind and target again replaces the earlier reason. Fill the tables before the
  // run starts, since adjudicate reads them without the lock.
  void refuse(EffectKind kind, std::string target, std::string reason) {
    refusals_[{kind, std::move(target)}] = std::move(reason);
  }
  void fail(EffectKind kind, std::string target, llm::AgentError error) {
    // insert_or_assign replaces an earlier entry without needing a default-constructed AgentError,
    // which operator[] would require.
    failures_.insert_or_assign(std::pair{kind, std::move(target)}, std::move(error));
  }

  Verdict adjudicate(const OutboundEffect& effect) const override {
    const std::pair<EffectKind, std::string> key{effect.kind, std::string(effect.target_name())};
    {
      // The block ends the lock right after the append; only asked_ changes during a run, so the
      // table lookups below need no lock as long as the set-up is finished.
      std::lock_guard lock(mu_);
      asked_.push_back(std::string(display_name(effect.kind)) + ":" + key.second);
    }
    // Failures are looked up first, so an effect listed in both tables fails instead of being
    // refused.
    if (auto it = failures_.find(key); it != failures_.end()) return Verdict::failed(it->second);
    if (auto it = refusals_.find(key); it != refusals_.end()) return Verdict::refuse(it->second);
    return Verdict::allow();
  }
  std::string_view name() const override { return "table_interceptor"; }

  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Keyed by kind as well as target, so a tool and a memory key of the same name can have
  // different answers.
  std::map<std::pair<EffectKind, std::string>, std::string> refusals_;
  std::map<std::pair<EffectKind, std::string>, llm::AgentError> failures_;
  // Mutable together with asked_ because adjudicate is const yet has to record the question.
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// A session memory whose stores of the listed keys fail with a memory error.
class FailingMemory final : public memory::AgentMemory {
 public:
  explicit FailingMemory(std::set<std::string> failing) : failing_(std::move(failing)) {}
  async::Task<Result<void, llm::AgentError>> store(std::string key, core::Value value) override {
    // Returns before the inner store is touched, so a failed key leaves any earlier value in place
    // and a later recall shows no trace of the attempt.
    if (failing_.contains(key)) co_return unexpected(llm::AgentError::memory("disk full"));
    auto storing = inner_.store(std::move(key), std::move(value));
    co_return co_await std::move(storing);
  }
  // Hands back the inner memory's task directly. Only store can be made to fail; the other
  // operations behave as in a session memory, even for the listed keys.
  async::Task<Result<std::optional<core::Value>, llm::AgentError>> recall(std::string key) override {
    return inner_.recall(std::move(key));
  }
  async::Task<Result<void, llm::AgentError>> remove(std::string key) override { return inner_.remove(std::move(key)); }
  async::Task<Result<std::vector<std::string>, llm::AgentError>> keys() override { return inner_.keys(); }
  async::Task<Result<void, llm::AgentError>> clear() override { return inner_.clear(); }

 private:
  std::set<std::string> failing_;
  memory::SessionMemory inner_;
};

// A one-shot gate a task waits on until the test opens it; thread-safe.
class Gate {
 public:
  // The buffer of one keeps an open() that comes before wait(), so the waiter goes straight
  // through instead of missing the signal.
  explicit Gate(boost::asio::any_io_executor ex) : channel_(std::move(ex), 1) {}
  // try_send does not block. A second open() while the first signal is still unread finds the
  // buffer full and adds nothing.
  void open() { channel_.try_send(boost::system::error_code{}); }
  // Receiving consumes the signal, so one open() lets one waiter through; two waiters need two
  // signals. The code sent is a success code, so the await does not throw.
  async::Task<void> wait() {
    auto waiting = channel_.async_receive(boost::asio::use_awaitable);
    co_await std::move(waiting);
  }

 private:
  // The concurrent channel allows open() from the test's thread while the receiver runs on the
  // runtime's threads; a plain channel would need outside locking.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// Arguments default to an empty JSON object, not to null, so a call without arguments still
// carries an object.
inline llm::ToolCallRequest call(std::string id, std::string tool, core::json::Json arguments = core::json::Json(
                                                                       core::json::JsonObject{})) {
  return {std::move(id), std::move(tool), std::move(arguments)};
}

// A tool that answers with its input map unchanged.
inline agent::ToolDef echo_tool(std::string name) {
  agent::ToolDef tool;
  tool.name = std::move(name);
  tool.description = "echoes its input";
  tool.handler = [](core::ValueMap input) -> async::Task<agent::ToolOutcome> {
    co_return core::Value(std::move(input));
  };
  return tool;
}

inline agent::ToolDef failing_tool(std::string name, std::string message) {
  agent::ToolDef tool;
  tool.name = std::move(name);
  tool.description = "always fails";
  // The coroutine reads message from the closure, not from its own frame, so the stored handler
  // must outlive the tasks it returns. The capture is a copy because the handler outlives this
  // function's parameter.
  tool.handler = [message](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    co_return unexpected(llm::AgentError::other(message));
  };
  return tool;
}

inline TaodConfig config(std::uint32_t max_iterations = 10) {
  TaodConfig c;
  c.model = "gpt-4o";
  c.max_iterations = max_iterations;
  return c;
}

// A runner whose client answers from `mock`.
inline TaodRunner mock_runner(std::shared_ptr<llm::MockLlmProvider> mock, std::vector<agent::ToolDef> tools = {},
                              std::shared_ptr<memory::AgentMemory> mem = std::make_shared<memory::SessionMemory>(),
                              TaodConfig cfg = config()) {
  // Tools are registered while the registry is still held here; it is then moved into the runner.
  // The default memory argument is evaluated per call, so two runners do not share a memory unless
  // the test passes one in.
  auto registry = std::make_shared<agent::ToolRegistry>();
  for (auto& t : tools) registry->register_tool(std::move(t));
  auto client = std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock)));
  return TaodRunner(std::move(cfg), std::move(client), std::move(registry), std::move(mem));
}

inline std::shared_ptr<llm::MockLlmProvider> scripted(std::vector<llm::ScriptedTurn> turns) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  (void)mock->add_scripted_turns(std::move(turns));
  // The returned pointer lets a test keep its own handle on the provider after passing a copy to
  // mock_runner.
  return mock;
}

inline llm::LlmResponse reply(std::string text, std::vector<llm::ToolCallRequest> calls = {}, std::uint64_t prompt = 0,
                              std::uint64_t completion = 0) {
  llm::LlmResponse r;
  r.content = std::move(text);
  r.tool_calls = std::move(calls);
  // The total is derived, not passed: a prompt of 3 and a completion of 4 give a usage of 3, 4 and
  // 7.
  r.usage = {prompt, completion, prompt + completion};
  return r;
}

// The executor of the runner's runtime, for gates its tasks wait on.
inline boost::asio::any_io_executor executor_of(async::testing::TaskRunner& rt) {
  // Only a coroutine running on the runtime can ask for this_coro::executor, so a tiny task is run
  // to completion just to return it.
  return rt.run([]() -> async::Task<boost::asio::any_io_executor> { co_return co_await boost::asio::this_coro::executor; }());
}

}  // namespace verided::pellix::executor::testing

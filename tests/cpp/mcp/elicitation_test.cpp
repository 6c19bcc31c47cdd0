#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "mcp/server_support.hpp"
#include "core/uuid.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;
using namespace std::chrono_literals;

// A client stand-in: records each elicitation/create and, when told, answers it from
// inside the send, before the send has completed. The system holds its transport, so the
// transport's way back to the system is weak.
class RecordingTransport final : public ElicitationTransport {
 public:
  std::weak_ptr<ElicitationSystem> system;
  // Read without the mutex, so set it before a request starts. While it is empty, a sent request
  // stays pending until it times out, is cancelled or is failed by a rebind.
  std::optional<Json> answer_during_send;

  async::Task<Result<void, McpError>> send(JsonRpcRequest request) override {
    {
      // The lock covers only the append and is gone before provide_input runs below.
      std::lock_guard lock(mu);
      sent.push_back(request);
    }
    if (answer_during_send) {
      if (auto answering = system.lock()) answering->provide_input(std::get<std::string>(*request.id), *answer_during_send);
    }
    co_return Result<void, McpError>{};
  }

  // Hands out a copy made under the lock, so a test can read it while the runner is still sending.
  std::vector<JsonRpcRequest> requests() {
    std::lock_guard lock(mu);
    return sent;
  }

 private:
  std::mutex mu;
  std::vector<JsonRpcRequest> sent;
};

class FailingTransport final : public ElicitationTransport {
 public:
  async::Task<Result<void, McpError>> send(JsonRpcRequest) override {
    co_return std::unexpected(McpError::transport("pipe closed"));
  }
};

struct Elicitation : ::testing::Test {
  std::shared_ptr<ElicitationSystem> system = std::make_shared<ElicitationSystem>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

  void SetUp() override {
    transport->system = system;
    system->bind_transport(transport);
  }

  ElicitationAnswer ask(std::optional<Json> schema, std::chrono::nanoseconds timeout) {
    return run_task(system->request_input("Your name?", std::move(schema), timeout));
  }

  // Starts a request that waits; returns once it is registered and its send has been
  // recorded (the request is registered before it is sent, so either may come first).
  void start_waiting(std::vector<ElicitationAnswer>& out, std::mutex& mu, std::chrono::nanoseconds timeout = 30s) {
    // Both counts must be read before the spawn; a request that registered first would already be
    // included and the loop below would never see a change.
    const std::size_t before = system->pending_count();
    const std::size_t sent_before = transport->requests().size();
    // The lambda takes parameters instead of captures because the closure dies with this
    // statement, while parameters live in the coroutine frame. The two raw pointers still require
    // the caller to wait for the answer before its locals go away.
    async::testing::shared_runner().spawn([](std::shared_ptr<ElicitationSystem> s, std::vector<ElicitationAnswer>* out,
                                             std::mutex* mu, std::chrono::nanoseconds timeout) -> async::Task<void> {
      auto asking = s->request_input("wait", std::nullopt, timeout);
      ElicitationAnswer answer = co_await std::move(asking);
      std::lock_guard lock(*mu);
      out->push_back(std::move(answer));
    }(system, &out, &mu, timeout));
    // No earlier request may finish during this loop: one leaving as this one registers would
    // bring the count back to its old value.
    while (system->pending_count() == before || transport->requests().size() == sent_before)
      std::this_thread::sleep_for(1ms);
  }
};

TEST_F(Elicitation, AnswerDuringTheSendIsTakenEvenWithZeroTimeOut) {
  transport->answer_during_send = Json(JsonObject{{"name", Json("Ada")}});
  auto answer = ask(std::nullopt, 0ns);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->dump(), R"({"name":"Ada"})");

  const auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, "elicitation/create");
  const std::string id = std::get<std::string>(*sent[0].id);
  // A hyphenated UUID has 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36U);
  EXPECT_EQ(id, core::Uuid::parse(id)->to_string());  // lower-case hyphenated
  EXPECT_EQ(sent[0].params->dump(), R"({"prompt":"Your name?","requestId":")" + id + R"("})");
  EXPECT_EQ(system->pending_count(), 0U);
  EXPECT_FALSE(system->provide_input(id, Json(1)));  // already resolved
}

TEST_F(Elicitation, SchemaIsSentAndChecked) {
  const Json schema(JsonObject{{"type", Json("object")}, {"required", Json(Json::Array{Json("name")})}});
  transport->answer_during_send = Json(JsonObject{{"other", Json(1)}});
  auto answer = ask(schema, 1s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), McpError::Kind::SchemaValidation);
  // The schema goes to the client as well as being used to check the answer here.
  EXPECT_NE(transport->requests()[0].params->find("schema"), nullptr);

  transport->answer_during_send = Json(JsonObject{{"name", Json("Ada")}});
  EXPECT_TRUE(ask(schema, 1s));
}

TEST_F(Elicitation, FailuresBeforeAndAfterTheSend) {
  testing::DiagCapture capture;
  system->unbind_transport();
  EXPECT_TRUE(capture.events().empty());  // nothing pending: no event
  auto unbound = ask(std::nullopt, 1s);
  EXPECT_EQ(unbound.error().to_string(), "MCP transport error: no elicitation transport bound");
  // An unbound system refuses the request before the start event is emitted.
  EXPECT_TRUE(capture.with_message("elicitation.request.start").empty());

  system->bind_transport(std::make_shared<FailingTransport>());
  EXPECT_EQ(ask(std::nullopt, 1s).error().to_string(), "MCP transport error: pipe closed");
  // A failed send must also take the request out of the pending set.
  EXPECT_EQ(system->pending_count(), 0U);

  system->bind_transport(transport);
  capture.clear();
  auto late = ask(std::nullopt, 2'500us);
  EXPECT_EQ(late.error().kind(), McpError::Kind::ElicitationTimeout);
  EXPECT_EQ(system->pending_count(), 0U);
  const auto timeouts = capture.with_message("elicitation.request.timeout");
  ASSERT_EQ(timeouts.size(), 1U);
  // The limit of 2,500 microseconds is reported as "2": whole milliseconds, with the remaining
  // half not rounded up.
  EXPECT_EQ(timeouts[0].fields[1].value, "2");
  EXPECT_FALSE(system->cancel_request(std::get<std::string>(*transport->requests().back().id), "late"));
}

TEST_F(Elicitation, CancellationAndRebindFailWaitingRequests) {
  std::mutex mu;
  std::vector<ElicitationAnswer> answers;
  start_waiting(answers, mu);
  const std::string id = std::get<std::string>(*transport->requests().back().id);
  EXPECT_TRUE(system->cancel_request(id, "user closed the dialog"));
  // The lock is released on every turn so the runner can store its answer. Waiting here also fixes
  // the cancelled answer at index 0.
  for (;;) {
    std::lock_guard lock(mu);
    if (answers.size() == 1) break;
  }
  for (int i = 0; i < 3; ++i) start_waiting(answers, mu);
  testing::DiagCapture capture;
  // Binding the same transport again still fails the requests that are waiting.
  system->bind_transport(transport);
  EXPECT_EQ(capture.with_message("elicitation.transport.rebind_with_pending").size(), 1U);
  EXPECT_TRUE(capture.with_message("elicitation.transport.rebind").empty());
  for (;;) {
    std::lock_guard lock(mu);
    if (answers.size() == 4) break;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(answers[0].error().to_string(),
            "MCP elicitation cancelled (request_id=" + id + "): user closed the dialog");
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(answers[i].error().kind(), McpError::Kind::TransportRebound);
    // Each error carries the number of requests failed together, 3, and not its own position.
    EXPECT_EQ(answers[i].error().number(), 3U);
  }
  EXPECT_EQ(system->pending_count(), 0U);
}

}  // namespace
}  // namespace verided::mcp

/*
 * Tests the in-memory message bus and the protocol that delegates tasks over it. The bus keeps one
 * first-in, first-out queue per recipient name and knows nothing about registered agents.
 * Delegation looks up an agent by capability in the registry, builds a request and sends it
 * through the bus, so its tests inspect both the returned message and the recipient's queue. Bus
 * and protocol calls are asynchronous and are run to completion one by one, which makes the order
 * of sends certain.
 */
#include "pellix/a2a/messaging.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/uuid.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::a2a {
namespace {

using async::testing::run_task;
using core::json::Json;

// Expects valid JSON, since the parse result is unwrapped without a check.
Json json(std::string_view text) { return core::json::parse(text).value(); }

AgentMessage message_to(std::string to, std::string payload) {
  return AgentMessage::create("sender", std::move(to), MessageKind::TaskRequest,
                              Json(std::move(payload)));
}

TEST(MessageBusTest, QueuesPerRecipientInSendOrder) {
  InMemoryMessageBus bus;
  EXPECT_EQ(run_task(bus.peek("nobody")).value(), 0u);
  // An unknown recipient has an empty queue and is not an error.
  EXPECT_TRUE(run_task(bus.receive("nobody")).value().empty());

  ASSERT_TRUE(run_task(bus.send(message_to("b", "first"))));
  ASSERT_TRUE(run_task(bus.send(message_to("c", "other"))));
  ASSERT_TRUE(run_task(bus.send(message_to("b", "second"))));
  // Sending needs no registered recipient. The message waits under that name until someone
  // receives it.
  ASSERT_TRUE(run_task(bus.send(message_to("unregistered", "waits"))));
  EXPECT_EQ(run_task(bus.peek("b")).value(), 2u);
  EXPECT_EQ(run_task(bus.peek("b")).value(), 2u);  // peeking takes nothing

  auto taken = run_task(bus.receive("b")).value();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].payload, Json("first"));
  EXPECT_EQ(taken[1].payload, Json("second"));
  // Receiving takes the whole queue at once, but only the queue of that recipient: the messages
  // for "c" and "unregistered" are still there.
  EXPECT_TRUE(run_task(bus.receive("b")).value().empty());
  EXPECT_EQ(run_task(bus.peek("c")).value(), 1u);
  EXPECT_EQ(run_task(bus.peek("unregistered")).value(), 1u);
}

TEST(MessageBusTest, ReceivingOneAtATimeKeepsArrivalOrder) {
  InMemoryMessageBus bus;
  // An empty queue gives a successful result that holds no message, so callers have to check both
  // layers.
  EXPECT_FALSE(run_task(bus.receive_oldest("b")).value());
  ASSERT_TRUE(run_task(bus.send(message_to("b", "first"))));
  ASSERT_TRUE(run_task(bus.send(message_to("b", "second"))));
  auto first = run_task(bus.receive_oldest("b")).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, Json("first"));
  // A message sent now queues behind the one still waiting.
  ASSERT_TRUE(run_task(bus.send(message_to("b", "third"))));
  EXPECT_EQ(run_task(bus.receive_oldest("b")).value()->payload, Json("second"));
  EXPECT_EQ(run_task(bus.receive_oldest("b")).value()->payload, Json("third"));
  EXPECT_FALSE(run_task(bus.receive_oldest("b")).value());
  EXPECT_EQ(run_task(bus.peek("b")).value(), 0u);
}

TEST(MessageBusTest, RestoredMessagesGoBackAheadOfLaterOnes) {
  InMemoryMessageBus bus;
  ASSERT_TRUE(run_task(bus.send(message_to("b", "first"))));
  ASSERT_TRUE(run_task(bus.send(message_to("b", "second"))));
  auto taken = run_task(bus.receive("b")).value();
  // Arrives while the first two messages are taken out, so a restore that appended them would put
  // them behind it.
  ASSERT_TRUE(run_task(bus.send(message_to("b", "later"))));
  // The batch goes back in front with its own order kept, giving first, second, later. Pushing the
  // messages to the front one by one from the start would reverse them.
  ASSERT_TRUE(run_task(bus.restore_front("b", std::move(taken))));
  // Restoring nothing succeeds and leaves the queue as it was.
  ASSERT_TRUE(run_task(bus.restore_front("b", {})));
  auto all = run_task(bus.receive("b")).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].payload, Json("first"));
  EXPECT_EQ(all[1].payload, Json("second"));
  EXPECT_EQ(all[2].payload, Json("later"));
}

TEST(MessageBusTest, NewMessageFields) {
  const auto m = AgentMessage::create("a", "b", MessageKind::TaskRequest, json(R"({"task":1})"));
  // The usual text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(m.id.size(), 36u);
  EXPECT_TRUE(core::Uuid::parse(m.id));
  EXPECT_EQ(m.from_agent, "a");
  EXPECT_EQ(m.to_agent, "b");
  EXPECT_FALSE(m.correlation_id);
  EXPECT_FALSE(m.metadata);
  EXPECT_EQ(m.kind, MessageKind::TaskRequest);
  // Must hold before the next line, where size() - 6 would wrap around on a shorter string.
  ASSERT_GE(m.timestamp.size(), 6u);
  EXPECT_EQ(m.timestamp.substr(m.timestamp.size() - 6), "+00:00");
}

TEST(A2AProtocolTest, DelegatesToOneAgentWithTheCapability) {
  // Shared with the protocol, so the test can look into the same queues that delegation writes to.
  auto registry = std::make_shared<AgentRegistry>();
  auto bus = std::make_shared<InMemoryMessageBus>();
  EXPECT_EQ(registry->register_agent({"summariser", {"summarise", "translate"}}), "summariser");
  registry->register_agent({"reviewer", {"code_review"}});
  registry->register_agent({"translator", {"translate"}});
  A2AProtocol protocol(registry, bus);

  // Differs from the registered capability only in its capital letter, so no agent matches. The
  // call reports an error and the summariser's queue stays empty.
  auto none = run_task(protocol.delegate("Summarise", json("{}"), "boss"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), llm::AgentError::Kind::ToolNotFound);
  EXPECT_EQ(none.error().to_string(), "tool not found: no agent with capability: Summarise");
  EXPECT_EQ(run_task(bus.get()->peek("summariser")).value(), 0u);

  const Json task = json(R"({"text":"long document"})");
  auto sent = run_task(protocol.delegate("summarise", task, "boss"));
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->to_agent, "summariser");
  EXPECT_EQ(sent->from_agent, "boss");
  EXPECT_EQ(sent->payload, task);
  auto waiting = run_task(bus->receive("summariser")).value();
  ASSERT_EQ(waiting.size(), 1u);
  // The returned message is equal to the queued one, id and timestamp included, so the sender can
  // use it to refer to the delivered task.
  EXPECT_EQ(waiting[0], *sent);

  // Two agents translate; exactly one of them gets the task.
  auto translated = run_task(protocol.delegate("translate", Json("hola"), "boss"));
  ASSERT_TRUE(translated);
  // Adds up both queues because which of the two agents is picked is not fixed. The summariser's
  // earlier task was already received and does not count here.
  const std::size_t delivered =
      run_task(bus->peek("summariser")).value() + run_task(bus->peek("translator")).value();
  EXPECT_EQ(delivered, 1u);
  EXPECT_TRUE(translated->to_agent == "summariser" || translated->to_agent == "translator");
}

}  // namespace
}  // namespace verided::pellix::a2a

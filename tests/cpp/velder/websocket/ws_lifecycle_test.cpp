// The four connection operations driven directly (no socket): welcome order, held and
// missed broadcasts, the sender's own broadcasts, closing, replaced ids, lag, waiting, and
// callback faults that end one connection with an ERROR event.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/websocket/ws_lifecycle.hpp"

using namespace verided::velder;
using namespace verided::velder::websocket;
using verided::async::Task;
using verided::async::testing::run_task;
using verided::testing::DiagCapture;
using Frames = std::vector<std::string>;

namespace {

// The default ring of 16 is larger than any backlog the tests that use it build up, so only the
// lag test, which passes 2, has broadcasts overwritten.
std::shared_ptr<WsBroadcaster> make_broadcaster(std::uint64_t capacity = 16) {
  return WsBroadcaster::create(capacity).value();
}

// Uses one id both as the registration key and as info.connection_id, so a callback that sends to
// the id it was given reaches this same connection. A refused open becomes an exception here; a
// test that expects a refusal has to call ws_open_connection itself.
WsOpened open(std::shared_ptr<WsCallbacks> callbacks, std::shared_ptr<WsBroadcaster> broadcaster, std::string id,
              OpenOrder order = OpenOrder::WelcomeFirst) {
  WsConnectInfo info;
  info.connection_id = id;
  auto opened = run_task(ws_open_connection(std::move(callbacks), std::move(broadcaster), id, info, order));
  if (!opened) throw std::runtime_error(opened.error().message());
  return std::move(*opened);
}

// An empty optional means the outbound has ended, while a value holds the texts that were ready
// together. The wait lasts until one or the other happens, so queue something or close the
// connection before calling this.
std::optional<Frames> next(WsOutbound& outbound) { return run_task(outbound.wait_next()); }

// An on_connect that pushes to itself, broadcasts as another sender, then greets.
std::shared_ptr<WsCallbacks> busy_greeter(std::shared_ptr<std::shared_ptr<WsBroadcaster>> slot) {
  auto callbacks = std::make_shared<WsCallbacks>();
  // The coroutine reads slot through the closure, not from a copy in its own frame, so the
  // callbacks object must stay alive until the reply has finished.
  callbacks->on_connect = std::make_shared<WsCallbacks::OnConnect>([slot](WsConnectInfo info) -> WsReply {
    // Success here shows that the connection is registered before on_connect runs. The text then
    // comes back in opened.welcome, not through the outbound.
    EXPECT_TRUE((*slot)->send_to(info.connection_id, "pushed"));
    (*slot)->broadcast("someone-else", "during on_connect");
    co_return std::string("welcome");
  });
  return callbacks;
}

}  // namespace

// WelcomeFirst puts the reply ahead of the pushed text and keeps the broadcast made during
// on_connect for the first wait. PushedFirst reverses the two welcome frames, and the early
// broadcast is never seen, so the first wait yields "later".
TEST(WsLifecycle, OpenOrderDecidesWelcomeOrderAndWhetherEarlyBroadcastsAreHeld) {
  struct Case {
    OpenOrder order;
    Frames welcome;
    Frames next;  // after broadcast("x", "later")
  };
  const Case cases[] = {
      {OpenOrder::WelcomeFirst, {"welcome", "pushed"}, {"during on_connect"}},
      {OpenOrder::PushedFirst, {"pushed", "welcome"}, {"later"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    auto slot = std::make_shared<std::shared_ptr<WsBroadcaster>>(make_broadcaster());
    auto opened = open(busy_greeter(slot), *slot, "c1", c.order);
    EXPECT_EQ(opened.welcome, c.welcome);
    (*slot)->broadcast("x", "later");
    // Each wait hands out one broadcast, so under WelcomeFirst "later" is still queued behind the
    // held frame when this check runs.
    EXPECT_EQ(next(opened.outbound), c.next);
  }
}

TEST(WsLifecycle, RouteWithoutCallbacksOpensSilentlyAndRepliesNothing) {
  auto b = make_broadcaster();
  // None of the callbacks is set. The open must still register the connection, and a delivery must
  // succeed with no frames instead of failing.
  auto opened = open(std::make_shared<WsCallbacks>(), b, "c1");
  EXPECT_TRUE(opened.welcome.empty());
  EXPECT_EQ(b->connection_count(), 1u);
  auto replies = run_task(ws_deliver_message(opened.inbound, "hello"));
  ASSERT_TRUE(replies);
  EXPECT_TRUE(replies->empty());
}

TEST(WsLifecycle, DeliverReturnsTheReplyEvenWhenEmpty) {
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_message = std::make_shared<WsCallbacks::OnMessage>(
      [](std::string id, std::string text) -> WsReply {
        // No value means that nothing is sent, whereas the empty string on the next line is a real
        // reply and becomes one frame with empty text. Code that tests the reply for emptiness
        // would merge the two cases.
        if (text == "quiet") co_return std::nullopt;
        if (text == "empty") co_return std::string();
        co_return id + ":" + text;
      });
  auto opened = open(callbacks, make_broadcaster(), "c7");
  EXPECT_EQ(run_task(ws_deliver_message(opened.inbound, "hi")).value(), Frames{"c7:hi"});
  EXPECT_EQ(run_task(ws_deliver_message(opened.inbound, "quiet")).value(), Frames{});
  EXPECT_EQ(run_task(ws_deliver_message(opened.inbound, "empty")).value(), Frames{""});
}

TEST(WsLifecycle, OwnBroadcastsAreSkippedAndQueuedDirectTextsFollowTheFirstFrame) {
  auto b = make_broadcaster();
  auto opened = open(std::make_shared<WsCallbacks>(), b, "me");
  // The sender id equals the connection's own id, so this text is dropped on the receiving side.
  // It sits in the ring ahead of "yours", which shows that skipping it neither ends the wait nor
  // yields an empty batch.
  b->broadcast("me", "mine");
  b->broadcast("you", "yours");
  ASSERT_TRUE(b->send_to("me", "d1"));
  ASSERT_TRUE(b->send_to("me", "d2"));
  // Direct texts come first, together.
  EXPECT_EQ(next(opened.outbound), (Frames{"d1", "d2"}));
  EXPECT_EQ(next(opened.outbound), Frames{"yours"});
  // With both waiting, the direct channel is served first.
  b->broadcast("you", "b2");
  ASSERT_TRUE(b->send_to("me", "d3"));
  EXPECT_EQ(next(opened.outbound), Frames{"d3"});
  EXPECT_EQ(next(opened.outbound), Frames{"b2"});
}

TEST(WsLifecycle, CloseUnregistersBeforeOnDisconnectRunsThenEndsTheOutbound) {
  auto b = make_broadcaster();
  auto seen = std::make_shared<std::vector<std::string>>();
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_disconnect = std::make_shared<WsCallbacks::OnDisconnect>(
      [b, seen](std::string id, std::string status) -> WsReply {
        // Probes the broadcaster from inside the callback: by now the id must already be
        // unregistered, so the send is refused and has_connection is false. Running the callback
        // before unregistering would record "registered sent".
        const bool refused = !b->send_to(id, "from on_disconnect");
        seen->push_back(id + " " + status + (b->has_connection(id) ? " registered" : " gone") +
                        (refused ? " refused" : " sent"));
        // The connection is already closing, so this reply goes nowhere; the later wait on the
        // outbound reports the end, not this text.
        co_return std::string("discarded");
      });
  auto opened = open(callbacks, b, "c1");
  b->broadcast("other", "pending");
  run_task(ws_close_connection(opened.inbound));
  EXPECT_EQ(*seen, std::vector<std::string>{"c1 disconnected gone refused"});
  EXPECT_FALSE(b->has_connection("c1"));
  EXPECT_EQ(next(opened.outbound), std::nullopt);  // pending broadcasts do not matter
  EXPECT_EQ(b->send_to("c1", "late").error().kind, WsSendError::Kind::NotFound);
}

TEST(WsLifecycle, DirectTextsQueuedBeforeTheBroadcasterWentStillArrive) {
  auto b = make_broadcaster();
  // Held by pointer so that reset() can destroy the rest of the opened connection at a chosen
  // moment, after the outbound has been moved out.
  auto opened = std::make_unique<WsOpened>(open(std::make_shared<WsCallbacks>(), b, "c1"));
  ASSERT_TRUE(b->send_to("c1", "queued"));
  WsOutbound outbound = std::move(opened->outbound);
  opened.reset();
  b.reset();  // the ring closes and the map (the last sender) goes
  // The end is reported only after the direct queue is empty: the first wait returns the text
  // queued earlier, the second returns no value.
  EXPECT_EQ(next(outbound), Frames{"queued"});
  EXPECT_EQ(next(outbound), std::nullopt);
}

TEST(WsLifecycle, ReopeningAnIdReplacesTheEarlierConnection) {
  auto b = make_broadcaster();
  auto first = open(std::make_shared<WsCallbacks>(), b, "same");
  auto second = open(std::make_shared<WsCallbacks>(), b, "same");
  // The second open took over the registration for "same", which ends the first outbound even
  // though nobody closed it.
  EXPECT_EQ(next(first.outbound), std::nullopt);
  // Closing the replaced connection leaves the newer registration alone.
  run_task(ws_close_connection(first.inbound));
  ASSERT_TRUE(b->send_to("same", "to the second"));
  EXPECT_EQ(next(second.outbound), Frames{"to the second"});
}

TEST(WsLifecycle, LaggingOutboundSkipsOverwrittenBroadcastsAndContinues) {
  auto b = make_broadcaster(2);
  auto opened = open(std::make_shared<WsCallbacks>(), b, "slow");
  // Five broadcasts go into a ring of two, so m0, m1 and m2 are overwritten before the first read.
  // The reader resumes at the oldest survivor, m3, then takes m4, and the gap is not reported as
  // an end.
  for (int i = 0; i < 5; ++i) b->broadcast("other", "m" + std::to_string(i));
  EXPECT_EQ(next(opened.outbound), Frames{"m3"});
  EXPECT_EQ(next(opened.outbound), Frames{"m4"});
  b->broadcast("other", "m5");
  EXPECT_EQ(next(opened.outbound), Frames{"m5"});
}

TEST(WsLifecycle, WaitingOutboundWakesForPushesFromOtherThreads) {
  auto b = make_broadcaster();
  auto opened = open(std::make_shared<WsCallbacks>(), b, "c1");
  auto& runner = verided::async::testing::shared_runner();
  auto got = std::make_shared<verided::testing::Captured<Frames>>();
  // The lambda captures nothing and takes its state as parameters, because parameters are kept in
  // the coroutine frame while the temporary closure dies at the end of this statement. The raw
  // outbound pointer is valid because the test waits for both results before opened is destroyed.
  runner.spawn([](WsOutbound* outbound, std::shared_ptr<verided::testing::Captured<Frames>> got) -> Task<void> {
    for (int i = 0; i < 2; ++i) {
      auto frames = co_await outbound->wait_next();
      // An early end is recorded as a marker text, so it shows up as a failed comparison and not
      // as a missing entry that would leave wait_for(2) waiting.
      got->add(frames.value_or(Frames{"<end>"}));
    }
  }(&opened.outbound, got));
  ASSERT_TRUE(b->send_to("c1", "direct"));
  // The broadcast is sent only once the direct text has been captured, which fixes the order of
  // the two results.
  got->wait_for(1);
  b->broadcast("x", "broadcast");
  auto all = got->wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], Frames{"direct"});
  EXPECT_EQ(all[1], Frames{"broadcast"});
}

TEST(WsLifecycle, WaitForRoomHoldsTheReaderUntilTheOutboundDrains) {
  auto b = make_broadcaster();
  auto opened = open(std::make_shared<WsCallbacks>(), b, "c1");
  for (const char* text : {"r1", "r2"}) ASSERT_TRUE(opened.inbound.queue(text));
  run_task(opened.inbound.wait_for_room(2));  // at the limit: returns at once
  ASSERT_TRUE(opened.inbound.queue("r3"));

  // A single-threaded runner: once settled, the waiting task is parked, not merely late.
  verided::async::testing::TaskRunner runner({verided::async::RuntimeFlavour::SingleThread, 1, "ws-room"});
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // runner is declared after opened and so is destroyed first, which keeps the inbound pointer
  // valid for as long as the task can exist.
  runner.spawn([](const WsInbound* inbound, std::shared_ptr<std::promise<void>> done) -> Task<void> {
    co_await inbound->wait_for_room(2);
    done->set_value();
  }(&opened.inbound, done));
  runner.settle();
  // A zero wait only polls. With three texts queued against a limit of two, the task must still be
  // parked.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Draining takes the three texts in queue order without waiting and brings the count from 3 to
  // 0, which releases the parked task; the get() below then returns.
  EXPECT_EQ(opened.outbound.drain(), (Frames{"r1", "r2", "r3"}));
  finished.get();
}

TEST(WsLifecycle, CallbackFaultsEndTheConnectionWithAnErrorEvent) {
  DiagCapture diag;
  auto b = make_broadcaster();
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_connect = std::make_shared<WsCallbacks::OnConnect>([](WsConnectInfo info) -> WsReply {
    if (info.connection_id == "bad") throw std::runtime_error("connect exploded");
    co_return std::nullopt;
  });
  // With no co_return in its body this lambda is a plain function, so it throws during the call,
  // before any WsReply exists. The other two callbacks are coroutines, whose exceptions surface
  // when the task is awaited. Both routes must end up as the same kind of failure.
  callbacks->on_message = std::make_shared<WsCallbacks::OnMessage>([](std::string, std::string) -> WsReply {
    throw std::runtime_error("message exploded");
  });
  callbacks->on_disconnect = std::make_shared<WsCallbacks::OnDisconnect>([](std::string id, std::string) -> WsReply {
    if (!id.empty()) throw std::logic_error("disconnect exploded");
    co_return std::nullopt;
  });

  WsConnectInfo info;
  info.connection_id = "bad";
  auto refused = run_task(ws_open_connection(callbacks, b, "bad", info));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().callback, "on_connect");
  // The id is registered while on_connect runs, so a failed open has to take the registration back
  // out.
  EXPECT_FALSE(b->has_connection("bad"));

  auto opened = open(callbacks, b, "good");
  auto failed = run_task(ws_deliver_message(opened.inbound, "x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "message exploded");
  // on_disconnect throws here, yet the close still completes and the id is gone afterwards; the
  // fault is visible only in the log.
  run_task(ws_close_connection(opened.inbound));
  EXPECT_FALSE(b->has_connection("good"));

  auto errors = diag.with_message("WebSocket callback failed; closing the connection");
  // Stops the test before errors[i] is indexed below. The three faults give one event each, in the
  // order they happened.
  ASSERT_EQ(errors.size(), 3u);
  const char* expected[][3] = {{"bad", "on_connect", "connect exploded"},
                               {"good", "on_message", "message exploded"},
                               {"good", "on_disconnect", "disconnect exploded"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(errors[i].level, verided::observability::Level::Error);
    EXPECT_EQ(errors[i].target, "verided_velder::websocket");
    EXPECT_EQ(*errors[i].field("connection_id"), expected[i][0]);
    EXPECT_EQ(*errors[i].field("callback"), expected[i][1]);
    EXPECT_EQ(*errors[i].field("error"), expected[i][2]);
  }
}

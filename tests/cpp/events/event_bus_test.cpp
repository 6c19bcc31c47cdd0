/*
 * Exercises event delivery from end to end: the in-memory bus, the JSON and topic forms of a
 * domain event, the bus error texts, the channel capacity setting, and the forwarder that turns a
 * run's execution events into published domain events. Bus tests subscribe handlers, publish, then
 * await wait_idle() before counting, because handlers run apart from publish. Forwarder tests emit
 * through a sender into a bounded queue, await finish(), and only then read what a RecordingBus
 * kept. Tests that check diagnostics create their DiagCapture before the code that reports.
 */
#include <gtest/gtest.h>

#include "events/event_bridge.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "events/execution_event.hpp"
#include "events/in_memory_event_bus.hpp"
#include "engine/lifecycle_forwarder.hpp"
#include "observability/diag.hpp"
#include "support/bus_capture.hpp"
#include "support/run_task.hpp"

namespace verided::engine {
namespace {

using async::testing::run_task;
namespace obs = verided::observability;
namespace async = verided::async;
namespace events = verided::events;

using verided::testing::BusCapture;
using verided::testing::DiagCapture;

// Keeps the event, then fails.
class Thrower final : public events::EventHandler {
 public:
  // The event is stored before the throw, so the count in seen tells a handler that was called and
  // failed from one that was never called.
  async::Task<void> handle(events::DomainEvent event) override {
    co_await seen.handle(std::move(event));
    throw std::runtime_error("handler failed");
  }
  BusCapture seen;
};

// Only the topic varies between these events; type, actor and payload are fixed because the bus
// tests route on topic alone.
events::DomainEvent event_on(std::string topic) { return events::DomainEvent::create("t", std::move(topic), "a", core::json::Json()); }

TEST(InMemoryEventBus, DeliversByExactTopicAndSurvivesThrowingHandlers) {
  DiagCapture capture;
  auto bus = events::InMemoryEventBus::create();
  auto a = std::make_shared<BusCapture>();
  auto b = std::make_shared<BusCapture>();
  auto upper = std::make_shared<BusCapture>();
  auto thrower = std::make_shared<Thrower>();
  const core::Uuid id_a = *run_task(bus->subscribe("orders", a));
  const core::Uuid id_b = *run_task(bus->subscribe("orders", b));
  (void)run_task(bus->subscribe("Orders", upper));
  (void)run_task(bus->subscribe("orders", thrower));
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(bus->subscription_count(), 4u);
  events::EventBridge bridge{bus};
  EXPECT_EQ(bridge.debug(), "EventBridge { bus_subscriptions: 4 }");
  EXPECT_EQ(bridge.debug(true), "EventBridge {\n    bus_subscriptions: 4,\n}");

  // Publishing to a topic without subscribers succeeds and leaves nothing in flight.
  EXPECT_TRUE(run_task(bus->publish(event_on("nobody"))));
  EXPECT_EQ(bus->in_flight(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run_task(bus->publish(event_on("orders"))));
  // Delivery may still be running when publish returns, so the counts below are exact only after
  // this wait.
  run_task(bus->wait_idle());
  EXPECT_EQ(a->count(), 3u);
  EXPECT_EQ(b->count(), 3u);
  // "Orders" differs from "orders" only in case and receives nothing, so topics are matched
  // case-sensitively.
  EXPECT_EQ(upper->count(), 0u);
  EXPECT_EQ(thrower->seen.count(), 3u);
  auto panics = capture.with_message("event handler panicked; this subscriber did not receive the event");
  // One record per failed delivery: three publishes times one throwing handler. The other two
  // handlers on the topic still reach a count of 3.
  ASSERT_EQ(panics.size(), 3u);
  EXPECT_EQ(panics[0].target, "verided_core::event_bus");
  EXPECT_EQ(panics[0].level, obs::Level::Error);
  EXPECT_EQ(*panics[0].field("topic"), "orders");
  EXPECT_TRUE(core::Uuid::parse(*panics[0].field("event_id")));

  EXPECT_TRUE(run_task(bus->unsubscribe(id_a)));
  // The first call used up the id, so repeating it is an error that names the id and not a silent
  // success.
  auto again = run_task(bus->unsubscribe(id_a));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "subscription not found: " + id_a.to_string());

  EXPECT_TRUE(run_task(bus->shutdown()));
  // Three subscriptions were still live before shutdown, which drops them without separate
  // unsubscribe calls.
  EXPECT_EQ(bus->subscription_count(), 0u);
  EXPECT_EQ(run_task(bus->publish(event_on("orders"))).error().message(), "bus shutdown");
  EXPECT_EQ(run_task(bus->subscribe("x", a)).error().kind(), events::EventBusError::Kind::Shutdown);
  // After shutdown, subscribe reports Shutdown, but unsubscribe reports SubscriptionNotFound even
  // for an id that was live until then, since its subscription is already gone.
  EXPECT_EQ(run_task(bus->unsubscribe(id_b)).error().kind(), events::EventBusError::Kind::SubscriptionNotFound);
}

// Blocks its thread before its first suspension, as a synchronous callback would, until the
// gate opens (half a minute at most).
std::atomic<bool> g_sleepers_go{false};

// Shares ownership of the bus it is subscribed to, which forms a reference cycle: the bus holds
// the handler and the handler holds the bus. A test using it has to shut the bus down to free
// both.
class Sleeper final : public events::EventHandler {
 public:
  explicit Sleeper(std::shared_ptr<events::InMemoryEventBus> bus) : bus_(std::move(bus)) {}
  async::Task<void> handle(events::DomainEvent) override {
    // 6000 rounds of 5 ms make the 30 second limit, so a gate that never opens ends in a failed
    // expectation and not in a hang.
    for (int i = 0; i < 6000 && !g_sleepers_go.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)co_await bus_->subscribe("more", std::make_shared<BusCapture>());  // re-enters the bus
  }

 private:
  std::shared_ptr<events::InMemoryEventBus> bus_;
};

TEST(InMemoryEventBus, HandlersNeverRunInsidePublish) {
  auto bus = events::InMemoryEventBus::create();
  // The gate is a global that stays open after a run, so it is shut again here for the case where
  // the test is repeated in one process.
  g_sleepers_go = false;
  for (int i = 0; i < 8; ++i) (void)run_task(bus->subscribe("slow", std::make_shared<Sleeper>(bus)));
  // The publish returns while every handler still waits at the gate, none having subscribed;
  // the gate opens inside the publishing task, as the waiting handlers hold the workers.
  const bool none_done = run_task([](std::shared_ptr<events::InMemoryEventBus> bus) -> async::Task<bool> {
    EXPECT_TRUE(co_await bus->publish(event_on("slow")));
    // Each handler adds a subscription when it ends. Had publish run one itself, that handler
    // would have waited out its limit with the gate shut and then subscribed, giving a count above
    // 8.
    const bool before_any = bus->subscription_count() == 8u;
    g_sleepers_go = true;
    co_return before_any;
  }(bus));
  EXPECT_TRUE(none_done) << "a handler ran inside publish";
  run_task(bus->wait_idle());
  // 8 sleepers plus the one subscription each adds on "more". The sum also shows that a handler
  // can call back into the bus, and that wait_idle() covers the handlers' work after the gate
  // opens.
  EXPECT_EQ(bus->subscription_count(), 16u);
  (void)run_task(bus->shutdown());  // the sleepers hold the bus: break the cycle
}

TEST(InMemoryEventBus, ConcurrentSubscribersAndPublishers) {
  auto bus = events::InMemoryEventBus::create();
  // One handler object serves all the subscriptions. They are not merged, so a single event
  // reaches it once per subscription.
  auto sink = std::make_shared<BusCapture>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) (void)run_task(bus->subscribe("t", sink));
    });
  }
  // Joining before the count and the publish makes the figures exact: 4 threads times 50
  // subscriptions is 200.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bus->subscription_count(), 200u);
  (void)run_task(bus->publish(event_on("t")));
  run_task(bus->wait_idle());
  EXPECT_EQ(sink->count(), 200u);
}

// The first plain colon separates tenant from topic, so a colon inside the tenant becomes %3A. The
// percent sign must be escaped too: otherwise tenants "a:b" and "a%3Ab" would both give "a%3Ab:x"
// and share a topic.
TEST(DomainEvent, TenantTopicIsInjective) {
  EXPECT_EQ(events::DomainEvent::tenant_topic("acme", "order.created"), "acme:order.created");
  EXPECT_EQ(events::DomainEvent::tenant_topic("a:b", "x"), "a%3Ab:x");
  EXPECT_EQ(events::DomainEvent::tenant_topic("50%", "x"), "50%25:x");
  EXPECT_EQ(events::DomainEvent::tenant_topic("a%3Ab", "x"), "a%253Ab:x");
}

TEST(DomainEvent, JsonFormKeepsFieldOrder) {
  events::DomainEvent e = events::DomainEvent::create("node.started", "node.started", "verided-runtime",
                                      core::json::JsonObject{{"node_id", "n"}});
  // Replaces the creation time with a fixed one so that the text can be compared exactly. The 5 ms
  // part shows that the fraction is padded to three digits, ".005".
  e.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1714564800) + std::chrono::milliseconds(5));
  e.metadata["k"] = "v";
  const std::string id = e.id.to_string();
  // The id is new on each run and so is spliced into the expected text. It appears twice because
  // an event created without a correlation id uses its own.
  EXPECT_EQ(e.to_json(), "{\"id\":\"" + id + "\",\"schema_version\":1,\"correlation_id\":\"" + id +
                             "\",\"causation_id\":null,\"timestamp\":\"2024-05-01T12:00:00.005Z\",\"actor\":"
                             "\"verided-runtime\",\"event_type\":\"node.started\",\"topic\":\"node.started\","
                             "\"payload\":{\"node_id\":\"n\"},\"metadata\":{\"k\":\"v\"}}");
}

TEST(EventBusError, FixedMessages) {
  using namespace std::chrono_literals;
  const core::Uuid id = *core::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(events::EventBusError::publish_failed("x").message(), "publish failed: x");
  EXPECT_EQ(events::EventBusError::subscribe_failed("x").message(), "subscribe failed: x");
  EXPECT_EQ(events::EventBusError::backpressure(3, 4).message(), "backpressure: bounded buffer full (3/4)");
  EXPECT_EQ(events::EventBusError::payload_too_large(9, 8).message(), "payload exceeds backend limit: 9 > 8 bytes");
  EXPECT_EQ(events::EventBusError::dead_lettered(id, "t", 3).message(),
            "dead-lettered: event 67e55044-10b1-426f-9247-bb680e5fe0c8 on t after 3 retries");
  EXPECT_EQ(events::EventBusError::tls_required("x").message(), "TLS required: x");
  EXPECT_EQ(events::EventBusError::backend_unavailable("x").message(), "backend unavailable: x");
  // The unit follows the duration: 250ms stays in milliseconds, while 5s prints as "5s" and not
  // "5000ms".
  EXPECT_EQ(events::EventBusError::shutdown_timeout(250ms, 2).message(), "shutdown timeout after 250ms with 2 events pending");
  EXPECT_EQ(events::EventBusError::shutdown_timeout(5s, 0).message(), "shutdown timeout after 5s with 0 events pending");
}

TEST(EventBusChannelCapacity, DefaultsAndClamp) {
  DiagCapture capture;
  struct Case {
    const char* value;
    std::size_t expected;
  };
  // Unset, empty, zero, non-numeric, negative and too long to parse all give the default of 1024.
  // A plus sign or a leading space is accepted. 1048576 passes unchanged, and one more is clamped
  // back to it.
  const Case cases[] = {{nullptr, 1024}, {"", 1024},      {"0", 1024},           {"abc", 1024},
                        {"-5", 1024},    {"+64", 64},      {" 64", 64},           {"1048576", 1048576},
                        {"1048577", 1048576}, {"99999999999999999999999", 1024}};
  for (const auto& c : cases) EXPECT_EQ(events::event_bus_channel_capacity(c.value), c.expected) << (c.value ? c.value : "unset");
  auto warnings = capture.with_message(
      "VERIDED_EVENTBUS_CHANNEL_CAPACITY exceeds the maximum; clamping to preserve the bounded-memory guarantee");
  // Only 1048577 warns about clamping. The 23-digit value falls back to the default instead, and
  // the exact maximum is not reported.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("requested"), "1048577");
  // A value that is not a capacity keeps the default, said once per read.
  std::size_t unread = 0;
  // The prefix ends in "is ", which keeps the clamping message, "... exceeds the maximum", out of
  // this count.
  for (const auto& e : capture.events())
    if (e.message.starts_with("VERIDED_EVENTBUS_CHANNEL_CAPACITY is ")) ++unread;
  EXPECT_EQ(unread, 4u);
  EXPECT_EQ(*warnings[0].field("clamped_to"), "1048576");
}

TEST(ExecutionEvents, TranslateToLifecycleDomainEvents) {
  using namespace std::chrono;
  const core::Uuid run = core::Uuid::new_v4();
  // 250900 microseconds are 250.9 ms, and the payload below shows 250: durations are cut to whole
  // milliseconds, not rounded.
  const auto e = events::to_domain_event(events::NodeCompleted{"n", "NoOpNode", nanoseconds(microseconds(250900))}, run);
  EXPECT_EQ(e.event_type, "node.completed");
  EXPECT_EQ(e.topic, "node.completed");
  EXPECT_EQ(e.actor, "verided-runtime");
  EXPECT_EQ(e.correlation_id, run);
  EXPECT_NE(e.id, run);
  EXPECT_EQ(e.schema_version, 1u);
  EXPECT_FALSE(e.causation_id);
  EXPECT_TRUE(e.metadata.empty());
  EXPECT_EQ(e.payload.dump(), "{\"duration_ms\":250,\"node_id\":\"n\",\"type_name\":\"NoOpNode\"}");

  // Without a run id the event becomes its own correlation root, so both ids are equal.
  const auto own = events::to_domain_event(events::WorkflowStarted{"r", 3}, std::nullopt);
  EXPECT_EQ(own.correlation_id, own.id);
  EXPECT_EQ(own.payload.dump(), "{\"node_count\":3,\"run_id\":\"r\"}");
  EXPECT_EQ(events::to_domain_event(events::WorkflowCompleted{"r", nanoseconds(seconds(2)), 5}, run).payload.dump(),
            "{\"duration_ms\":2000,\"nodes_executed\":5,\"run_id\":\"r\"}");
  EXPECT_EQ(events::to_domain_event(events::NodeFailed{"n", "T", "node 'n' failed"}, run).payload.dump(),
            "{\"error\":\"node 'n' failed\",\"node_id\":\"n\",\"type_name\":\"T\"}");
  EXPECT_EQ(events::to_domain_event(events::NodeStarted{"n", "T"}, run).event_type, "node.started");

  // A run id that is a UUID is used as it stands. Other text gets a new random id at each call, so
  // a caller has to compute it once and keep it for the whole run.
  EXPECT_EQ(events::run_correlation_id(run.to_string()), run);
  EXPECT_NE(events::run_correlation_id("run-1"), events::run_correlation_id("run-1"));  // random each time it is computed
}

// A bus that records what it is given, optionally failing, throwing or waiting first.
class RecordingBus final : public events::DomainEventBus {
 public:
  // Fail returns an error after the event was recorded; Throw raises before recording, so nothing
  // is kept.
  enum class Mode { Ok, Fail, Throw };
  explicit RecordingBus(Mode mode = Mode::Ok, std::chrono::milliseconds delay = {}) : mode_(mode), delay_(delay) {}

  async::Task<Result<void, events::EventBusError>> publish(events::DomainEvent event) override {
    if (delay_.count() > 0) co_await async::sleep_for(delay_);
    if (mode_ == Mode::Throw) throw std::runtime_error("bus exploded");
    // Recording comes before the Fail check, which lets a test inspect an event whose publish was
    // refused.
    events_.add(std::move(event));
    if (mode_ == Mode::Fail) co_return unexpected(events::EventBusError::publish_failed("nope"));
    co_return Result<void, events::EventBusError>();
  }
  // Hands out a fresh id but stores no handler, as the tests using this bus look only at what is
  // published.
  async::Task<Result<core::Uuid, events::EventBusError>> subscribe(std::string, std::shared_ptr<events::EventHandler>) override {
    co_return core::Uuid::new_v4();
  }
  async::Task<Result<void, events::EventBusError>> unsubscribe(core::Uuid) override { co_return Result<void, events::EventBusError>(); }
  std::size_t subscription_count() const override { return 0; }
  async::Task<Result<void, events::EventBusError>> shutdown() override { co_return Result<void, events::EventBusError>(); }

  std::vector<events::DomainEvent> events() const { return events_.all(); }

 private:
  Mode mode_;
  std::chrono::milliseconds delay_;
  verided::testing::Captured<events::DomainEvent> events_;
};

TEST(LifecycleForwarder, PublishesInQueueOrderWithTheRunsCorrelationId) {
  auto bus = std::make_shared<RecordingBus>();
  // A real UUID, so that the correlation id of every event can be compared with the run id itself.
  const std::string run_id = core::Uuid::new_v4().to_string();
  // Bus and id are passed as parameters, which a coroutine copies into its own frame; captures
  // would stay in the closure object and depend on its lifetime.
  run_task([](std::shared_ptr<RecordingBus> bus, std::string run_id) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, run_id);
    EventSender sender = forwarder.sender();
    emit_execution_event(sender, events::WorkflowStarted{run_id, 3});
    for (const char* n : {"a", "b", "c"}) emit_execution_event(sender, events::NodeStarted{n, "NoOpNode"});
    for (const char* n : {"a", "b", "c"}) emit_execution_event(sender, events::NodeCompleted{n, "NoOpNode", {}});
    emit_execution_event(sender, events::WorkflowCompleted{run_id, {}, 3});
    // No sender held by the test is left when finish() is awaited; the other forwarder tests keep
    // to the same order.
    sender = EventSender();  // the run lets go of its sender
    co_await forwarder.finish();
  }(bus, run_id));
  const auto events = bus->events();
  ASSERT_EQ(events.size(), 8u);
  std::vector<std::string> names;
  for (const auto& e : events) {
    names.push_back(e.event_type);
    EXPECT_EQ(e.correlation_id.to_string(), run_id);
    EXPECT_EQ(e.topic, e.event_type);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"workflow.started", "node.started", "node.started", "node.started",
                                             "node.completed", "node.completed", "node.completed",
                                             "workflow.completed"}));
}

TEST(LifecycleForwarder, DrainsEveryQueuedEventBeforeFinishing) {
  // A slow bus: the queued events are still published before finish() returns.
  auto bus = std::make_shared<RecordingBus>(RecordingBus::Mode::Ok, std::chrono::milliseconds(20));
  std::atomic<bool> late_dropped{false};
  run_task([](std::shared_ptr<RecordingBus> bus, std::atomic<bool>& late) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, "run-1");
    EventSender sender = forwarder.sender();
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
      // Each producer thread has its own copy of the sender, which goes away when the thread ends.
      producers.emplace_back([sender] {
        for (int i = 0; i < 2; ++i) emit_execution_event(sender, events::NodeStarted{"n", "T"});
      });
    }
    // All six emits are complete once the threads are joined, so finish() has the full set to
    // drain.
    for (auto& p : producers) p.join();
    sender = EventSender();
    co_await forwarder.finish();
    // Emitting after finish() neither blocks nor throws. The event is discarded, which is why the
    // bus holds 6 events below and not 7.
    emit_execution_event(forwarder.sender(), events::NodeStarted{"late", "T"});
    late = true;
  }(bus, late_dropped));
  const auto events = bus->events();
  ASSERT_EQ(events.size(), 6u);
  // "run-1" is not a UUID, so its correlation id is random; equal ids prove that it was computed
  // once for the run and not per event.
  for (const auto& e : events) EXPECT_EQ(e.correlation_id, events[0].correlation_id);  // one id for the run
  EXPECT_TRUE(late_dropped);
}

TEST(LifecycleForwarder, BoundedChannelDropsTheExcess) {
  // On a single worker the forwarder cannot take anything before the run yields.
  DiagCapture capture;
  async::testing::TaskRunner single({.flavour = async::RuntimeFlavour::SingleThread});
  auto bus = std::make_shared<RecordingBus>();
  single.run([](std::shared_ptr<RecordingBus> bus) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, "run-1");
    {
      EventSender sender = forwarder.sender();
      // Nothing in this loop suspends, so on the single worker the queue fills up before the
      // forwarder can take an event.
      for (int i = 0; i < 300; ++i) emit_execution_event(sender, events::NodeStarted{std::to_string(i), "T"});
    }
    co_await forwarder.finish();
  }(bus));
  const auto events = bus->events();
  ASSERT_EQ(events.size(), kLifecycleChannelCapacity);
  // The earliest events are kept and the later ones dropped: "0" to "255" fill the 256 places, and
  // the remaining 44 of the 300 are lost.
  EXPECT_EQ(events.back().payload.find("node_id")->as_string(), "255");
  // The run's end says how many were dropped.
  auto lost = capture.with_message("lifecycle events of this run were not published");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(*lost[0].field("dropped_channel_full"), std::to_string(300 - kLifecycleChannelCapacity));
  EXPECT_EQ(*lost[0].field("refused_by_bus"), "0");
}

TEST(LifecycleForwarder, PublishFailuresAndAbnormalEndsAreWarnings) {
  DiagCapture capture;
  auto failing = std::make_shared<RecordingBus>(RecordingBus::Mode::Fail);
  run_task([](std::shared_ptr<RecordingBus> bus) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, "run-9");
    emit_execution_event(forwarder.sender(), events::NodeStarted{"a", "T"});
    emit_execution_event(forwarder.sender(), events::NodeStarted{"b", "T"});
    co_await forwarder.finish();
  }(failing));
  auto warnings = capture.with_message("event_bridge.route_execution_event failed; continuing");
  // A refused publish does not stop the forwarder: the second event is still tried, and each
  // refusal gives its own warning besides the summary at the end of the run.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].target, "verided_core::runtime::bridged_events");
  EXPECT_EQ(*warnings[0].field("run_id"), "run-9");
  EXPECT_EQ(*warnings[0].field("error"), "publish failed: nope");
  auto lost = capture.with_message("lifecycle events of this run were not published");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(*lost[0].field("refused_by_bus"), "2");
  EXPECT_EQ(*lost[0].field("dropped_channel_full"), "0");

  // An exception from the bus, unlike a returned error, ends the forwarder task. finish() does not
  // pass it on to the run but reports it as a warning carrying the exception's text.
  auto throwing = std::make_shared<RecordingBus>(RecordingBus::Mode::Throw);
  run_task([](std::shared_ptr<RecordingBus> bus) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, "run-9");
    emit_execution_event(forwarder.sender(), events::NodeStarted{"a", "T"});
    co_await forwarder.finish();
  }(throwing));
  auto unclean = capture.with_message(
      "DomainEventBus forwarder task did not complete cleanly; some lifecycle events for this run may not have been "
      "published");
  ASSERT_EQ(unclean.size(), 1u);
  EXPECT_EQ(*unclean[0].field("error"), "bus exploded");

  // Without events the forwarder finds the channel closed and ends at once.
  run_task([](std::shared_ptr<RecordingBus> bus) -> async::Task<void> {
    auto forwarder = co_await LifecycleForwarder::start(bus, "refused");
    co_await forwarder.finish();
  }(std::make_shared<RecordingBus>()));
  EventSender none;
  emit_execution_event(none, events::NodeStarted{"a", "T"});  // no bus: dropped without notice
}

TEST(RouteExecutionEvent, ReturnsThePublishResult) {
  auto failing = std::make_shared<RecordingBus>(RecordingBus::Mode::Fail);
  auto r = run_task(events::route_execution_event(failing, events::NodeStarted{"a", "T"}, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "publish failed: nope");
  // The event is there although publish failed, because the bus records before it refuses. With no
  // run id given, its correlation id is its own id.
  const auto e = failing->events().at(0);
  EXPECT_EQ(e.correlation_id, e.id);
}

}  // namespace
}  // namespace verided::engine

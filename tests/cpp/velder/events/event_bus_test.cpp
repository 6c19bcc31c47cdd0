// The server event bus: the ring with its lag counts, closing, the JSON form of events
// and the handler registry's snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include <future>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/application/velder.hpp"
#include "velder/events/event_bus.hpp"
#include "velder/routing/handler.hpp"

using namespace verided::velder;
using verided::async::Task;
using verided::async::testing::run_task;
using verided::core::json::Json;

namespace {

VelderEvent numbered(int i) { return VelderEvent::custom("n", Json(i)); }

int number_of(const EventReceiver::Outcome& o) { return static_cast<int>(std::get<VelderEvent>(o).payload.as_int()); }

TEST(EventBus, LaggingReceiverIsToldHowManyItLost) {
  auto bus = EventBus::create(4).value();
  auto rx = bus.subscribe();
  for (int i = 1; i <= 6; ++i) bus.publish(numbered(i));
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<EventReceiver::Lagged>(*first));
  EXPECT_EQ(std::get<EventReceiver::Lagged>(*first).skipped, 2u);
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(number_of(*rx.try_recv()), i);
  EXPECT_FALSE(rx.try_recv());
}

TEST(EventBus, RingSizeAndEarlyEvents) {
  EXPECT_EQ(EventBus::create(5).value().ring_size(), 8u);
  EXPECT_EQ(EventBus::create(0).error(), "EventBus capacity must be at least 1");
  auto bus = EventBus::create(2).value();
  bus.publish(numbered(0));
  auto rx = bus.subscribe();
  EXPECT_FALSE(rx.try_recv());
}

TEST(EventBus, WaitingReceiverIsWokenAndSeesTheEndWhenTheBusGoes) {
  auto bus = std::make_optional(EventBus::create(8).value());
  auto rx = bus->subscribe();
  auto result = run_task([](EventReceiver rx, std::optional<EventBus>& bus) -> Task<std::vector<int>> {
    std::vector<int> seen;
    bus->publish(numbered(1));
    auto a = rx.recv();
    seen.push_back(number_of(co_await std::move(a)));
    bus.reset();
    auto b = rx.recv();
    auto end = co_await std::move(b);
    seen.push_back(std::holds_alternative<EventReceiver::Closed>(end) ? -1 : 0);
    co_return seen;
  }(std::move(rx), bus));
  EXPECT_EQ(result, (std::vector<int>{1, -1}));
}

TEST(EventBus, ReceiverWaitingOnAnotherThreadGetsLaterEvents) {
  auto bus = EventBus::create(8).value();
  std::promise<std::vector<int>> got;
  auto rx = bus.subscribe();
  verided::async::testing::shared_runner().spawn(
      [](EventReceiver rx, std::promise<std::vector<int>>& got) -> Task<void> {
        std::vector<int> seen;
        for (;;) {
          auto next = rx.recv();
          auto o = co_await std::move(next);
          if (!std::holds_alternative<VelderEvent>(o)) break;
          seen.push_back(number_of(o));
        }
        got.set_value(seen);
      }(std::move(rx), got));
  for (int i = 1; i <= 3; ++i) bus.publish(numbered(i));
  { auto drop = std::move(bus); }
  EXPECT_EQ(got.get_future().get(), (std::vector<int>{1, 2, 3}));
}

TEST(EventListenerTask, FilteredDeliveryAndOneWarnWhenItFallsBehind) {
  auto bus = EventBus::create(8).value();
  auto seen = std::make_shared<std::vector<std::string>>();
  auto rx = bus.subscribe();
  bus.publish(VelderEvent::handler_called("a", "1"));
  bus.publish(VelderEvent::custom("order.created", Json(1)));
  bus.publish(VelderEvent::handler_called("b", "2"));
  {
    auto drop = std::move(bus);
  }
  run_task(event_listener_task(std::move(rx), std::string("handler_called"), [seen](VelderEvent e) -> Task<void> {
    seen->push_back(e.name);
    co_return;
  }));
  EXPECT_EQ(*seen, (std::vector<std::string>{"a", "b"}));

  verided::testing::DiagCapture capture;
  auto small = EventBus::create(1).value();
  auto lagging = small.subscribe();
  for (int i = 0; i < 3; ++i) small.publish(numbered(i));
  auto calls = std::make_shared<int>(0);
  run_task(event_listener_task(std::move(lagging), std::nullopt, [calls](VelderEvent) -> Task<void> {
    ++*calls;
    co_return;
  }));
  EXPECT_EQ(*calls, 0);
  auto warned = capture.events_for("verided_velder::events");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, verided::observability::Level::Warn);
  EXPECT_EQ(*warned[0].field("skipped"), "2");
}

TEST(VelderEventJson, KeyOrderTypesAndTimestamps) {
  auto completed = VelderEvent::handler_completed("h", "r1", 7);
  completed.timestamp = VelderEvent::Timestamp(std::chrono::seconds(1767268800));  // 2026-01-01T12:00:00Z
  EXPECT_EQ(completed.to_json().value().dump(),
            R"({"HandlerCompleted":{"duration_ms":7,"name":"h","request_id":"r1","timestamp":"2026-01-01T12:00:00Z"},"type":"handler_completed"})");
  auto custom = VelderEvent::custom("deploy", Json(std::nan("")));
  EXPECT_EQ(custom.type_name(), "deploy");
  EXPECT_EQ(custom.to_json().value().dump(), R"({"Custom":{"event_type":"deploy","payload":null},"type":"deploy"})");
  using namespace std::chrono;
  auto base = VelderEvent::Timestamp(seconds(1767268800));
  EXPECT_EQ(format_event_timestamp(base + nanoseconds(1'500'000)), "2026-01-01T12:00:00.001500Z");
  EXPECT_EQ(format_event_timestamp(base + milliseconds(250)), "2026-01-01T12:00:00.250Z");
  EXPECT_EQ(format_event_timestamp(base + nanoseconds(7)), "2026-01-01T12:00:00.000000007Z");
}

TEST(HandlerRegistry, SnapshotsAreStableAndWaitersAreWoken) {
  HandlerRegistry reg;
  auto before = reg.snapshot();
  auto def = std::make_shared<const HandlerDef>(HandlerDef{"a", std::nullopt, make_handler([](ValueMap) -> Task<HandlerResult> { co_return Value(); }), nullptr});
  reg.push(def);
  reg.push(ExtractEntry{std::make_shared<const ExtractHandlerDef>(ExtractHandlerDef{"e", {}, {}, {}, nullptr}), nullptr, 0});
  reg.push(std::make_shared<const EndpointDef>(EndpointDef{"/x", {Method::Get}, def->handler, nullptr, false}));
  EXPECT_TRUE(before->handlers.empty());
  auto after = reg.snapshot();
  EXPECT_EQ(after->version, before->version + 3);
  EXPECT_EQ(after->handlers.size(), 1u);
  EXPECT_EQ(after->extract_handlers.size(), 1u);
  EXPECT_EQ(after->endpoints.size(), 1u);
  auto woken = run_task([](const HandlerRegistry& reg, std::uint64_t seen) -> Task<std::uint64_t> {
    auto wait = reg.changed(seen);
    auto snap = co_await std::move(wait);
    co_return snap->version;
  }(reg, before->version));
  EXPECT_EQ(woken, after->version);
}

}  // namespace

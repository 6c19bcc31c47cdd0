/*
 * Checks how a listener task drains its bus subscription: which events reach the handler, in what
 * order, and when the task ends. Both tests publish first and run the listener task afterwards, so
 * the events wait in the bus and the outcome does not depend on timing. The diagnostic capture
 * starts just before the tasks run, so it holds what the listeners report while draining.
 */
#include "velder/channels/event_listener.hpp"

#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::velder::events {
namespace {

TEST(EventListener, FilteredInOrderUntilClosed) {
  auto received = std::make_shared<std::vector<std::string>>();
  auto all = std::make_shared<std::vector<std::string>>();
  async::Task<void> named, everything;
  {
    // Capacity 16 is well above the four events published, so neither listener can fall behind and
    // no warning is expected.
    auto bus = *EventBus::create(16);
    bus.publish(VelderEvent::handler_completed("early", "r0", 1));  // before the listeners: not delivered
    named = run_listener(bus.subscribe(), event_name_filter("handler_completed"),
                         [received](VelderEvent e) { received->push_back(e.name); });
    everything = run_listener(bus.subscribe(), accept_all_events(), [all](VelderEvent e) { all->push_back(e.name); });
    bus.publish(VelderEvent::handler_completed("a", "r1", 1));
    bus.publish(VelderEvent::handler_called("b", "r2"));
    bus.publish(VelderEvent::handler_completed("c", "r3", 2));
  }  // the bus is gone: both listeners end after the last event
  verided::testing::DiagCapture diag;
  async::testing::run_task(std::move(named));
  async::testing::run_task(std::move(everything));
  EXPECT_EQ(*received, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(*all, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(diag.events_for("verided_velder::events::bus").empty());
}

TEST(EventListener, LaggingListenerWarnsOnceAndEnds) {
  auto bus = *EventBus::create(4);
  auto received = std::make_shared<int>(0);
  auto listener = run_listener(bus.subscribe(), accept_all_events(), [received](VelderEvent) { ++*received; });
  // 20 events go into a bus of 4 before the listener has run, so it has already lost events at its
  // first read.
  for (int i = 0; i < 20; ++i) bus.publish(VelderEvent::health_check("ok"));
  verided::testing::DiagCapture diag;
  async::testing::run_task(std::move(listener));  // ends although the bus is still open
  // Not even the newest events are delivered: the lag ends the listener before its handler runs.
  EXPECT_EQ(*received, 0);
  auto warned = diag.events_for("verided_velder::events::bus");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, observability::Level::Warn);
  EXPECT_NE(std::stoul(*warned[0].field("skipped")), 0u);
}

}  // namespace
}  // namespace verided::velder::events

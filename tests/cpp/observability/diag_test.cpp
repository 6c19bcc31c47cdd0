/*
 * Checks that emitted events reach an installed capture sink only at or below its verbosity level,
 * and that captured events stay readable after uninstalling. The set of sinks is process-wide, so
 * each test uninstalls its own; one left behind would break the check that nothing is enabled
 * without a sink.
 */
#include "observability/diag.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace obs = verided::observability;

TEST(Diagnostics, CaptureSinkSeesEventsUpToItsLevel) {
  auto sink = obs::CaptureSink::install(obs::Level::Debug);
  obs::emit(obs::Level::Debug, "verided_test::diag", "hello", {{"ambient", "current_thread"}});
  obs::emit(obs::Level::Trace, "verided_test::diag", "too verbose");
  sink->uninstall();
  obs::emit(obs::Level::Error, "verided_test::diag", "after uninstall");

  auto events = sink->events_for("verided_test::diag");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Debug);
  EXPECT_EQ(events[0].message, "hello");
  ASSERT_NE(events[0].field("ambient"), nullptr);
  EXPECT_EQ(*events[0].field("ambient"), "current_thread");
  EXPECT_EQ(events[0].field("missing"), nullptr);
}

TEST(Diagnostics, DisabledWithoutSinks) {
  EXPECT_FALSE(obs::enabled(obs::Level::Error));
  auto sink = obs::CaptureSink::install(obs::Level::Warn);
  EXPECT_TRUE(obs::enabled(obs::Level::Warn));
  EXPECT_FALSE(obs::enabled(obs::Level::Info));
  sink->uninstall();
  EXPECT_FALSE(obs::enabled(obs::Level::Error));
}

TEST(Diagnostics, ConcurrentEmittersLoseNothing) {
  auto sink = obs::CaptureSink::install();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) obs::emit(obs::Level::Info, "verided_test::mt", "tick");
    });
  for (auto& t : threads) t.join();
  sink->uninstall();
  // Read after the joins, so the total is final: 8 threads times 500 events is 4000.
  EXPECT_EQ(sink->events_for("verided_test::mt").size(), 4000u);
}

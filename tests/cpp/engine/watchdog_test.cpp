/*
 * Tests the watchdog's verdict function on hand-picked durations, then whole watchdogs running on
 * a runtime with one worker. Where events matter, a CaptureSink goes in before the spawn, so that
 * the started event is caught too, and the test reads back what was recorded for kTarget.
 * block_worker makes the watchdog late by putting the worker thread to sleep, while the test
 * thread waits and checks from outside. Stopping a watchdog and clearing the sink between runs
 * keeps one run's events out of the next.
 */
#include "engine/watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/runtime.hpp"
#include "observability/diag.hpp"

namespace async = verided::async;
namespace engine = verided::engine;
namespace obs = verided::observability;
using namespace std::chrono_literals;
using engine::WatchdogVerdict;

namespace {

constexpr const char* kTarget = "verided_core::watchdog";

// A second worker could run the watchdog beside a blocked task, and no lateness would show; the
// stall tests rest on there being one.
std::shared_ptr<async::Runtime> single_thread_runtime() {
  auto rt = async::Runtime::create({async::RuntimeFlavour::SingleThread, 1, "wd-test"});
  EXPECT_TRUE(rt.has_value());
  return *rt;
}

// Occupies the runtime's only worker thread for `d`.
void block_worker(async::Runtime& rt, std::chrono::milliseconds d) {
  // The duration goes in as a coroutine parameter, which is copied into the coroutine's frame; a
  // capture would live in the lambda object, which is gone after this statement.
  rt.spawn([](std::chrono::milliseconds d) -> async::Task<void> {
    // This has to block the thread: awaiting async::sleep_for would hand the worker back and let
    // the watchdog run on time.
    std::this_thread::sleep_for(d);
    co_return;
  }(d));
}

uint64_t field_u64(const obs::Event& e, const char* name) {
  const std::string* v = e.field(name);
  EXPECT_NE(v, nullptr) << name;
  return v ? std::stoull(*v) : 0;
}

std::vector<obs::Event> reports(const obs::CaptureSink& sink) {
  std::vector<obs::Event> out;
  for (auto& e : sink.events_for(kTarget))
    if (e.message != "fabric.watchdog.started") out.push_back(e);
  return out;
}

// The reports once there is one, waiting for it as long as a loaded machine may need.
std::vector<obs::Event> first_reports(const obs::CaptureSink& sink) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // On timeout the result is empty, so the callers' size assertions fail instead of the test
  // hanging.
  while (reports(sink).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  return reports(sink);
}

void stop(const engine::WatchdogHandle& handle) {
  handle.abort();
  for (int i = 0; i < 1000 && handle.is_running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(handle.is_running());
}

}  // namespace

TEST(WatchdogVerdict, ThresholdsAreInclusiveAndGraceSilences) {
  // The values are the check interval, warn threshold, error threshold and startup grace, in that
  // order.
  engine::WatchdogConfig cfg{100ms, 500ms, 2000ms, 30s};
  struct Case {
    std::chrono::nanoseconds elapsed, lateness;
    WatchdogVerdict want;
  } cases[] = {
      {30s, 499'999'999ns, WatchdogVerdict::Quiet}, {30s, 500ms, WatchdogVerdict::Slip},
      {30s, 1999ms, WatchdogVerdict::Slip},         {30s, 2000ms, WatchdogVerdict::Freeze},
      {29'999ms, 10s, WatchdogVerdict::Quiet},      {31s, 0ns, WatchdogVerdict::Quiet},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::watchdog_verdict(cfg, c.elapsed, c.lateness), c.want)
        << c.elapsed.count() << " " << c.lateness.count();

  engine::WatchdogConfig inverted{100ms, 3s, 1s, 0ns};  // warn above error: only freezes
  EXPECT_EQ(engine::watchdog_verdict(inverted, 0ns, 2s), WatchdogVerdict::Freeze);
  EXPECT_EQ(engine::watchdog_verdict(inverted, 0ns, 999ms), WatchdogVerdict::Quiet);
  EXPECT_EQ(engine::watchdog_verdict(inverted, 0ns, 5s), WatchdogVerdict::Freeze);

  // UINT64_MAX milliseconds does not fit a signed 64-bit count of nanoseconds, so the conversion
  // has to stop at the maximum rather than wrap to some reachable threshold.
  auto from_ms = engine::WatchdogConfig::from_millis(100, UINT64_MAX, 2000, 0);
  EXPECT_EQ(from_ms.check_interval, 100ms);
  EXPECT_EQ(from_ms.warn_threshold, std::chrono::nanoseconds::max());
  EXPECT_EQ(from_ms.startup_grace, 0ns);
}

// The lateness a blocked worker causes only grows on a loaded machine, so each verdict is
// provoked with the threshold below it far from the one above: a slip under an error
// threshold no load reaches, then a freeze.
TEST(EventLoopWatchdog, ReportsABlockedWorkerAsSlipThenFreeze) {
  auto rt = single_thread_runtime();
  auto sink = obs::CaptureSink::install();
  auto handle = engine::EventLoopWatchdog::spawn(*rt, {20ms, 150ms, 60s, 0ns});

  std::this_thread::sleep_for(150ms);
  auto started = sink->events_for(kTarget);
  ASSERT_GE(started.size(), 1u);
  EXPECT_EQ(started[0].message, "fabric.watchdog.started");
  EXPECT_EQ(started[0].level, obs::Level::Info);
  EXPECT_EQ(*started[0].field("check_interval_ms"), "20");
  EXPECT_EQ(*started[0].field("warn_threshold_ms"), "150");
  EXPECT_EQ(*started[0].field("error_threshold_ms"), "60000");
  EXPECT_EQ(*started[0].field("startup_grace_ms"), "0");
  EXPECT_TRUE(reports(*sink).empty()) << "an idle runtime reported a stall";

  block_worker(*rt, 300ms);
  auto slips = first_reports(*sink);
  ASSERT_EQ(slips.size(), 1u);
  EXPECT_EQ(slips[0].message, "fabric.watchdog.loop_slip");
  EXPECT_EQ(slips[0].level, obs::Level::Warn);
  EXPECT_EQ(field_u64(slips[0], "expected_ms"), 20u);
  uint64_t delta = field_u64(slips[0], "delta_ms");
  // The block may start just after a check, when the next is due 20 ms later: 300 - 20 leaves at
  // least 280 ms of lateness, and the bound gives away 10 more.
  EXPECT_GE(delta, 270u);
  EXPECT_EQ(field_u64(slips[0], "actual_ms"), delta + 20);  // lateness + interval, truncated apart
  EXPECT_TRUE(handle.is_running());
  stop(handle);

  // Without this the earlier slip would satisfy first_reports at once.
  sink->clear();
  auto strict = engine::EventLoopWatchdog::spawn(*rt, {20ms, 150ms, 600ms, 0ns});
  std::this_thread::sleep_for(100ms);
  block_worker(*rt, 900ms);
  auto freezes = first_reports(*sink);
  // Lateness past both thresholds gives one freeze, with no slip beside it.
  ASSERT_EQ(freezes.size(), 1u);
  EXPECT_EQ(freezes[0].message, "fabric.watchdog.loop_freeze");
  EXPECT_EQ(freezes[0].level, obs::Level::Error);
  EXPECT_GE(field_u64(freezes[0], "delta_ms"), 870u);

  EXPECT_TRUE(strict.is_running());
  stop(strict);
  sink->clear();
  // 200 ms would exceed the 150 ms warn threshold, so a live watchdog would have something to
  // report.
  block_worker(*rt, 200ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sink->events_for(kTarget).empty()) << "an aborted watchdog still reported";
  sink->uninstall();
}

TEST(EventLoopWatchdog, StaysSilentDuringTheStartupGrace) {
  auto rt = single_thread_runtime();
  auto sink = obs::CaptureSink::install();
  // About 290 ms of lateness passes both thresholds, so only the 10 s grace can account for the
  // silence.
  auto handle = engine::EventLoopWatchdog::spawn(*rt, {10ms, 50ms, 100ms, 10s});
  std::this_thread::sleep_for(50ms);
  block_worker(*rt, 300ms);
  std::this_thread::sleep_for(400ms);
  auto events = sink->events_for(kTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "fabric.watchdog.started");
  handle.abort();
  sink->uninstall();
}

TEST(EventLoopWatchdog, ZeroIntervalIsRaisedAndLeavesTheRuntimeResponsive) {
  auto rt = single_thread_runtime();
  auto sink = obs::CaptureSink::install();
  auto handle = engine::EventLoopWatchdog::spawn(*rt, {0ns, 1s, 2s, 0ns});
  // A watchdog that kept the only worker would never let this sleep end.
  rt->block_on(async::sleep_for(30ms));
  auto events = sink->events_for(kTarget);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(*events[0].field("check_interval_ms"), "1");
  handle.abort();
  sink->uninstall();
}

TEST(EventLoopWatchdog, SpawnNeedsARuntimeAndEndsWithIt) {
  EXPECT_FALSE(engine::EventLoopWatchdog::spawn(engine::WatchdogConfig{}).has_value());

  auto rt = single_thread_runtime();
  // The same overload takes the current runtime when called from a task; on the bare test thread
  // above there is none, and it returns empty.
  auto spawned = rt->block_on([]() -> async::Task<bool> {
    auto h = engine::EventLoopWatchdog::spawn(engine::WatchdogConfig{});
    if (h) h->abort();
    co_return h.has_value();
  }());
  EXPECT_TRUE(spawned);

  auto handle = engine::EventLoopWatchdog::spawn(*rt, {5ms, 1s, 2s, 0ns});
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(handle.is_running());
  rt->shutdown();
  // The handle outlives the runtime and must still answer.
  rt.reset();
  EXPECT_FALSE(handle.is_running());
  handle.abort();  // harmless once the runtime is gone

  auto late = single_thread_runtime();
  late->shutdown();
  EXPECT_FALSE(engine::EventLoopWatchdog::spawn(*late, {}).is_running());
}

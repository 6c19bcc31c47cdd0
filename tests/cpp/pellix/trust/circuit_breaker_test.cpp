/*
 * Drives circuit breakers through their registry and ends with the per-agent metrics counters.
 * Failures open a breaker, the end of the open period lets probes through in a half-open state,
 * and enough successes close it again. The tests report outcomes by agent name and read the state
 * back through the breaker's entry, moving its clock forward instead of sleeping. Several tests
 * race threads on one breaker to show that no count is lost and that each change of state happens
 * once.
 */
#include "pellix/trust/circuit_breaker.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pellix/observability/metrics_collector.hpp"

namespace verided::pellix::trust {
namespace {

using std::chrono::milliseconds;

TEST(CircuitBreaker, OpensAfterTheThresholdAndCountsFailuresWhileOpen) {
  CircuitBreakerRegistry registry;
  // The default threshold is five failures in a row, so four leave the breaker closed and the next
  // one opens it.
  for (int i = 0; i < 4; ++i) registry.record_failure("a");
  // The entry is the live breaker, not a snapshot: the later calls on the registry show up through
  // it.
  auto b = registry.entry("a");
  EXPECT_EQ(b->state(), BreakerState::Closed);
  EXPECT_EQ(b->consecutive_failures(), 4u);
  registry.record_failure("a");
  EXPECT_EQ(b->state(), BreakerState::Open);
  EXPECT_EQ(b->trips(), 1u);
  // Opening starts the run of failures afresh, while the total goes on counting.
  EXPECT_EQ(b->consecutive_failures(), 0u);
  const auto opened = b->opened_at_ms();
  // A failure while open raises the total to 6 but is no second trip. It leaves the opening time
  // alone, so late failures cannot prolong the wait.
  registry.record_failure("a");
  EXPECT_EQ(b->total_failures(), 6u);
  EXPECT_EQ(b->trips(), 1u);
  EXPECT_EQ(b->opened_at_ms(), opened);
  const Admission refused = registry.can_execute("a");
  EXPECT_FALSE(refused.allowed);
  // Just a lower bound is checked, because some real time passes between opening and this call.
  EXPECT_GT(refused.retry_after_ms, 29'000u);
  EXPECT_EQ(b->rejected(), 1u);
  EXPECT_EQ(breaker_state_name(registry.state("a")), "Open");

  // Recording for an unknown agent creates its breaker with the registry's default settings.
  registry.record_failure("new");
  EXPECT_EQ(registry.entry("new")->total_failures(), 1u);
  EXPECT_EQ(registry.entry("new")->config().failure_threshold, 5u);
}

TEST(CircuitBreaker, HalfOpenProbesAndClosing) {
  CircuitBreakerRegistry registry;
  // The values are positional: one failure opens, two successes close, the open period is 10
  // seconds and one probe may run at a time.
  registry.register_agent("a", {1, 2, std::chrono::seconds(10), 1});
  auto b = registry.entry("a");
  registry.record_failure("a");
  ASSERT_EQ(b->state(), BreakerState::Open);
  // Moves the breaker's clock by exactly the open period, which is already enough for a probe.
  b->advance_for_test(milliseconds(10'000));
  EXPECT_TRUE(registry.can_execute("a").allowed);  // the first probe
  EXPECT_EQ(b->state(), BreakerState::HalfOpen);
  EXPECT_EQ(b->probes_in_flight(), 1u);
  EXPECT_FALSE(registry.can_execute("a").allowed);  // the only slot is taken
  // The success gives the slot back, but it is one of the two needed, so the breaker stays
  // half-open.
  registry.record_success("a");
  EXPECT_EQ(b->probes_in_flight(), 0u);
  EXPECT_EQ(b->state(), BreakerState::HalfOpen);
  EXPECT_TRUE(registry.can_execute("a").allowed);
  registry.record_success("a");  // the second success closes
  EXPECT_EQ(b->state(), BreakerState::Closed);
  EXPECT_EQ(b->closes(), 1u);

  // A failure while half-open opens again at once.
  registry.record_failure("a");
  b->advance_for_test(milliseconds(10'000));
  EXPECT_TRUE(registry.can_execute("a").allowed);
  // Read after the second opening, so the comparison below shows that the failed probe starts a
  // new open period.
  const auto first_open = b->opened_at_ms();
  registry.record_failure("a");
  EXPECT_EQ(b->state(), BreakerState::Open);
  EXPECT_GT(b->opened_at_ms(), first_open);
}

TEST(CircuitBreaker, AProbeThatNeverReportsFreesItsSlot) {
  CircuitBreakerRegistry registry;
  registry.register_agent("a", {1, 1, std::chrono::seconds(5), 1});
  auto b = registry.entry("a");
  registry.record_failure("a");
  b->advance_for_test(milliseconds(5'000));
  ASSERT_TRUE(registry.can_execute("a").allowed);
  // While a probe holds the only slot, the advised wait is the full open period of 5,000 ms.
  const Admission busy = registry.can_execute("a");
  EXPECT_FALSE(busy.allowed);
  EXPECT_EQ(busy.retry_after_ms, 5'000u);
  // The first probe has not reported for a whole open period, so its slot is free again. Otherwise
  // one lost call would block the agent for good.
  b->advance_for_test(milliseconds(5'000));  // the probe was lost
  EXPECT_TRUE(registry.can_execute("a").allowed);
  registry.record_success("a");
  EXPECT_EQ(b->state(), BreakerState::Closed);
}

TEST(CircuitBreaker, RegisterAndResetAll) {
  CircuitBreakerRegistry registry;
  for (int i = 0; i < 5; ++i) registry.record_failure("a");
  ASSERT_EQ(registry.state("a"), BreakerState::Open);
  registry.record_failure("b");
  // Resetting closes the breakers but keeps their totals. It counts as a close for b as well,
  // although one failure had not opened it.
  registry.reset_all();
  auto a = registry.entry("a");
  EXPECT_EQ(a->state(), BreakerState::Closed);
  EXPECT_EQ(a->total_failures(), 5u);
  EXPECT_EQ(a->trips(), 1u);
  EXPECT_EQ(a->closes(), 1u);
  EXPECT_EQ(registry.entry("b")->closes(), 1u);
  // Registering again replaces the breaker with a new one that has zero totals. The entry taken
  // earlier still refers to the old breaker, so it has to be fetched again.
  registry.register_agent("a", {});
  EXPECT_EQ(registry.entry("a")->total_failures(), 0u);
  EXPECT_NE(registry.entry("a"), a);
}

TEST(CircuitBreaker, ConcurrentCreationGivesOneBreaker) {
  CircuitBreakerRegistry registry;
  std::vector<std::thread> threads;
  // The agent is unknown at first, so the threads also race to create its breaker. If two were
  // made, some of the 800 failures would be missing from the one that stays.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) registry.record_failure("shared");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(registry.entry("shared")->total_failures(), 800u);
}

// Eight threads failing one breaker: every failure is counted and the threshold opens it
// exactly once, never twice from two racing callers.
TEST(CircuitBreaker, RacingFailuresOpenOnceAndLoseNoCount) {
  for (int round = 0; round < 20; ++round) {
    CircuitBreakerConfig config;
    // The threshold equals the number of threads, so the last failure to arrive is the one that
    // opens. The open period of an hour rules out a half-open state during the test.
    config.failure_threshold = 8;
    config.open_duration = std::chrono::hours(1);
    CircuitBreakerRegistry registry(config);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { registry.record_failure("one"); });
    for (auto& t : threads) t.join();
    auto breaker = registry.entry("one");
    EXPECT_EQ(breaker->total_failures(), 8u);
    EXPECT_EQ(breaker->trips(), 1u);
    EXPECT_EQ(breaker->state(), BreakerState::Open);
  }
}

// Racing successes in HalfOpen close the breaker once.
TEST(CircuitBreaker, RacingProbesCloseOnce) {
  CircuitBreakerConfig config;
  config.failure_threshold = 1;
  config.success_threshold = 8;
  // With no open period, the first can_execute call already moves the breaker to half-open.
  config.open_duration = std::chrono::nanoseconds(0);
  config.half_open_max_calls = 8;
  CircuitBreakerRegistry registry(config);
  registry.record_failure("one");
  auto breaker = registry.entry("one");
  const auto closes_before = breaker->closes();
  // The eight slots are taken one after another before the threads start, so just the reporting is
  // raced. With a success threshold of 8, all eight reports are needed to close.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(registry.can_execute("one").allowed);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { registry.record_success("one"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(breaker->state(), BreakerState::Closed);
  EXPECT_EQ(breaker->closes(), closes_before + 1);
}

// With no probe slots at all, the call that ends the cool-down is still let through.
TEST(CircuitBreaker, TheCallThatHalfOpensIsAdmitted) {
  CircuitBreakerConfig config;
  config.failure_threshold = 1;
  config.open_duration = std::chrono::nanoseconds(0);
  config.half_open_max_calls = 0;
  CircuitBreakerRegistry registry(config);
  registry.record_failure("one");
  EXPECT_TRUE(registry.can_execute("one").allowed);
  EXPECT_EQ(registry.state("one"), BreakerState::HalfOpen);
  // The state is now half-open with no slots, so this call is refused.
  EXPECT_FALSE(registry.can_execute("one").allowed);
}

TEST(MetricsCollector, CountsPerAgent) {
  observability::MetricsCollector m;
  // Recording tokens creates the agent without counting a call. The average then has to be 0.0 and
  // not a division by zero.
  m.record_tokens("a", 10, 20);
  auto s = m.snapshot();
  EXPECT_EQ(s.at("a").total_calls, 0u);
  EXPECT_EQ(s.at("a").avg_latency_ms, 0.0);
  m.record_latency("a", milliseconds(250));
  m.record_latency("a", milliseconds(251));
  // Latency is kept in whole milliseconds and cut, not rounded: 1,999 microseconds count as 1.
  m.record_latency("b", std::chrono::microseconds(1999));
  // Agent names are case-sensitive, so this error belongs to "A" and the error count of "a" stays
  // 0.
  m.record_error("A");
  m.record_tool_call("a");
  s = m.snapshot();
  // Calls are counted by record_latency: two calls, 250 + 251 = 501 ms in total and 501 / 2 =
  // 250.5 on average, followed by the tokens, no errors and one tool call.
  EXPECT_EQ(s.at("a"), (observability::AgentMetricsSnapshot{2, 501, 250.5, 10, 20, 0, 1}));
  EXPECT_EQ(s.at("b").total_latency_ms, 1u);
  EXPECT_EQ(s.at("A").error_count, 1u);
  // The total was 10, and adding 2^64 - 1 in unsigned arithmetic gives 9.
  m.record_tokens("a", UINT64_MAX, 0);
  EXPECT_EQ(m.snapshot().at("a").total_input_tokens, 9u);  // wraps
  m.reset();
  EXPECT_TRUE(m.snapshot().empty());
  m.record_error("a");
  EXPECT_EQ(m.snapshot().at("a").error_count, 1u);
}

}  // namespace
}  // namespace verided::pellix::trust

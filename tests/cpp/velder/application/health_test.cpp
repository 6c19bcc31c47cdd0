/*
 * Runs health checks with fixed answers through the monitor and tests how a pass combines them,
 * how many reports are kept and how the background loop starts and stops. The loop test needs a
 * runtime to run on and watches the check's call counter from outside. Probe flags and the service
 * registry are tested on their own, without a monitor.
 */
#include "velder/application/health.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "velder/application/background_services.hpp"

namespace verided::velder {
namespace {

using namespace std::chrono_literals;

// A check whose answer is set in advance. Without a status it refuses, which stands for a check
// that could not be carried out at all.
class FixedCheck : public HealthCheck {
 public:
  FixedCheck(std::string name, std::optional<HealthStatus> status) : name_(std::move(name)), status_(std::move(status)) {}
  std::string name() const override { return name_; }
  Result<ComponentHealth, std::string> check() override {
    // Counted before the refusal, so failed calls count too.
    ++calls;
    if (!status_) return std::unexpected(name_ + " refused");
    ComponentHealth c;
    c.status = *status_;
    c.name = name_;
    return c;
  }
  // Atomic because the monitor's loop raises it on a runtime thread while the test thread reads
  // it.
  std::atomic<int> calls{0};

 private:
  std::string name_;
  std::optional<HealthStatus> status_;
};

TEST(K8sProbeState, CopiesShareTheFlags) {
  auto starting = K8sProbeState::starting();
  // The copy is changed and the first object is read, so the flags must be shared. Being ready
  // does not imply being started.
  K8sProbeState copy = starting;
  EXPECT_TRUE(starting.is_alive());
  EXPECT_FALSE(starting.is_ready());
  copy.set_ready(true);
  EXPECT_TRUE(starting.is_ready());
  EXPECT_FALSE(starting.is_started());
}

// Two checks reach the worst level, the refusing "db" and "queue", and the one added first
// supplies the reason. "cache" comes earlier still but is only degraded.
TEST(HealthMonitor, OverallIsTheWorstStatusWithTheFirstReasonReachingIt) {
  auto m = HealthMonitor::create({});
  m->add_check(std::make_shared<FixedCheck>("cache", HealthStatus::degraded("slow")));
  m->add_check(std::make_shared<FixedCheck>("db", std::nullopt));
  m->add_check(std::make_shared<FixedCheck>("queue", HealthStatus::unhealthy("down")));
  auto report = *m->check_now();
  EXPECT_EQ(report.overall, HealthStatus::unhealthy("db refused"));
  // A check that refuses still gets its entry, with the refusal as its details.
  ASSERT_EQ(report.components.size(), 3u);
  const auto& db = report.components.at("db");
  EXPECT_EQ(db.details, "db refused");
  EXPECT_GE(db.check_duration, 0ns);
}

// Three passes with room for two push out the oldest report, and the history runs from old to new,
// so its first entry is the second pass.
TEST(HealthMonitor, HistoryKeepsTheNewestReportsUpToItsSize) {
  HealthMonitorConfig config;
  config.history_size = 2;
  auto m = HealthMonitor::create(config);
  auto first = *m->check_now();
  auto second = *m->check_now();
  (void)*m->check_now();
  auto history = *m->history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].made_at, second.made_at);
  EXPECT_NE(history[0].made_at, first.made_at);

  // A size of 0 is allowed: the pass still runs, but nothing is stored and there is no latest
  // report.
  config.history_size = 0;
  auto none_kept = HealthMonitor::create(config);
  (void)*none_kept->check_now();
  EXPECT_FALSE(none_kept->latest()->has_value());
}

TEST(HealthMonitor, BackgroundLoopRunsPassesUntilStopped) {
  HealthMonitorConfig config;
  // The two parts of the interval add up, here to 0 seconds plus 10 ms.
  config.check_interval_secs = 0;
  config.check_interval_nanos = 10'000'000;
  auto m = HealthMonitor::create(config);
  auto check = std::make_shared<FixedCheck>("db", HealthStatus::healthy());
  m->add_check(check);
  EXPECT_FALSE(m->start(nullptr));
  EXPECT_FALSE(m->is_running());  // a refused start leaves the flag clear

  auto runtime = *async::Runtime::create({async::RuntimeFlavour::MultiThread, 1, "health-test"});
  ASSERT_TRUE(m->start(runtime.get()));
  ASSERT_TRUE(m->start(runtime.get()));  // already running: nothing more
  // Waits up to 200 times 5 ms, about a second, so a slow machine has time for three passes and a
  // fast one goes on at once.
  for (int i = 0; i < 200 && check->calls.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(check->calls.load(), 3);
  ASSERT_TRUE(m->stop());
  EXPECT_FALSE(m->is_running());
  std::this_thread::sleep_for(100ms);  // the loop ends at its next pause
  const int after = check->calls.load();
  // Six intervals long, so a loop that was still alive would have raised the counter by now.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(check->calls.load(), after);
  EXPECT_TRUE(m->stop());  // stopping a stopped monitor does nothing
}

class FlagService : public BackgroundService {
 public:
  FlagService(std::string name, bool healthy) : name_(std::move(name)), healthy_(healthy) {}
  std::string name() const override { return name_; }
  async::Task<Result<void, VelderError>> start() override { co_return Result<void, VelderError>{}; }
  async::Task<Result<void, VelderError>> stop() override { co_return Result<void, VelderError>{}; }
  bool is_healthy() const override { return healthy_; }

 private:
  std::string name_;
  bool healthy_;
};

// The registry keeps every entry, so its size is 3, but the health map is keyed by name and the
// later "jobs" replaces the earlier answer.
TEST(BackgroundServiceRegistry, ALaterServiceOfTheSameNameWins) {
  BackgroundServiceRegistry r;
  EXPECT_EQ(*r.size(), 0u);
  r.add(std::make_shared<FlagService>("jobs", true));
  r.add(std::make_shared<FlagService>("jobs", false));
  r.add(std::make_shared<FlagService>("sweep", true));
  EXPECT_EQ(*r.size(), 3u);
  EXPECT_EQ(*r.health_check(), (std::map<std::string, bool>{{"jobs", false}, {"sweep", true}}));
}

}  // namespace
}  // namespace verided::velder

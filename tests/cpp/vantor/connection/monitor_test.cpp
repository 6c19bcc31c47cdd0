// The pool monitor and the leak detector: samples and their events, shutdown, a closed
// pool, checkouts and scans, and the engine's monitor slot.
#include <gtest/gtest.h>

#include "vantor/connection/engine_fixture.hpp"
#include "vantor/connection/leak_detector.hpp"
#include "vantor/connection/pool_monitor.hpp"
#include "observability/metrics.hpp"

namespace verided::vantor::connection {
namespace {

using namespace std::chrono_literals;
using testing::config_for;
using testing::connect_or_fail;
using testing::run_task;

// Drives the pool sampler, the metric recorder, the pool monitor, the leak detector and an engine
// that runs both background tasks, and checks them through return values, rendered metrics text
// and captured events. The tests of background tasks put a DiagCapture in place before starting
// the task, use periods of 5 or 10 ms and wait for an event instead of sleeping. Shutdown is
// awaited before its message is counted, so the message is already captured by then. The two
// constants are event targets, which pick one task's events out of a capture.
constexpr std::string_view kMonitor = "verided_vantor::pool_monitor";
constexpr std::string_view kLeaks = "verided_vantor::leak_detector";

TEST(PoolSampleTest, ActiveIdleAndUtilisation) {
  // Active is size minus idle, and the percentage is active over max: 8 of 10 gives 80. The last
  // three rows are the edges: idle above size (2 and 5) gives 0 and not a wrapped unsigned number,
  // a max of 0 gives 0 % without dividing, and 12 of 10 stops at 100.
  struct Case {
    std::uint32_t size;
    std::size_t idle;
    std::uint32_t max;
    std::uint32_t active;
    double pct;
  } cases[] = {{8, 0, 10, 8, 80.0}, {10, 0, 10, 10, 100.0}, {19, 0, 20, 19, 95.0},
               {2, 5, 10, 0, 0.0},  {3, 1, 0, 2, 0.0},      {12, 0, 10, 12, 100.0}};
  for (const auto& c : cases) {
    PoolMetrics m = sample_pool(c.size, c.idle, c.max, 1);
    EXPECT_EQ(m.active, c.active) << c.size << "/" << c.idle;
    EXPECT_DOUBLE_EQ(m.utilization_pct, c.pct) << c.size << "/" << c.max;
    EXPECT_EQ(m.idle, c.idle);
    EXPECT_EQ(m.max_connections, c.max);
    EXPECT_EQ(m.min_connections, 1u);
  }
}

TEST(PoolMetricsTest, GaugesHistogramAndCounter) {
  observability::install_global(observability::MetricsRecorder::create({}));
  observability::MetricsRecorder* r = observability::global_recorder();
  ASSERT_NE(r, nullptr);
  // The percentage is exported as a ratio, so 130.0 would be 1.3 and has to come out capped at 1.
  pool_metrics::record_pool_state(3, 7, 130.0);
  pool_metrics::record_acquire(250ms, true);
  // A failed acquire counts twice: in the timeouts counter, which ends at 1, and in the wait
  // histogram, which ends at 2 together with the successful one.
  pool_metrics::record_acquire(2s, false);
  const std::string text = r->render();
  EXPECT_NE(text.find("verided_pool_connections{state=\"active\"} 3"), std::string::npos) << text;
  EXPECT_NE(text.find("verided_pool_connections{state=\"idle\"} 7"), std::string::npos);
  EXPECT_NE(text.find("verided_pool_utilization_ratio 1"), std::string::npos) << "limited to 1.0";
  EXPECT_NE(text.find("verided_pool_acquire_timeouts_total 1"), std::string::npos);
  EXPECT_NE(text.find("verided_pool_acquire_wait_seconds_count 2"), std::string::npos);
  // The first pool sample registered the help lines of all seven framework metrics,
  // the query metrics that no query has recorded yet included.
  EXPECT_NE(text.find("# HELP verided_pool_connections Vantor connection-pool connections by state (active/idle).\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# HELP verided_pool_acquire_timeouts_total Vantor connection-pool acquire failures/timeouts.\n"),
            std::string::npos);
  // This goes straight to the recorder, past the pool_metrics functions, so the help text found
  // afterwards must have been registered earlier.
  r->increment_counter("verided_vantor_query_errors_total", {}, 1);
  EXPECT_NE(r->render().find("# HELP verided_vantor_query_errors_total Vantor fabric CRUD query errors, by operation "
                             "and model.\n"),
            std::string::npos);
}

TEST(PoolMonitorTest, ReportsUtilisationAndStops) {
  sql::testing::TempDir dir;
  sql::PoolOptions options;
  options.max_connections = 5;
  auto pool = run_task(sql::Pool::connect("sqlite://" + dir.file("m.db"), options));
  ASSERT_TRUE(pool);
  std::vector<sql::Connection> held;
  // Four of five connections are 80 %, exactly the HIGH limit, which shows that the limit itself
  // counts as high.
  for (int i = 0; i < 4; ++i) held.push_back(std::move(run_task(pool->acquire()).value()));
  verided::testing::DiagCapture events;
  auto monitor = run_task(PoolMonitor::spawn(*pool, 10ms));
  EXPECT_EQ(monitor->metrics().active, 4u) << "the spawn-time sample";
  EXPECT_DOUBLE_EQ(monitor->metrics().utilization_pct, 80.0);
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) {
    return e.message == "Pool utilization HIGH (>= 80%): consider increasing pool size";
  }));
  auto high = events.with_message("Pool utilization HIGH (>= 80%): consider increasing pool size").front();
  EXPECT_EQ(high.level, observability::Level::Warn);
  EXPECT_EQ(*high.field("active"), "4");
  EXPECT_EQ(*high.field("max"), "5");
  EXPECT_EQ(*high.field("utilization_pct"), "80.0");
  // The fifth connection makes it 100 %, past the 95 % limit, and the level rises from Warn to
  // Error.
  held.push_back(std::move(run_task(pool->acquire()).value()));
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) {
    return e.message == "Pool utilization CRITICAL (>= 95%): near exhaustion" && e.level == observability::Level::Error;
  }));
  // Dropping the held connections brings active back to 0, the value the last sample must still
  // show after shutdown.
  held.clear();
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) { return e.message == "Pool metrics snapshot"; }));
  run_task(monitor->shutdown());
  // Counted before the second shutdown() call, so exactly one message belongs to the first.
  EXPECT_EQ(events.with_message("PoolMonitor received shutdown signal").size(), 1u);
  run_task(monitor->shutdown());  // returns at once
  EXPECT_EQ(monitor->metrics().active, 0u) << "the last sample stays";

  // This monitor gets no shutdown() call: closing the pool has to end it. The stop message must
  // also be the last one of its target.
  auto second = run_task(PoolMonitor::spawn(*pool, 10ms));
  run_task(pool->close());
  ASSERT_TRUE(events.wait_for(
      [](const observability::Event& e) { return e.message == "PoolMonitor stopping: pool is closed"; }));
  EXPECT_EQ(events.events_for(kMonitor).back().message, "PoolMonitor stopping: pool is closed");
}

TEST(LeakDetectorTest, ChecksOutChecksInAndReports) {
  // With a threshold of zero each open checkout counts as a leak at once, so no waiting is needed.
  auto detector = LeakDetector::create(0s);
  EXPECT_EQ(detector->checkout("handler a"), 1u);
  EXPECT_EQ(detector->checkout("handler a"), 2u);
  const auto third = detector->checkout("handler b");
  detector->checkin(third);
  // Checking in the same id again, or the unknown id 999, must change nothing: three checkouts
  // less one leaves two leaks.
  detector->checkin(third);
  detector->checkin(999);
  auto leaks = detector->check_leaks();
  ASSERT_EQ(leaks.size(), 2u);
  // Only a difference is required, not an order; both remaining checkouts share the location
  // "handler a", so the next check holds whichever comes first.
  EXPECT_NE(leaks[0].id, leaks[1].id);
  EXPECT_EQ(leaks[0].location, "handler a");

  auto patient = LeakDetector::create(30s);
  patient->checkout("recent");
  EXPECT_TRUE(patient->check_leaks().empty()) << "held for less than the threshold";

  verided::testing::DiagCapture events;
  auto handle = run_task(detector->start(10ms));
  ASSERT_TRUE(events.wait_for(
      [](const observability::Event& e) { return e.message == "Total potential connection leaks detected"; }));
  auto reports = events.events_for(kLeaks);
  // A scan writes one event for each leak and then the total, so two leaks make entries 0 and 1
  // and the total is entry 2. Later scans may already have added more.
  ASSERT_GE(reports.size(), 3u);
  // The first 58 characters end right after "0s"; whatever follows in the message is not compared.
  EXPECT_EQ(reports[0].message.substr(0, 58), "Potential connection leak detected: connection held for 0s");
  EXPECT_EQ(*reports[0].field("threshold_secs"), "0");
  EXPECT_EQ(*reports[0].field("location"), "handler a");
  EXPECT_EQ(*reports[2].field("leak_count"), "2");
  run_task(handle->shutdown());
  EXPECT_EQ(events.with_message("LeakDetector background task received shutdown signal").size(), 1u);
  detector->checkin(1);
  EXPECT_EQ(detector->check_leaks().size(), 1u) << "the detector stays usable";

  // A scan that finds nothing says nothing.
  auto quiet = LeakDetector::create(1h);
  // The reports of the first detector share this target and would fail the loop below if they
  // stayed in the capture.
  events.clear();
  auto quiet_handle = run_task(quiet->start(5ms));
  quiet->checkout("short");
  run_task(quiet_handle->shutdown());
  for (const auto& e : events.events_for(kLeaks))
    EXPECT_EQ(e.message, "LeakDetector background task received shutdown signal");
}

TEST(EngineMonitorTest, EngineMonitorAndLeakDetector) {
  VantorConfig c = config_for("sqlite::memory:");
  BackgroundPeriods periods;
  periods.pool_monitor = 10ms;
  periods.leak_scan = 10ms;
  // A threshold above zero gives the engine a leak detector; the second half of the test sets it
  // to 0 and expects none.
  c.leak_detection_threshold_secs = 1;
  verided::testing::DiagCapture events;
  auto engine = connect_or_fail(c, periods);
  ASSERT_TRUE(engine);
  auto metrics = engine->pool_metrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->max_connections, 1u);
  ASSERT_TRUE(engine->leak_detector());
  EXPECT_EQ(engine->leak_detector()->threshold(), 1s);
  // An event from the monitor shows that its task is running before close() is asked to stop it.
  ASSERT_TRUE(events.wait_for([](const observability::Event& e) { return e.target == kMonitor; }));
  run_task(engine->close());
  // A closed engine has given up its monitor, so it reports no metrics, not even the last sample.
  EXPECT_FALSE(engine->pool_metrics());
  EXPECT_EQ(events.with_message("PoolMonitor received shutdown signal").size(), 1u);
  EXPECT_EQ(events.with_message("LeakDetector background task received shutdown signal").size(), 1u);

  c.enable_pool_monitor = false;
  c.leak_detection_threshold_secs = 0;
  auto bare = connect_or_fail(c, periods);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->pool_metrics());
  EXPECT_FALSE(bare->leak_detector());
  run_task(bare->close());
}

}  // namespace
}  // namespace verided::vantor::connection

/*
 * Turns a pool's counters into utilisation figures and publishes them from a detached coroutine.
 * Each tick samples the pool, sets the gauges, logs at a level chosen by utilisation and then
 * replaces the snapshot that metrics() reads. The handle and the coroutine share one State, so
 * either may outlive the other. The loop ends when its control is stopped or the pool is closed.
 * The acquire metrics are recorded separately from that loop, through the same recorder.
 */
#include "vantor/connection/pool_monitor.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "vantor/connection/internal/task_control.hpp"

namespace verided::vantor::connection {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMonitorTarget = "verided_vantor::pool_monitor";

// The size and idle counts come from separate calls, so they may not describe the same instant;
// sample_pool tolerates an idle count above the size.
PoolMetrics sample(const sql::Pool& pool) {
  return sample_pool(pool.size(), pool.num_idle(), pool.options().max_connections, pool.options().min_connections);
}

}  // namespace

PoolMetrics sample_pool(std::uint32_t size, std::size_t idle, std::uint32_t max_connections,
                        std::uint32_t min_connections) {
  PoolMetrics m;
  m.idle = static_cast<std::uint32_t>(std::min<std::size_t>(idle, UINT32_MAX));
  // Both operands are unsigned, so a plain subtraction would wrap: size 3 with idle 5 gives 0
  // here.
  m.active = size > idle ? static_cast<std::uint32_t>(size - idle) : 0;
  m.max_connections = max_connections;
  m.min_connections = min_connections;
  // Idle connections do not count as used: size 10, idle 2 and a maximum of 10 give 8 active and
  // 80.0. The zero case avoids a division by zero.
  m.utilization_pct =
      max_connections == 0 ? 0.0 : std::min(100.0, static_cast<double>(m.active) / max_connections * 100.0);
  return m;
}

namespace {

// These names must match the literals passed to the recorder below, or a metric goes without its
// help text.
constexpr std::pair<std::string_view, std::string_view> kFrameworkMetricHelp[] = {
    {"verided_vantor_query_duration_seconds",
     "Vantor fabric CRUD query wall-clock duration in seconds, by operation and model."},
    {"verided_vantor_query_total", "Vantor fabric CRUD query count, by operation and model."},
    {"verided_vantor_query_errors_total", "Vantor fabric CRUD query errors, by operation and model."},
    {"verided_pool_connections", "Vantor connection-pool connections by state (active/idle)."},
    {"verided_pool_utilization_ratio", "Vantor connection-pool utilization as a ratio in [0.0, 1.0]."},
    {"verided_pool_acquire_wait_seconds", "Vantor connection-pool acquire-wait latency in seconds."},
    {"verided_pool_acquire_timeouts_total", "Vantor connection-pool acquire failures/timeouts."},
};

}  // namespace

observability::MetricsRecorder* pool_metrics::described_recorder() {
  observability::MetricsRecorder* recorder = observability::global_recorder();
  // Returning before call_once keeps the flag unspent, so a recorder installed later still
  // receives the descriptions.
  if (recorder == nullptr) return nullptr;
  static std::once_flag described;
  std::call_once(described, [recorder] {
    for (const auto& [name, help] : kFrameworkMetricHelp) recorder->describe(name, help);
  });
  return recorder;
}

void pool_metrics::record_pool_state(std::uint32_t active, std::uint32_t idle, double utilization_pct) {
  observability::MetricsRecorder* r = described_recorder();
  if (!r) return;
  r->set_gauge("verided_pool_connections", {{"state", "active"}}, active);
  r->set_gauge("verided_pool_connections", {{"state", "idle"}}, idle);
  r->set_gauge("verided_pool_utilization_ratio", {}, std::clamp(utilization_pct / 100.0, 0.0, 1.0));
}

void pool_metrics::record_acquire(std::chrono::steady_clock::duration waited, bool acquired) {
  observability::MetricsRecorder* r = described_recorder();
  if (!r) return;
  r->record_histogram("verided_pool_acquire_wait_seconds", {},
                      std::chrono::duration<double>(waited).count());
  // The wait above is observed for failures too, so the histogram covers each acquisition reported
  // here, not just the successful ones.
  if (!acquired) r->increment_counter("verided_pool_acquire_timeouts_total", {}, 1);
}

// mu guards snapshot, and join_mu guards joined.
struct PoolMonitor::State {
  explicit State(std::chrono::milliseconds interval) : control(std::make_shared<detail::TaskControl>(interval)) {}
  mutable std::shared_mutex mu;
  PoolMetrics snapshot;
  std::shared_ptr<detail::TaskControl> control;
  std::mutex join_mu;
  bool joined = false;
};

namespace {

void emit_sample(const PoolMetrics& m) {
  std::vector<observability::Field> fields = {{"active", std::to_string(m.active)},
                                              {"idle", std::to_string(m.idle)},
                                              {"max", std::to_string(m.max_connections)},
                                              {"utilization_pct", core::text_forms::float_debug(m.utilization_pct)}};
  // The higher threshold is tested first, since 95 also satisfies the second test. 8 active of 10
  // gives 80.0 and a warning.
  if (m.utilization_pct >= 95.0)
    observability::emit(observability::Level::Error, kMonitorTarget, "Pool utilization CRITICAL (>= 95%): near exhaustion",
                        std::move(fields));
  else if (m.utilization_pct >= 80.0)
    observability::emit(observability::Level::Warn, kMonitorTarget,
                        "Pool utilization HIGH (>= 80%): consider increasing pool size", std::move(fields));
  else
    observability::emit(observability::Level::Debug, kMonitorTarget, "Pool metrics snapshot", std::move(fields));
}

}  // namespace

async::Task<std::shared_ptr<PoolMonitor>> PoolMonitor::spawn(sql::Pool pool, std::chrono::milliseconds interval) {
  auto state = std::make_shared<State>(interval);
  // Sampled before the task exists, so metrics() has real figures as soon as the handle is
  // returned.
  state->snapshot = sample(pool);
  auto ex = co_await asio::this_coro::executor;
  // The task holds the control block and the snapshot; the handle only stops it.
  auto run = [](sql::Pool pool, std::shared_ptr<State> state) -> async::Task<void> {
    auto control = state->control;
    // Using up the immediate tick here makes the loop wait a full interval before it samples
    // again.
    auto first = control->next_tick();  // the first tick completes at once
    co_await std::move(first);
    for (;;) {
      auto tick = control->next_tick();
      if (!co_await std::move(tick)) {
        observability::emit(observability::Level::Debug, kMonitorTarget, "PoolMonitor received shutdown signal");
        break;
      }
      if (pool.is_closed()) {
        observability::emit(observability::Level::Debug, kMonitorTarget, "PoolMonitor stopping: pool is closed");
        break;
      }
      PoolMetrics m = sample(pool);
      pool_metrics::record_pool_state(m.active, m.idle, m.utilization_pct);
      emit_sample(m);
      // Taken last, so readers wait only for the copy and not for logging; it is released at the
      // end of the iteration, before the next co_await.
      std::unique_lock lock(state->mu);
      state->snapshot = m;
    }
    control->finish();
  };
  // The lambda captures nothing: its arguments live in the coroutine frame, whereas captures would
  // be lost with the closure when spawn returns.
  asio::co_spawn(ex, run(std::move(pool), state), asio::detached);
  co_return std::shared_ptr<PoolMonitor>(new PoolMonitor(state));
}

// A destructor cannot co_await, so this only signals; the task's own reference keeps State alive
// until it ends.
PoolMonitor::~PoolMonitor() { state_->control->stop(); }

PoolMetrics PoolMonitor::metrics() const {
  std::shared_lock lock(state_->mu);
  return state_->snapshot;
}

async::Task<void> PoolMonitor::shutdown() {
  {
    // The scope releases the mutex before the co_await below. Because joined is set before the
    // wait, a second caller may return while the task is still ending.
    std::lock_guard lock(state_->join_mu);
    if (state_->joined) co_return;
    state_->joined = true;
  }
  // Stopping must come before joining, or the join would wait on a loop that nobody has told to
  // end.
  state_->control->stop();
  auto join = state_->control->join();
  co_await std::move(join);
}

}  // namespace verided::vantor::connection

// PoolMonitor: a background task that samples a pool at a fixed interval, keeps the
// latest sample as a PoolMetrics snapshot, sets the pool gauges and reports high
// utilisation. The handle is shared; every member may be called from any thread.
#pragma once

#include "observability/metrics.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "async/task.hpp"
#include "sql/pool.hpp"

namespace verided::vantor::connection {

namespace detail {
class TaskControl;
}

struct PoolMetrics {
  double utilization_pct = 0.0;
  std::uint32_t active = 0;
  std::uint32_t idle = 0;
  std::uint32_t max_connections = 0;
  std::uint32_t min_connections = 0;
};

// One sample from the pool's counters: active = size - idle (saturating), utilisation
// as a percentage of the maximum, at most 100, 0 for a maximum of 0.
PoolMetrics sample_pool(std::uint32_t size, std::size_t idle, std::uint32_t max_connections,
                        std::uint32_t min_connections);

namespace pool_metrics {
// The process-wide recorder, after the seven metric descriptions of the database
// framework (query duration, count and errors; pool connections, utilization, acquire
// wait and acquire timeouts) were given to it: once per process, by whichever recording
// comes first, the others waiting for it. nullptr when no recorder is installed.
observability::MetricsRecorder* described_recorder();
// Sets verided_pool_connections{state=active|idle} and verided_pool_utilization_ratio.
void record_pool_state(std::uint32_t active, std::uint32_t idle, double utilization_pct);
// Observes the wait on verided_pool_acquire_wait_seconds and, for a failed acquisition,
// counts it on verided_pool_acquire_timeouts_total.
void record_acquire(std::chrono::steady_clock::duration waited, bool acquired);
}  // namespace pool_metrics

class PoolMonitor {
 public:
  // Takes a first sample now and starts the task on the calling coroutine's executor.
  static async::Task<std::shared_ptr<PoolMonitor>> spawn(sql::Pool pool, std::chrono::milliseconds interval);

  // Dropping the handle stops the task at its next wait.
  ~PoolMonitor();
  PoolMonitor(const PoolMonitor&) = delete;
  PoolMonitor& operator=(const PoolMonitor&) = delete;

  PoolMetrics metrics() const;
  // Stops the task and waits for it to end; a second call returns at once.
  async::Task<void> shutdown();

 private:
  struct State;
  explicit PoolMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace verided::vantor::connection

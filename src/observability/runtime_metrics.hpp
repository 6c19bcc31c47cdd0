// RuntimeMetrics: the nine counters one workflow runtime keeps of its runs and nodes,
// with their rendering as a self-contained Prometheus text. Each `record_*` moves the
// per-runtime counter first and then, when a process-global recorder is installed,
// the matching global metric, so the global registry sums every runtime of the process.
//
// Every counter is a lock-free atomic; any thread may record or read at any time (relaxed
// order is enough). Counters only grow. A snapshot reads each counter once while
// counting may go on, so its nine values are not one consistent instant.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace verided::observability {

// The nine counter values of one RuntimeMetrics at one reading.
struct RuntimeCounts {
  uint64_t workflows_started = 0;
  uint64_t workflows_completed = 0;
  uint64_t workflows_failed = 0;
  uint64_t workflows_abandoned = 0;
  uint64_t checkpoint_purge_failed = 0;
  uint64_t dlq_push_failed = 0;
  uint64_t nodes_executed = 0;
  uint64_t nodes_failed = 0;
  uint64_t total_execution_time_us = 0;
};

// Nine counter families (HELP, TYPE and value line each), every line ending in "\n", in
// the order started, completed, failed, nodes executed, nodes failed, execution time,
// abandoned, checkpoint purge failed, dead-letter push failed.
std::string to_prometheus(const RuntimeCounts& counts);

class RuntimeMetrics {
 public:
  // All counters at 0. When a global recorder is installed, first sends a zero increment
  // of each of the eight counter metrics, so that they appear in its output at once.
  RuntimeMetrics();
  RuntimeMetrics(const RuntimeMetrics&) = delete;
  RuntimeMetrics& operator=(const RuntimeMetrics&) = delete;

  // The eight zero increments alone, without a RuntimeMetrics; nothing while no global
  // recorder is installed.
  static void register_counters();

  // A run was admitted.
  void record_workflow_start();
  // A run's driver returned with a completed (or failed) outcome after `duration_us`
  // microseconds; also observes the duration, in seconds, in the global histogram
  // "verided_workflow_execution_duration_seconds".
  void record_workflow_complete(uint64_t duration_us);
  void record_workflow_failed(uint64_t duration_us);
  // A node produced its outputs (run or served from the idempotency cache), or failed.
  void record_node_executed();
  void record_node_failed();
  // A run guard was released without the terminal record having been written.
  void record_workflow_abandoned();
  // Purging a cancelled run's checkpoints failed at the terminal transition.
  void record_checkpoint_purge_failed();
  // Pushing a run to the dead-letter queue failed at the terminal transition.
  void record_dlq_push_failed();

  uint64_t workflows_started() const { return load(workflows_started_); }
  uint64_t workflows_completed() const { return load(workflows_completed_); }
  uint64_t workflows_failed() const { return load(workflows_failed_); }
  uint64_t workflows_abandoned() const { return load(workflows_abandoned_); }
  uint64_t checkpoint_purge_failed() const { return load(checkpoint_purge_failed_); }
  uint64_t dlq_push_failed() const { return load(dlq_push_failed_); }
  uint64_t nodes_executed() const { return load(nodes_executed_); }
  uint64_t nodes_failed() const { return load(nodes_failed_); }
  uint64_t total_execution_time_us() const { return load(total_execution_time_us_); }

  RuntimeCounts snapshot() const;
  std::string to_prometheus() const;

 private:
  static uint64_t load(const std::atomic<uint64_t>& c) {
    return c.load(std::memory_order_relaxed);
  }

  std::atomic<uint64_t> workflows_started_{0};
  std::atomic<uint64_t> workflows_completed_{0};
  std::atomic<uint64_t> workflows_failed_{0};
  std::atomic<uint64_t> workflows_abandoned_{0};
  std::atomic<uint64_t> checkpoint_purge_failed_{0};
  std::atomic<uint64_t> dlq_push_failed_{0};
  std::atomic<uint64_t> nodes_executed_{0};
  std::atomic<uint64_t> nodes_failed_{0};
  std::atomic<uint64_t> total_execution_time_us_{0};
};

}  // namespace verided::observability

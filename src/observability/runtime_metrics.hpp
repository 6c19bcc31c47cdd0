// RuntimeMetrics: the workflow runtime's process-level counters and their rendering as
// a self-contained Prometheus text, independent of the metrics recorder.
//
// Every counter is a lock-free atomic that any thread may increment (relaxed order is
// enough). `to_prometheus` reads each counter once while counting may go on, so the
// nine values are not one consistent snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace verided::observability {

struct RuntimeMetrics {
  std::atomic<uint64_t> workflows_started{0};
  std::atomic<uint64_t> workflows_completed{0};
  std::atomic<uint64_t> workflows_failed{0};
  // Runs that ended without a terminal record.
  std::atomic<uint64_t> workflows_abandoned{0};
  // Cancelled runs whose checkpoint payload could not be purged.
  std::atomic<uint64_t> checkpoint_purge_failures{0};
  std::atomic<uint64_t> dlq_push_failures{0};
  std::atomic<uint64_t> nodes_executed{0};
  std::atomic<uint64_t> nodes_failed{0};
  // Cumulative workflow execution time in microseconds.
  std::atomic<uint64_t> total_execution_us{0};

  // Nine counter families (HELP, TYPE and value line each), every line ending in "\n".
  std::string to_prometheus() const;
};

}  // namespace verided::observability

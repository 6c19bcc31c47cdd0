// Request metrics: the per-path counters of the metrics layer (RouteMetricsStore, at most
// 1024 paths), their Prometheus text under the `velder_http_` names, the layer that
// records every request into that store and, when a process-wide recorder is installed,
// into `verided_http_requests_total`, `verided_http_request_errors_total` and
// `verided_http_request_duration_seconds`; and the server's
// one-time installation of the process-wide recorder with its buckets and help texts.
//
// Thread-safe: counters are atomics in a sharded map; any request task may record while
// another renders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/sharded_map.hpp"
#include "velder/http_types.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::velder {

struct PathMetrics {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> count_2xx{0};
  std::atomic<std::uint64_t> count_4xx{0};
  std::atomic<std::uint64_t> count_5xx{0};
  std::atomic<std::uint64_t> total_duration_us{0};
};

struct PathCounts {
  std::string path;
  std::uint64_t requests = 0;
  std::uint64_t success = 0;
  std::uint64_t client_errors = 0;
  std::uint64_t server_errors = 0;
  std::uint64_t latency_us = 0;
};

class RouteMetricsStore {
 public:
  static constexpr std::size_t kMaxPaths = 1024;

  // Counts one finished request of `path`; a new path is added only while fewer than
  // kMaxPaths are held.
  void record(std::string_view path, std::uint16_t status, std::uint64_t duration_us);

  // Every path with its counters, sorted by path bytes.
  std::vector<PathCounts> snapshot() const;
  std::size_t path_count() const { return size_.load(); }
  std::uint64_t total_requests() const;

  // The ten HELP/TYPE lines, then five lines per path; path label values escaped.
  std::string prometheus_text() const;

 private:
  core::ShardedMap<std::shared_ptr<PathMetrics>> paths_;
  std::atomic<std::size_t> size_{0};
};
using MetricsStore = RouteMetricsStore;

// "2xx" below 400, "4xx" to 499, "5xx" from 500.
std::string_view status_class(std::uint16_t status);
// The nine standard methods as written, "other" for any other.
std::string_view method_label(std::string_view method);

// The counting layer; with `enabled` false it measures nothing. The second form makes a
// fresh store (the shape of the stack's metrics factory).
LayerRef request_metrics_layer(bool enabled, std::shared_ptr<RouteMetricsStore> store);
LayerRef request_metrics_layer(const MetricsConfig& config);

// Installs the process-wide recorder with the server's histogram buckets and help texts
// unless one is installed (first wins; the reuse is logged at DEBUG), then registers the
// workflow counters. Safe against concurrent callers.
void install_server_metrics();

}  // namespace verided::velder

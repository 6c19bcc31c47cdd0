// The settings records of the server's health surface: the request paths of the three
// container-orchestration probes, and how the health monitor runs its checks (interval,
// how many reports it keeps, which statuses raise alerts). Plain values, copied freely;
// nothing here is checked (empty or relative paths, a zero interval are stored as given).
#pragma once

#include <cstdint>
#include <string>

namespace verided::velder {

struct K8sProbeConfig {
  std::string liveness_path = "/healthz";
  std::string readiness_path = "/readyz";
  std::string startup_path = "/startupz";
};

struct HealthMonitorConfig {
  // The interval between check passes: whole seconds plus nanoseconds.
  std::uint64_t check_interval_secs = 30;
  std::uint32_t check_interval_nanos = 0;
  // The most reports kept in the history.
  std::uint64_t history_size = 100;
  bool alert_on_degraded = true;
  bool alert_on_unhealthy = true;
};

}  // namespace verided::velder

// The server's health model: the probe flags behind the Kubernetes liveness, readiness and
// startup routes (K8sProbeState), the tri-state HealthStatus, one checked component's record
// and the aggregated HealthReport, and the HealthMonitor that runs registered checks on
// demand or in a background loop and keeps the newest reports in a bounded history.
//
// Thread safety: K8sProbeState copies share three atomic flags. HealthMonitor is shared by
// reference; its checks, history and task slot each sit behind their own lock, and a check
// pass holds the checks lock throughout, so passes never overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "velder/application/health_config.hpp"

namespace verided::async {
class Runtime;
}

namespace verided::velder {

class K8sProbeState {
 public:
  // Every probe passes.
  K8sProbeState() : K8sProbeState(true, true, true) {}
  // Alive, but neither ready nor started.
  static K8sProbeState starting() { return K8sProbeState(true, false, false); }

  bool is_alive() const { return alive_->load(std::memory_order_relaxed); }
  bool is_ready() const { return ready_->load(std::memory_order_relaxed); }
  bool is_started() const { return started_->load(std::memory_order_relaxed); }
  void set_alive(bool v) const { alive_->store(v, std::memory_order_relaxed); }
  void set_ready(bool v) const { ready_->store(v, std::memory_order_relaxed); }
  void set_started(bool v) const { started_->store(v, std::memory_order_relaxed); }

 private:
  K8sProbeState(bool alive, bool ready, bool started)
      : alive_(std::make_shared<std::atomic<bool>>(alive)),
        ready_(std::make_shared<std::atomic<bool>>(ready)),
        started_(std::make_shared<std::atomic<bool>>(started)) {}
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> ready_;
  std::shared_ptr<std::atomic<bool>> started_;
};

class HealthStatus {
 public:
  // In severity order.
  enum class Kind : std::uint8_t { Healthy, Degraded, Unhealthy };

  static HealthStatus healthy() { return {Kind::Healthy, {}}; }
  static HealthStatus degraded(std::string reason) { return {Kind::Degraded, std::move(reason)}; }
  static HealthStatus unhealthy(std::string reason) { return {Kind::Unhealthy, std::move(reason)}; }

  Kind kind() const { return kind_; }
  // Empty when healthy.
  const std::string& reason() const { return reason_; }
  // "healthy", "degraded" or "unhealthy".
  std::string_view word() const;

  friend bool operator==(const HealthStatus&, const HealthStatus&) = default;

 private:
  HealthStatus(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

struct ComponentHealth {
  HealthStatus status = HealthStatus::healthy();
  std::string name;
  std::optional<std::string> details;
  std::chrono::nanoseconds check_duration{0};
  std::chrono::system_clock::time_point last_checked;
};

struct HealthReport {
  HealthStatus overall = HealthStatus::healthy();
  std::unordered_map<std::string, ComponentHealth> components;
  std::chrono::nanoseconds uptime{0};
  std::chrono::system_clock::time_point made_at;
};

// A check registered with the monitor; called synchronously, one at a time.
class HealthCheck {
 public:
  virtual ~HealthCheck() = default;
  virtual std::string name() const = 0;
  // The component's record, or an error message.
  virtual Result<ComponentHealth, std::string> check() = 0;
};

// The pause between two passes of the background loop (saturating at the largest duration).
std::chrono::nanoseconds check_interval(const HealthMonitorConfig& config);

class HealthMonitor : public std::enable_shared_from_this<HealthMonitor> {
 public:
  static std::shared_ptr<HealthMonitor> create(HealthMonitorConfig config);

  const HealthMonitorConfig& config() const { return config_; }
  void add_check(std::shared_ptr<HealthCheck> check);

  // One pass over every check in registration order; the report is kept in the history.
  // Fails only on a poisoned lock ("health checks lock poisoned", "health history lock
  // poisoned").
  Result<HealthReport, std::string> check_now();
  Result<std::optional<HealthReport>, std::string> latest();
  Result<std::vector<HealthReport>, std::string> history();
  // The number of reports held (0 when the history lock is poisoned).
  std::size_t history_len();

  // Sets the running flag; when it was clear, spawns the background loop on `runtime`
  // (a pass, then a pause of the check interval, while the flag stays set). Without a
  // runtime the flag is cleared again and an error returned.
  Result<void, std::string> start(async::Runtime* runtime);
  // Clears the flag and stops the loop at its next pause; nothing when none runs.
  Result<void, std::string> stop();
  bool is_running() const { return running_->load(); }

 private:
  explicit HealthMonitor(HealthMonitorConfig config);
  Result<HealthReport, std::string> run_pass();

  HealthMonitorConfig config_;
  core::PoisonMutex<std::vector<std::shared_ptr<HealthCheck>>> checks_;
  core::PoisonMutex<std::deque<HealthReport>> history_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  // The stop flag of the loop task last spawned.
  core::PoisonMutex<std::shared_ptr<std::atomic<bool>>> task_slot_;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

}  // namespace verided::velder

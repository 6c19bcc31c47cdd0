// DerelictionDetector: when each agent last showed activity, and the duties an agent
// neglects by staying silent (answering, reporting progress, finishing its work). Each
// neglect found is a warning whose severity grows with the number of times that agent was
// already found neglecting that duty; the counts only grow.
//
// Thread-safe: two sharded maps (last activity, neglect counts); every call locks one shard
// of one map at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents::governance {

using executor::OrchestrationError;

struct DerelictionConfig {
  std::chrono::nanoseconds heartbeat_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds progress_interval = std::chrono::seconds(300);
  std::chrono::nanoseconds max_idle_time = std::chrono::seconds(600);
  // Validated and kept; the activity checks do not read it.
  double budget_overspend_threshold = 1.1;
};

enum class DutyType : std::uint8_t {
  RespondToMessages,
  ReportProgress,
  RespectBudget,
  CompleteAssignedTasks
};

// "respond_to_messages", "report_progress", "respect_budget", "complete_assigned_tasks".
std::string_view wire_name(DutyType duty);
// The printed name the monitor's dereliction messages quote: "RespondToMessages", ...
std::string_view printed_name(DutyType duty);

enum class DerelictionSeverity : std::uint8_t { Warning, Serious, Critical };

// "Warning", "Serious", "Critical".
std::string_view printed_name(DerelictionSeverity severity);

struct DerelictionWarning {
  std::string evidence;
  core::Uuid agent_id;
  core::UtcNanos detected_at{};
  DerelictionSeverity severity = DerelictionSeverity::Warning;
  DutyType duty = DutyType::RespondToMessages;
  friend bool operator==(const DerelictionWarning&, const DerelictionWarning&) = default;
};

class DerelictionDetector {
 public:
  // Refuses a non-finite overspend threshold with the configuration error
  // "budget_overspend_threshold must be finite, got: {}" (NaN, inf, -inf): a bad setting from
  // a caller is an answer, never a stopped process.
  static Result<std::shared_ptr<DerelictionDetector>, OrchestrationError> create(
      DerelictionConfig config = {});

  DerelictionDetector(const DerelictionDetector&) = delete;
  DerelictionDetector& operator=(const DerelictionDetector&) = delete;

  // The agent's last activity becomes now; its neglect counts stay.
  void record_activity(const core::Uuid& agent_id);
  // The agent's last recorded activity, a copy; nothing when none was recorded.
  std::optional<core::UtcNanos> last_activity(const core::Uuid& agent_id) const;
  // The warnings for the agent as of `now`, heartbeat, then progress, then idle time (each
  // when the silence is at least the threshold). None for an agent without recorded
  // activity or when `now` lies before its last activity; only warnings raise counts.
  std::vector<DerelictionWarning> check_agent(const core::Uuid& agent_id, core::UtcNanos now);

  const DerelictionConfig& config() const { return config_; }

 private:
  explicit DerelictionDetector(DerelictionConfig config) : config_(config) {}

  DerelictionSeverity escalate(const std::string& key, DutyType duty);

  DerelictionConfig config_;
  core::ShardedMap<core::UtcNanos> last_activity_;
  core::ShardedMap<std::array<std::uint32_t, 4>> counts_;  // per duty, in DutyType order
};

}  // namespace verided::pellix::agents::governance

/*
 * Turns an agent's silence into graded warnings. record_activity stamps the agent under its id
 * key; check_agent measures the time from that stamp to the caller's now, walks a table that pairs
 * duties with config thresholds, and has escalate grade each hit by the hits before it. An agent
 * needs a recorded activity before a check can find anything. Stamps and counts live in separate
 * maps, so new activity ends the silence but not the escalation.
 */
#include "pellix/agents/governance/dereliction.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::governance {

namespace {

// How a non-finite threshold is named in the refusal.
std::string dereliction_non_finite_text(double value) {
  // NaN is tested first because it compares false with every number, so the sign test below would
  // name it "-inf".
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "inf" : "-inf";
}

double dereliction_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

struct DutyThreshold {
  DutyType duty;
  // A pointer to member keeps the table constant while each detector reads the limit from its own
  // config.
  std::chrono::nanoseconds DerelictionConfig::* threshold;
  std::string_view evidence;  // elapsed, then threshold, both in whole seconds
};

// Row order is the order of the warnings. RespectBudget has no row, so elapsed time never raises a
// warning for it.
constexpr std::array<DutyThreshold, 3> kDutyThresholds = {{
    {DutyType::RespondToMessages, &DerelictionConfig::heartbeat_timeout,
     "no activity for {:.0f}s (heartbeat timeout: {:.0f}s)"},
    {DutyType::ReportProgress, &DerelictionConfig::progress_interval,
     "no progress report for {:.0f}s (interval: {:.0f}s)"},
    {DutyType::CompleteAssignedTasks, &DerelictionConfig::max_idle_time,
     "idle for {:.0f}s (max idle: {:.0f}s)"},
}};

}  // namespace

// The enum value is the index, with no range check, so the names must stay in DutyType order.
std::string_view wire_name(DutyType duty) {
  static constexpr std::array<std::string_view, 4> kNames = {
      "respond_to_messages", "report_progress", "respect_budget", "complete_assigned_tasks"};
  return kNames[static_cast<std::size_t>(duty)];
}

std::string_view printed_name(DutyType duty) {
  static constexpr std::array<std::string_view, 4> kNames = {
      "RespondToMessages", "ReportProgress", "RespectBudget", "CompleteAssignedTasks"};
  return kNames[static_cast<std::size_t>(duty)];
}

std::string_view printed_name(DerelictionSeverity severity) {
  static constexpr std::array<std::string_view, 3> kNames = {"Warning", "Serious", "Critical"};
  return kNames[static_cast<std::size_t>(severity)];
}

Result<std::shared_ptr<DerelictionDetector>, OrchestrationError> DerelictionDetector::create(
    DerelictionConfig config) {
  if (!std::isfinite(config.budget_overspend_threshold))
    return unexpected(OrchestrationError::configuration(
        fmt::format("budget_overspend_threshold must be finite, got: {}",
                    dereliction_non_finite_text(config.budget_overspend_threshold))));
  return std::shared_ptr<DerelictionDetector>(new DerelictionDetector(config));
}

void DerelictionDetector::record_activity(const core::Uuid& agent_id) {
  last_activity_.insert(agent_key(agent_id), utc_now());
}

std::optional<core::UtcNanos> DerelictionDetector::last_activity(const core::Uuid& agent_id) const {
  return last_activity_.get(agent_key(agent_id));
}

// The count holds earlier findings, so the first gives Warning, the second Serious and later ones
// Critical. Reading and raising it inside one upsert keeps two concurrent checks from getting the
// same grade.
DerelictionSeverity DerelictionDetector::escalate(const std::string& key, DutyType duty) {
  return counts_.upsert(key, [&](std::array<std::uint32_t, 4>& counts) {
    std::uint32_t& count = counts[static_cast<std::size_t>(duty)];
    const DerelictionSeverity severity = count == 0   ? DerelictionSeverity::Warning
                                         : count == 1 ? DerelictionSeverity::Serious
                                                      : DerelictionSeverity::Critical;
    // Stops at the maximum, since wrapping to 0 would turn Critical back into Warning.
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    return severity;
  });
}

std::vector<DerelictionWarning> DerelictionDetector::check_agent(const core::Uuid& agent_id,
                                                                 core::UtcNanos now) {
  const std::string key = agent_key(agent_id);
  const auto last = last_activity_.get(key);
  if (!last || now < *last) return {};
  const std::chrono::nanoseconds elapsed = core::saturate_to_clock(now - *last);
  std::vector<DerelictionWarning> warnings;
  for (const DutyThreshold& t : kDutyThresholds) {
    const std::chrono::nanoseconds threshold = config_.*t.threshold;
    // With the default config, 400 s of silence passes 60 and 300 but not 600, giving two
    // warnings. Each call counts again, so repeating the check during the same silence raises the
    // severity.
    if (elapsed < threshold) continue;
    warnings.push_back(
        DerelictionWarning{fmt::format(fmt::runtime(t.evidence), dereliction_seconds(elapsed),
                                       dereliction_seconds(threshold)),
                           agent_id, now, escalate(key, t.duty), t.duty});
  }
  return warnings;
}

}  // namespace verided::pellix::agents::governance

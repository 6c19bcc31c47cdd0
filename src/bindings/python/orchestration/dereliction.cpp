#include "bindings/python/orchestration/dereliction.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/case_mapping.hpp"
#include "pellix/agents/governance/governance_support.hpp"

namespace verided::py::orchestration {

namespace gov = ::verided::pellix::agents::governance;

namespace dereliction_ops {
namespace {

constexpr const char kConfigDoc[] =
    "Thresholds of duty-dereliction detection.\n"
    "\n"
    "Args:\n"
    "    heartbeat_timeout_secs: Maximum time without a heartbeat (default 60).\n"
    "    progress_interval_secs: Maximum time between progress reports (default 300).\n"
    "    max_idle_time_secs: Maximum idle time (default 600).\n"
    "    budget_overspend_threshold: Overspend ratio (default 1.1).";
constexpr const char kDetectorDoc[] = "Monitors agent behavior and detects duty derelictions.";
constexpr const char kWarningDoc[] = "A structured warning for a detected duty dereliction.";
constexpr const char kSeverityDoc[] = "Severity of a dereliction warning: Warning, Serious, Critical.";

// ---- OrchDerelictionConfig

std::expected<PyOrchDerelictionConfig, ErrorValue> make_config(AmountArg heartbeat_timeout_secs,
                                                               AmountArg progress_interval_secs,
                                                               AmountArg max_idle_time_secs,
                                                               AmountArg budget_overspend_threshold) {
  if (!std::isfinite(budget_overspend_threshold))
    return std::unexpected(value_error("budget_overspend_threshold must be finite (not NaN or Inf)"));
  auto heartbeat = duration_arg("heartbeat_timeout_secs", heartbeat_timeout_secs);
  if (!heartbeat) return std::unexpected(std::move(heartbeat.error()));
  auto progress = duration_arg("progress_interval_secs", progress_interval_secs);
  if (!progress) return std::unexpected(std::move(progress.error()));
  auto idle = duration_arg("max_idle_time_secs", max_idle_time_secs);
  if (!idle) return std::unexpected(std::move(idle.error()));
  return PyOrchDerelictionConfig{gov::DerelictionConfig{*heartbeat, *progress, *idle, budget_overspend_threshold}};
}

double config_overspend(const PyOrchDerelictionConfig& c) { return c.config.budget_overspend_threshold; }
std::string config_repr(const PyOrchDerelictionConfig& c) {
  return fmt::format("OrchDerelictionConfig(heartbeat={:.0f}s, overspend={:.2f})",
                     duration_seconds(c.config.heartbeat_timeout), c.config.budget_overspend_threshold);
}

// ---- OrchDerelictionDetector

std::expected<PyOrchDerelictionDetector, ErrorValue> make_detector(std::optional<PyOrchDerelictionConfig> config) {
  auto detector = gov::DerelictionDetector::create(config ? config->config : gov::DerelictionConfig{});
  if (!detector) return std::unexpected(value_error(detector.error().to_string()));
  return PyOrchDerelictionDetector{std::move(*detector)};
}

std::expected<void, ErrorValue> record_activity(const PyOrchDerelictionDetector& self, std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  self.detector->record_activity(*id);
  return {};
}

std::expected<std::vector<PyOrchDerelictionWarning>, ErrorValue> check_agent(const PyOrchDerelictionDetector& self,
                                                                             std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  std::vector<gov::DerelictionWarning> found = self.detector->check_agent(*id, gov::utc_now());
  std::vector<PyOrchDerelictionWarning> out;
  out.reserve(found.size());
  for (auto& w : found) out.push_back({std::move(w)});
  return out;
}

std::string detector_repr(const PyOrchDerelictionDetector&) { return "OrchDerelictionDetector()"; }

// ---- OrchDerelictionWarning

std::string warning_agent(const PyOrchDerelictionWarning& w) { return uuid_text(w.warning.agent_id); }
std::string warning_evidence(const PyOrchDerelictionWarning& w) { return w.warning.evidence; }
std::string warning_detected_at(const PyOrchDerelictionWarning& w) { return time_text(w.warning.detected_at); }
std::string warning_repr(const PyOrchDerelictionWarning& w) {
  return fmt::format("OrchDerelictionWarning(agent={}, evidence='{}')", uuid_text(w.warning.agent_id),
                     w.warning.evidence);
}

// ---- OrchDerelictionSeverity

std::expected<PyOrchDerelictionSeverity, ErrorValue> make_severity(std::string variant) {
  const std::string lowered = core::case_mapping::lower_case(variant);
  if (lowered == "warning") return PyOrchDerelictionSeverity{gov::DerelictionSeverity::Warning};
  if (lowered == "serious") return PyOrchDerelictionSeverity{gov::DerelictionSeverity::Serious};
  if (lowered == "critical") return PyOrchDerelictionSeverity{gov::DerelictionSeverity::Critical};
  return std::unexpected(value_error(fmt::format("unknown dereliction severity: '{}'", variant)));
}

std::string severity_name(const PyOrchDerelictionSeverity& s) { return std::string(gov::printed_name(s.severity)); }
std::string severity_repr(const PyOrchDerelictionSeverity& s) {
  return fmt::format("OrchDerelictionSeverity('{}')", gov::printed_name(s.severity));
}

}  // namespace
}  // namespace dereliction_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchDerelictionConfig> PyClass<orchestration::PyOrchDerelictionConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::dereliction_ops;
  return ClassDef<PyOrchDerelictionConfig>("OrchDerelictionConfig", kConfigDoc)
      .constructor<&make_config>({arg("heartbeat_timeout_secs", 60.0), arg("progress_interval_secs", 300.0),
                                  arg("max_idle_time_secs", 600.0), arg("budget_overspend_threshold", 1.1)})
      .text_signature(
          "OrchDerelictionConfig(heartbeat_timeout_secs=60.0, progress_interval_secs=300.0, "
          "max_idle_time_secs=600.0, budget_overspend_threshold=1.1)")
      .getter<&config_overspend>("budget_overspend_threshold")
      .repr<&config_repr>();
}

ClassDef<orchestration::PyOrchDerelictionDetector> PyClass<orchestration::PyOrchDerelictionDetector>::define() {
  using namespace orchestration;
  using namespace orchestration::dereliction_ops;
  return ClassDef<PyOrchDerelictionDetector>("OrchDerelictionDetector", kDetectorDoc)
      .constructor<&make_detector>({arg("config", none)})
      .text_signature("OrchDerelictionDetector(config=None)")
      .method<&record_activity>("record_activity", "Record activity for an agent.", {"agent_id"})
      .method<&check_agent>("check_agent", "Check agent for derelictions, returns list of warnings.", {"agent_id"})
      .repr<&detector_repr>();
}

ClassDef<orchestration::PyOrchDerelictionWarning> PyClass<orchestration::PyOrchDerelictionWarning>::define() {
  using namespace orchestration;
  using namespace orchestration::dereliction_ops;
  return ClassDef<PyOrchDerelictionWarning>("OrchDerelictionWarning", kWarningDoc)
      .getter<&warning_agent>("agent_id")
      .getter<&warning_evidence>("evidence")
      .getter<&warning_detected_at>("detected_at")
      .repr<&warning_repr>();
}

ClassDef<orchestration::PyOrchDerelictionSeverity> PyClass<orchestration::PyOrchDerelictionSeverity>::define() {
  using namespace orchestration;
  using namespace orchestration::dereliction_ops;
  return ClassDef<PyOrchDerelictionSeverity>("OrchDerelictionSeverity", kSeverityDoc)
      .constructor<&make_severity>({"variant"})
      .text_signature("OrchDerelictionSeverity(variant)")
      .getter<&severity_name>("name")
      .repr<&severity_repr>();
}

}  // namespace verided::py

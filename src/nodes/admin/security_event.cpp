// SecurityEventNode: validates one security event against the known event types and the
// severity scale, stamps it, logs it at a level chosen by its severity and tells the
// workflow whether it reached the node's alert threshold. It keeps nothing.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/uuid.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::admin {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kEventType = "SecurityEventNode";
constexpr std::string_view kEventTarget = "security_event";

constexpr std::array<std::string_view, 11> kEventTypes{
    "login_attempt",    "login_success",  "login_failure",   "logout",        "permission_denied",
    "suspicious_activity", "account_locked", "password_change", "mfa_failure", "token_revoked",
    "brute_force_detected"};

std::vector<workflow::ParamDef> event_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"event_type", K::String, true, std::nullopt, "Security event type (login_attempt, permission_denied, etc.)"},
       {"severity", K::String, true, std::nullopt, "Severity: info, warning, error, critical"},
       {"actor_id", K::String, false, std::nullopt, "The actor involved in the event"},
       {"details", K::Object, false, std::nullopt, "Additional event details"},
       {"source_ip", K::String, false, std::nullopt, "Source IP address"}},
      d);
}

std::vector<workflow::ParamDef> event_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"event_id", K::String, false, std::nullopt, "Unique event identifier"},
       {"timestamp", K::Integer, false, std::nullopt, "Unix timestamp (seconds)"},
       {"propagated", K::Boolean, false, std::nullopt, "Whether the event was propagated to downstream systems"},
       {"alert_triggered", K::Boolean, false, std::nullopt, "Whether severity exceeded the alert threshold"}},
      d);
}

Result<std::string, NodeError> event_type_of(const ValueMap& inputs) {
  const core::SharedText* given = node_config::find_string(inputs, "event_type");
  if (given == nullptr) return std::unexpected(NodeError::missing_input("event_type"));
  for (std::string_view known : kEventTypes)
    if (known == given->view()) return std::string(known);
  return std::unexpected(NodeError::invalid_input(
      "event_type", fmt::format("one of: {}", fmt::join(kEventTypes, ", ")), std::string(given->view())));
}

observability::Level level_of(SecurityEventSeverity severity) {
  switch (severity) {
    case SecurityEventSeverity::Info: return observability::Level::Info;
    case SecurityEventSeverity::Warning: return observability::Level::Warn;
    case SecurityEventSeverity::Error:
    case SecurityEventSeverity::Critical: return observability::Level::Error;
  }
  return observability::Level::Error;
}

class SecurityEventNode final : public builtin::BuiltinNode {
 public:
  explicit SecurityEventNode(SecurityEventSeverity threshold)
      : BuiltinNode(kEventType, event_inputs(builtin::Describe::Yes), event_outputs(builtin::Describe::Yes)),
        threshold_(threshold) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return handle(inputs);
  }

 private:
  NodeResult handle(const ValueMap& inputs) const {
    VERIDED_TRY(event_type, event_type_of(inputs));
    const core::SharedText* severity_text = node_config::find_string(inputs, "severity");
    if (severity_text == nullptr) return std::unexpected(NodeError::missing_input("severity"));
    VERIDED_TRY(severity, parse_security_event_severity(severity_text->view()));
    VERIDED_TRY(actor_id_given, node_config::text_or(inputs, "actor_id", "unknown"));
    std::string actor_id = std::move(*actor_id_given);
    VERIDED_TRY(source_ip_given, node_config::text_or(inputs, "source_ip", "unknown"));
    std::string source_ip = std::move(*source_ip_given);
    std::string event_id = core::Uuid::new_v4().to_string();
    const auto timestamp = core::saturating_narrow<std::int64_t>(node_util::unix_now());
    const bool alert = static_cast<int>(*severity) >= static_cast<int>(threshold_);
    observability::emit(level_of(*severity), kEventTarget,
                        *severity == SecurityEventSeverity::Critical ? "CRITICAL security event" : "security event",
                        {{"event_id", event_id},
                         {"event_type", std::move(*event_type)},
                         {"severity", std::string(severity_name(*severity))},
                         {"actor_id", std::move(actor_id)},
                         {"source_ip", std::move(source_ip)},
                         {"alert_triggered", alert ? "true" : "false"}});
    return ValueMap{{"event_id", Value::from_string(std::move(event_id))},
                    {"timestamp", Value(timestamp)},
                    {"propagated", Value(true)},
                    {"alert_triggered", Value(alert)}};
  }

  SecurityEventSeverity threshold_;
};

// A String threshold must name a severity; any other kind leaves the default "error".
Result<SecurityEventSeverity, NodeError> threshold_of(const ValueMap& config) {
  const core::SharedText* given = node_config::find_string(config, "alert_threshold");
  if (given == nullptr) return SecurityEventSeverity::Error;
  return parse_security_event_severity(given->view());
}

}  // namespace

Result<SecurityEventSeverity, NodeError> parse_security_event_severity(std::string_view text) {
  std::string lowered = lower_case(text);
  if (lowered == "info" || lowered == "informational") return SecurityEventSeverity::Info;
  if (lowered == "warn" || lowered == "warning") return SecurityEventSeverity::Warning;
  if (lowered == "err" || lowered == "error") return SecurityEventSeverity::Error;
  if (lowered == "crit" || lowered == "critical" || lowered == "fatal") return SecurityEventSeverity::Critical;
  return std::unexpected(
      NodeError::invalid_input("severity", "one of: info, warning, error, critical", std::move(lowered)));
}

std::string_view severity_name(SecurityEventSeverity severity) {
  switch (severity) {
    case SecurityEventSeverity::Info: return "info";
    case SecurityEventSeverity::Warning: return "warning";
    case SecurityEventSeverity::Error: return "error";
    case SecurityEventSeverity::Critical: return "critical";
  }
  return "error";
}

std::unique_ptr<workflow::NodeFactory> security_event_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kEventType, "admin"), event_inputs(builtin::Describe::No),
                          event_outputs(builtin::Describe::No)),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(threshold, threshold_of(config));
        return std::make_unique<SecurityEventNode>(*threshold);
      });
}

void register_security_event_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(security_event_factory());
}

}  // namespace verided::nodes::admin

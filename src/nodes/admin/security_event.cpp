// SecurityEventNode: validates one security event against the known event types and the
// severity scale, stamps it, logs it at a level chosen by its severity and tells the
// workflow whether it reached the node's alert threshold. It keeps nothing.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/setting_words.hpp"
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
  VERIDED_TRY(at, node_config::required_word(inputs, "event_type", kEventTypes));
  return std::string(kEventTypes[*at]);
}

// The severities and the other words people write for them; kSeverityOfWord[i] is what
// word i names. A refusal lists the four severities themselves.
constexpr std::array<std::string_view, 4> kSeverityNames{"info", "warning", "error", "critical"};
constexpr std::array<std::string_view, 9> kSeverityWords{"info", "informational", "warn", "warning", "err",
                                                         "error", "crit", "critical", "fatal"};
constexpr std::array<SecurityEventSeverity, 9> kSeverityOfWord{
    SecurityEventSeverity::Info,  SecurityEventSeverity::Info,     SecurityEventSeverity::Warning,
    SecurityEventSeverity::Warning, SecurityEventSeverity::Error,  SecurityEventSeverity::Error,
    SecurityEventSeverity::Critical, SecurityEventSeverity::Critical, SecurityEventSeverity::Critical};

Result<SecurityEventSeverity, NodeError> severity_value(const Value& value, std::string_view name) {
  const core::SharedText* text = value.if_string();
  if (text == nullptr)
    return std::unexpected(node_config::wrong_kind(name, "a string, one of \"info\", \"warning\", \"error\", \"critical\"", value));
  auto parsed = parse_security_event_severity(text->view());
  if (!parsed) return std::unexpected(node_config::unknown_word(name, text->view(), kSeverityNames));
  return *parsed;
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
    const Value* severity_given = inputs.find("severity");
    if (severity_given == nullptr || severity_given->is_null())
      return std::unexpected(NodeError::missing_input("severity"));
    VERIDED_TRY(severity, severity_value(*severity_given, "severity"));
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

// "error" when absent or null; otherwise a severity word, anything else refused naming the key.
Result<SecurityEventSeverity, NodeError> threshold_of(const ValueMap& config) {
  const Value* given = config.find("alert_threshold");
  if (given == nullptr || given->is_null()) return SecurityEventSeverity::Error;
  return severity_value(*given, "alert_threshold");
}

}  // namespace

Result<SecurityEventSeverity, NodeError> parse_security_event_severity(std::string_view text) {
  if (auto at = core::setting_words::find(text, kSeverityWords)) return kSeverityOfWord[*at];
  return std::unexpected(node_config::unknown_word("severity", text, kSeverityNames));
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

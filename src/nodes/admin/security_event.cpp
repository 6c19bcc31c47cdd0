// SecurityEventNode: validates one security event against the known event types and the
// severity scale, stamps it, logs it at a level chosen by its severity and tells the
// workflow whether it reached the node's alert threshold. It keeps nothing.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/saturating.hpp"
#include "core/setting_words.hpp"
#include "core/uuid.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/function_node.hpp"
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

// The size is written out, so a twelfth word without a new size does not compile, while a removed
// word would leave an empty one at the end. The handler logs the event type as text and not by
// index, so the order carries no meaning here.
constexpr std::array<std::string_view, 11> kEventTypes{
    "login_attempt",    "login_success",  "login_failure",   "logout",        "permission_denied",
    "suspicious_activity", "account_locked", "password_change", "mfa_failure", "token_revoked",
    "brute_force_detected"};

// One entry for each key handle_event returns; a key added or renamed there has to change here
// too.
std::vector<workflow::ParamDef> event_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"event_id", K::String, false, std::nullopt, "Unique event identifier"},
       {"timestamp", K::Integer, false, std::nullopt, "Unix timestamp (seconds)"},
       {"propagated", K::Boolean, false, std::nullopt, "Whether the event was propagated to downstream systems"},
       {"alert_triggered", K::Boolean, false, std::nullopt, "Whether severity exceeded the alert threshold"}},
      d);
}

// The severities and the other words people write for them; kSeverityOfWord[i] is what
// word i names. A node's settings take and list every word; the parser's refusal lists the
// four severities themselves.
constexpr std::array<std::string_view, 4> kSeverityNames{"info", "warning", "error", "critical"};
// The position of a word matters: handle_event and the parser both use it as an index into
// kSeverityOfWord. "warn" is word 2 and gives Warning, "fatal" is word 8 and gives Critical.
constexpr std::array<std::string_view, 9> kSeverityWords{"info", "informational", "warn", "warning", "err",
                                                         "error", "crit", "critical", "fatal"};
// A new word goes in at the same index in both arrays, with both sizes raised. An entry left out
// at the end would be zero, which is Info.
constexpr std::array<SecurityEventSeverity, 9> kSeverityOfWord{
    SecurityEventSeverity::Info,  SecurityEventSeverity::Info,     SecurityEventSeverity::Warning,
    SecurityEventSeverity::Warning, SecurityEventSeverity::Error,  SecurityEventSeverity::Error,
    SecurityEventSeverity::Critical, SecurityEventSeverity::Critical, SecurityEventSeverity::Critical};

// A severity setting: one of the severities or another word people write for one.
settings::SettingDef severity_setting(std::string key, settings::SettingRead read, std::string description,
                                      Value default_value, bool required) {
  // The whole word list is copied in its own order, so the index that `word` reports for such a
  // setting is valid for kSeverityOfWord.
  return {.key = std::move(key),
          .kind = settings::SettingKind::Word,
          .read = read,
          .description = std::move(description),
          .default_value = std::move(default_value),
          .required = required,
          .words = {kSeverityWords.begin(), kSeverityWords.end()}};
}

const workflow::NodeSettings& event_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Built once, on the first call, and kept until the program ends, so the reference given to the
  // factory stays valid. `severity` is read for each run, whereas `alert_threshold` is fixed when
  // the node is made; handle_event therefore takes them from two different sets of values.
  static const workflow::NodeSettings declared{{
      {.key = "event_type",
       .kind = SettingKind::Word,
       .description = "Security event type (login_attempt, permission_denied, etc.)",
       .required = true,
       .words = {kEventTypes.begin(), kEventTypes.end()}},
      severity_setting("severity", SettingRead::Run, "Severity: info, warning, error, critical", Value(), true),
      {.key = "actor_id", .kind = SettingKind::Text, .description = "The actor involved in the event",
       .default_value = Value("unknown")},
      {.key = "details", .kind = SettingKind::Object, .description = "Additional event details"},
      {.key = "source_ip", .kind = SettingKind::Text, .description = "Source IP address",
       .default_value = Value("unknown")},
      severity_setting("alert_threshold", SettingRead::Construction,
                       "Lowest severity that triggers an alert (default: error)", Value("error"), false),
  }};
  return declared;
}

// Error and Critical share the highest level used here, so in the log they are told apart by the
// message text and the `severity` field. The return after the switch covers a value outside the
// enumeration.
observability::Level level_of(SecurityEventSeverity severity) {
  switch (severity) {
    case SecurityEventSeverity::Info: return observability::Level::Info;
    case SecurityEventSeverity::Warning: return observability::Level::Warn;
    case SecurityEventSeverity::Error:
    case SecurityEventSeverity::Critical: return observability::Level::Error;
  }
  return observability::Level::Error;
}

// Everything needed comes from the settings, so the input map is left unnamed. `made` holds the
// values from the node's construction and `now` those of this run.
async::Task<NodeResult> handle_event(const settings::Values& made, settings::Values now, ValueMap) {
  // `word` gives the index of the matched word and the table turns it into a severity: "err" is
  // word 4, hence Error.
  const SecurityEventSeverity severity = kSeverityOfWord[now.word("severity")];
  const SecurityEventSeverity threshold = kSeverityOfWord[made.word("alert_threshold")];
  std::string event_id = core::Uuid::new_v4().to_string();
  const auto timestamp = core::saturating_narrow<std::int64_t>(node_util::unix_now());
  // Compares positions on the scale, which works only while the enumerators stay in rising order.
  // An equal severity also triggers: with the default threshold Error (2), Error and Critical (3)
  // alert and Warning (1) does not.
  const bool alert = static_cast<int>(severity) >= static_cast<int>(threshold);
  // The log entry copies the event id, and the return below moves it into the output, so logging
  // has to come first.
  observability::emit(level_of(severity), kEventTarget,
                      severity == SecurityEventSeverity::Critical ? "CRITICAL security event" : "security event",
                      {{"event_id", event_id},
                       {"event_type", now.text("event_type").str()},
                       {"severity", std::string(severity_name(severity))},
                       {"actor_id", now.text("actor_id").str()},
                       {"source_ip", now.text("source_ip").str()},
                       {"alert_triggered", alert ? "true" : "false"}});
  co_return ValueMap{{"event_id", Value::from_string(std::move(event_id))},
                     {"timestamp", Value(timestamp)},
                     {"propagated", Value(true)},
                     {"alert_triggered", Value(alert)}};
}

}  // namespace

Result<SecurityEventSeverity, NodeError> parse_security_event_severity(std::string_view text) {
  // The match is against all nine words, but a refusal names just the four severities.
  if (auto at = core::setting_words::find(text, kSeverityWords)) return kSeverityOfWord[*at];
  return std::unexpected(node_config::unknown_word("severity", text, kSeverityNames));
}

// Whichever word was given, the log gets one fixed spelling: an event sent as "fatal" is logged as
// "critical". The spellings agree with kSeverityNames.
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
  // The settings are judged against the declaration that also supplies the word indexes, so the
  // handler can index its table without a range check.
  return builtin::declared_function_factory(catalogue::row(kEventType, "admin"), event_settings(),
                                            &event_outputs, &handle_event);
}

void register_security_event_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(security_event_factory());
}

}  // namespace verided::nodes::admin

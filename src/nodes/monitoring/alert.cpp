// AlertNode: formats one alert (a message, a severity word and extra entries) as a generic
// webhook, Slack or Discord document and, when a webhook URL is given, POSTs it with
// bounded retries. It evaluates no threshold: deciding when to alert is the workflow's.
// Each execution that delivers builds its own guarded client, so alerts share no
// connections; a failed delivery comes back as outputs, never as an error.
#include <array>
#include <chrono>

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kAlertTypeName = "AlertNode";

std::vector<workflow::ParamDef> alert_node_outputs(Describe describe) {
  std::vector<workflow::ParamDef> params = alerts::alert_output_params(describe);
  auto payload =
      builtin::make_params({{"payload", K::Object, false, std::nullopt, "The formatted alert payload"}}, describe);
  params.push_back(std::move(payload.front()));
  return params;
}

std::vector<workflow::ParamDef> alert_node_instance_inputs() {
  auto params = builtin::make_params(
      {{"alert_type", K::String, false, std::nullopt, "Alert channel: webhook, slack, discord (default: webhook)"},
       {"message", K::String, true, std::nullopt, "Alert message content"},
       {"severity", K::String, false, std::nullopt, "Severity: info, warning, error, critical (default: info)"},
       {"metadata", K::Object, false, std::nullopt, "Additional alert metadata"},
       {"webhook_url", K::String, false, std::nullopt, "Webhook URL for delivery"}},
      Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

// The registry's record lists four inputs, without descriptions.
workflow::NodeMetadata alert_node_metadata() {
  return catalogue::metadata(catalogue::row(kAlertTypeName, "monitoring"),
                             builtin::make_params({{"alert_type", K::String, false},
                                                   {"message", K::String, true},
                                                   {"severity", K::String, false},
                                                   {"webhook_url", K::String, false}},
                                                  Describe::No),
                             alert_node_outputs(Describe::No));
}

struct AlertInputs {
  std::string message;
  std::string alert_type = "webhook";
  std::string severity = "info";
  ValueMap entries;
};

// The channels and severities an alert names; the first of each is the default. A word is
// kept in its listed form, so "Slack" takes the Slack form and "Critical" is styled critical.
constexpr std::array<std::string_view, 3> kAlertChannels{"webhook", "slack", "discord"};
constexpr std::array<std::string_view, 4> kAlertSeverities{"info", "warning", "error", "critical"};

Result<AlertInputs, NodeError> read_alert_inputs(const ValueMap& inputs, std::string message) {
  AlertInputs in;
  in.message = std::move(message);
  VERIDED_TRY(type, node_config::word_or(inputs, "alert_type", kAlertChannels, 0));
  VERIDED_TRY(severity, node_config::word_or(inputs, "severity", kAlertSeverities, 0));
  in.alert_type = kAlertChannels[*type];
  in.severity = kAlertSeverities[*severity];
  if (const Value* metadata = inputs.find("metadata"); metadata != nullptr && !metadata->is_null()) {
    const ValueMap* entries = metadata->if_object();
    if (entries == nullptr) return std::unexpected(node_config::wrong_kind("metadata", "an object", *metadata));
    in.entries = *entries;
  }
  return in;
}

// Bool, Integer and String entries keep their JSON kind; every other entry is left out.
JsonObject webhook_metadata(const ValueMap& entries) {
  JsonObject out;
  for (const auto& [key, value] : entries) {
    if (const bool* b = value.if_bool()) out.insert(key.str(), *b);
    else if (const std::int64_t* i = value.if_integer()) out.insert(key.str(), *i);
    else if (const auto* text = value.if_string()) out.insert(key.str(), text->view());
  }
  return out;
}

// The generic document's timestamp is a clock reading of its own, taken as it is built.
Json webhook_document(const AlertInputs& in, const alerts::AlertIdentity& identity) {
  return JsonObject{{"alert_id", identity.alert_id},
                    {"message", in.message},
                    {"metadata", webhook_metadata(in.entries)},
                    {"severity", in.severity},
                    {"timestamp", node_util::unix_now()}};
}

// "slack" and "discord" pick a chat form; "webhook" the generic document.
Json alert_document(const AlertInputs& in, const alerts::AlertIdentity& identity) {
  if (in.alert_type == "slack")
    return alerts::build_slack_payload(in.message, in.severity, std::nullopt, in.entries, alerts::EntryRule::AlertNode);
  if (in.alert_type == "discord") return alerts::build_alert_discord_payload(in.message, in.severity, in.entries);
  return webhook_document(in, identity);
}

class AlertNode final : public builtin::BuiltinNode {
 public:
  explicit AlertNode(alerts::AlertSettings settings)
      : BuiltinNode(kAlertTypeName, alert_node_instance_inputs(), alert_node_outputs(Describe::Yes)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(message, node_config::get_str(inputs, "message"));
    VERIDED_CO_TRY(read, read_alert_inputs(inputs, std::move(*message)));
    const AlertInputs& in = *read;
    std::optional<url::Url> target;
    VERIDED_CO_TRY(url_text, node_config::optional_text(inputs, "webhook_url"));
    if (*url_text) {
      VERIDED_CO_TRY(checked, node_egress::checked_target_url(**url_text, "webhook_url", settings_.private_first_hop));
      target = std::move(*checked);
    }
    const alerts::AlertIdentity identity = alerts::make_alert_identity();
    const Json document = alert_document(in, identity);
    alerts::DeliveryOutcome outcome;
    if (target) {
      VERIDED_CO_TRY(client, node_egress::build_guarded_client(settings_.timeout, settings_.private_first_hop));
      auto delivering = alerts::deliver_alert(std::move(*client), std::move(*target), alerts::document_text(document),
                                              settings_.max_retries, alerts::delivery_rule(alerts::AlertChannel::Webhook));
      outcome = co_await std::move(delivering);
    }
    ValueMap out = alerts::alert_outputs(outcome, identity);
    out.insert("payload", Value::from_json(document));
    co_return out;
  }

 private:
  alerts::AlertSettings settings_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_alert_node(ValueMap config) {
  VERIDED_TRY(settings, alerts::read_alert_settings(config));
  return std::make_unique<AlertNode>(*settings);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> alert_factory() {
  return std::make_unique<catalogue::Factory>(alert_node_metadata(), &make_alert_node);
}

}  // namespace verided::nodes::monitoring

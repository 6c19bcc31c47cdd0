// AlertNode: formats one alert (a message, a severity word and extra entries) as a generic
// webhook, Slack or Discord document and, when a webhook URL is given, POSTs it with
// bounded retries. It evaluates no threshold: deciding when to alert is the workflow's.
// Each execution that delivers builds its own guarded client, so alerts share no
// connections; a failed delivery comes back as outputs, never as an error.
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_settings.hpp"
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

// The channels an alert names, in the order of the enum, and its severities (the words every
// alert node reads); the first of each is the default. A word is kept in its listed form, so
// "Slack" takes the Slack form and "Critical" is styled critical; an unknown severity is
// refused, never sent as another.
enum class AlertForm { Webhook, Slack, Discord };
constexpr std::array<std::string_view, 3> kAlertChannels{"webhook", "slack", "discord"};

workflow::NodeSettings make_alert_node_settings() {
  using settings::SettingKind;
  workflow::NodeSettings declared{{
      {.key = "alert_type",
       .kind = SettingKind::Word,
       .description = "Alert channel: webhook, slack, discord (default: webhook)",
       .default_value = Value::from_str(kAlertChannels[0]),
       .words = {kAlertChannels.begin(), kAlertChannels.end()}},
      {.key = "message", .kind = SettingKind::Text, .description = "Alert message content", .required = true},
      alerts::severity_setting(alerts::severity_words()[0]),
      {.key = "metadata", .kind = SettingKind::Object, .description = "Additional alert metadata"},
      {.key = "webhook_url", .kind = SettingKind::Text, .description = "Webhook URL for delivery"},
  }};
  alerts::append_alert_settings(declared, std::numeric_limits<std::uint32_t>::max(), alerts::kAlertAttemptTimeout);
  return declared;
}

const workflow::NodeSettings& alert_node_settings() {
  static const workflow::NodeSettings declared = make_alert_node_settings();
  return declared;
}

workflow::NodeMetadata alert_node_metadata() {
  return settings::declared(
      catalogue::metadata(catalogue::row(kAlertTypeName, "monitoring"), {}, alert_node_outputs(Describe::No)),
      alert_node_settings());
}

struct AlertInputs {
  std::string message;
  AlertForm form = AlertForm::Webhook;
  std::string severity;
  ValueMap entries;
};

Result<AlertInputs, NodeError> read_alert_inputs(const ValueMap& inputs, const settings::Values& now) {
  AlertInputs in;
  in.message = now.text("message").str();
  in.form = static_cast<AlertForm>(now.word("alert_type"));
  in.severity = alerts::severity_words()[now.word("severity")];
  VERIDED_TRY(entries, alerts::alert_entries(inputs));
  in.entries = std::move(*entries);
  if (in.form == AlertForm::Webhook) {
    // The generic document carries each entry as a JSON value, and JSON has no NaN or infinity.
    for (const auto& [key, value] : in.entries)
      if (const double* x = value.if_float(); x != nullptr && !std::isfinite(*x))
        return std::unexpected(NodeError::invalid_input(fmt::format("metadata.{}", key.view()), "a finite number",
                                                        core::text_forms::float_display(*x)));
  }
  return in;
}

// Every entry keeps its JSON kind (alert_entries lets through Bool, Integer, Float and String
// values only, and the webhook form finite numbers).
JsonObject webhook_metadata(const ValueMap& entries) {
  JsonObject out;
  for (const auto& [key, value] : entries) out.insert(key.str(), value.to_json());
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
  switch (in.form) {
    case AlertForm::Slack:
      return alerts::build_slack_payload(in.message, in.severity, std::nullopt, in.entries);
    case AlertForm::Discord: return alerts::build_discord_payload(in.message, in.severity, std::nullopt, in.entries);
    case AlertForm::Webhook: break;
  }
  return webhook_document(in, identity);
}

class AlertNode final : public builtin::BuiltinNode {
 public:
  explicit AlertNode(alerts::AlertSettings settings)
      : BuiltinNode(kAlertTypeName, workflow::declared_inputs(alert_node_settings(), true),
                    alert_node_outputs(Describe::Yes)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(alert_node_settings(), inputs));
    VERIDED_CO_TRY(read, read_alert_inputs(inputs, *now));
    const AlertInputs& in = *read;
    std::optional<url::Url> target;
    if (now->has("webhook_url")) {
      VERIDED_CO_TRY(checked, node_egress::checked_target_url(now->text("webhook_url").view(), "webhook_url",
                                                              settings_.private_first_hop));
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
  VERIDED_TRY(made, settings::read_when_made(kAlertTypeName, alert_node_settings(), config));
  return std::make_unique<AlertNode>(alerts::alert_settings_of(*made));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> alert_factory() {
  return std::make_unique<catalogue::Factory>(alert_node_metadata(), &make_alert_node);
}

}  // namespace verided::nodes::monitoring

// PagerDutyAlertNode: raises an incident by sending one "trigger" event to the Events API
// v2 enqueue endpoint through the shared alert client. The endpoint is checked once, when
// the node is built, against the process's egress posture, so a node that may not reach
// internal addresses is never made for one. The routing key travels only in the request
// body: it is never logged and never returned.
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::alerts {

namespace {

using builtin::Describe;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "PagerDutyAlertNode";
constexpr std::string_view kDefaultEventsUrl = "https://events.pagerduty.com/v2/enqueue";

// PagerDuty's four severities, the same words as every alert node's; "warning" when absent.
// Any other word is refused: a critical page is never sent as a lesser one. The events URL
// is read when the node is made, so it is checked once.
workflow::NodeSettings make_pagerduty_settings() {
  using settings::SettingKind;
  workflow::NodeSettings declared{{
      {.key = "routing_key",
       .kind = SettingKind::Text,
       .description = "`PagerDuty` Events API v2 routing key",
       .required = true},
      {.key = "summary", .kind = SettingKind::Text, .description = "Alert summary message", .required = true},
      severity_setting("warning"),
      {.key = "source",
       .kind = SettingKind::Text,
       .description = "Source of the alert",
       .default_value = core::Value::from_str("verided")},
      {.key = "component", .kind = SettingKind::Text, .description = "Component that generated the alert"},
      {.key = "dedup_key", .kind = SettingKind::Text, .description = "Deduplication key for alert grouping"},
      {.key = "events_url",
       .kind = SettingKind::Text,
       .read = settings::SettingRead::Construction,
       .description = "Events API v2 enqueue endpoint",
       .default_value = core::Value::from_str(kDefaultEventsUrl)},
  }};
  append_alert_settings(declared, std::numeric_limits<std::uint32_t>::max(), kAlertAttemptTimeout);
  return declared;
}

const workflow::NodeSettings& pagerduty_settings() {
  static const workflow::NodeSettings declared = make_pagerduty_settings();
  return declared;
}

// The delivery outputs with the deduplication key declared after the response status.
std::vector<workflow::ParamDef> pagerduty_outputs(Describe describe) {
  std::vector<workflow::ParamDef> params = alert_output_params(describe);
  auto dedup_key =
      builtin::make_params({{"dedup_key", K::String, false, std::nullopt, "Deduplication key used"}}, describe);
  params.insert(params.begin() + 2, std::move(dedup_key.front()));
  return params;
}

Json trigger_event(const settings::Values& now, const std::string& dedup_key) {
  JsonObject payload{{"severity", severity_words()[now.word("severity")]},
                     {"source", now.text("source").view()},
                     {"summary", now.text("summary").view()},
                     {"timestamp", rfc3339_now()}};
  if (now.has("component")) payload.insert("component", now.text("component").view());
  return Json(JsonObject{{"dedup_key", dedup_key},
                         {"event_action", "trigger"},
                         {"payload", std::move(payload)},
                         {"routing_key", now.text("routing_key").view()}});
}

class PagerDutyAlertNode final : public builtin::BuiltinNode {
 public:
  PagerDutyAlertNode(url::Url events_url, AlertSettings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(pagerduty_settings(), true), pagerduty_outputs(Describe::Yes)),
        events_url_(std::move(events_url)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(pagerduty_settings(), inputs));
    const std::string dedup_key = now->has("dedup_key") ? now->text("dedup_key").str() : core::Uuid::new_v4().to_string();
    const AlertIdentity identity = make_alert_identity();
    std::string event = document_text(trigger_event(*now, dedup_key));
    auto delivering = deliver_alert(node_egress::shared_alert_client(settings_.private_first_hop), events_url_,
                                    std::move(event), settings_.max_retries, delivery_rule(AlertChannel::PagerDuty),
                                    settings_.timeout);
    const DeliveryOutcome outcome = co_await std::move(delivering);
    ValueMap out = alert_outputs(outcome, identity);
    out.insert("dedup_key", core::Value(dedup_key));
    co_return out;
  }

 private:
  url::Url events_url_;
  AlertSettings settings_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_pagerduty_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kTypeName, pagerduty_settings(), config));
  const AlertSettings settings = alert_settings_of(*made);
  VERIDED_TRY(checked,
              node_egress::checked_target_url(made->text("events_url").view(), "events_url", settings.private_first_hop));
  return std::make_unique<PagerDutyAlertNode>(std::move(*checked), settings);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> pagerduty_alert_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "alerts"), {}, pagerduty_outputs(Describe::No)),
                         pagerduty_settings()),
      &make_pagerduty_node);
}

}  // namespace verided::nodes::alerts

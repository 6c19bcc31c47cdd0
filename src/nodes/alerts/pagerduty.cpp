// PagerDutyAlertNode: raises an incident by sending one "trigger" event to the Events API
// v2 enqueue endpoint through the shared alert client. The endpoint is checked once, when
// the node is built, against the process's egress posture, so a node that may not reach
// internal addresses is never made for one. The routing key travels only in the request
// body: it is never logged and never returned.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/alert_identity.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"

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

std::vector<workflow::ParamDef> pagerduty_inputs(Describe describe) {
  return builtin::make_params(
      {{"routing_key", K::String, true, std::nullopt, "`PagerDuty` Events API v2 routing key"},
       {"summary", K::String, true, std::nullopt, "Alert summary message"},
       {"severity", K::String, false, std::nullopt, "Severity: info, warning, error, critical (default: warning)"},
       {"source", K::String, false, std::nullopt, "Source of the alert"},
       {"component", K::String, false, std::nullopt, "Component that generated the alert"},
       {"dedup_key", K::String, false, std::nullopt, "Deduplication key for alert grouping"}},
      describe);
}

// The delivery outputs with the deduplication key declared after the response status.
std::vector<workflow::ParamDef> pagerduty_outputs(Describe describe) {
  std::vector<workflow::ParamDef> params = alert_output_params(describe);
  auto dedup_key =
      builtin::make_params({{"dedup_key", K::String, false, std::nullopt, "Deduplication key used"}}, describe);
  params.insert(params.begin() + 2, std::move(dedup_key.front()));
  return params;
}

std::vector<workflow::ParamDef> pagerduty_instance_inputs() {
  auto params = pagerduty_inputs(Describe::Yes);
  params.push_back(node_config::allow_private_targets_param());
  return params;
}

// PagerDuty's four severities, the same words as every alert node's; "warning" when absent.
// Any other word is refused: a critical page is never sent as a lesser one.
constexpr std::size_t kDefaultSeverity = 1;

Result<Json, NodeError> trigger_event(const ValueMap& inputs, std::string routing_key, std::string summary,
                                      const std::string& dedup_key) {
  VERIDED_TRY(severity, node_config::word_or(inputs, "severity", severity_words(), kDefaultSeverity));
  VERIDED_TRY(source, node_config::text_or(inputs, "source", "verided"));
  VERIDED_TRY(component, node_config::optional_text(inputs, "component"));
  JsonObject payload{{"severity", severity_words()[*severity]},
                     {"source", std::move(*source)},
                     {"summary", std::move(summary)},
                     {"timestamp", rfc3339_now()}};
  if (*component) payload.insert("component", std::move(**component));
  return Json(JsonObject{{"dedup_key", dedup_key},
                         {"event_action", "trigger"},
                         {"payload", std::move(payload)},
                         {"routing_key", std::move(routing_key)}});
}

class PagerDutyAlertNode final : public builtin::BuiltinNode {
 public:
  PagerDutyAlertNode(url::Url events_url, AlertSettings settings)
      : BuiltinNode(kTypeName, pagerduty_instance_inputs(), pagerduty_outputs(Describe::Yes)),
        events_url_(std::move(events_url)),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(routing_key, node_config::get_str(inputs, "routing_key"));
    VERIDED_CO_TRY(summary, node_config::get_str(inputs, "summary"));
    VERIDED_CO_TRY(dedup_key_given, node_config::text_or(inputs, "dedup_key", core::Uuid::new_v4().to_string()));
    const std::string dedup_key = std::move(*dedup_key_given);
    const AlertIdentity identity = make_alert_identity();
    VERIDED_CO_TRY(trigger, trigger_event(inputs, std::move(*routing_key), std::move(*summary), dedup_key));
    std::string event = document_text(*trigger);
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
  VERIDED_TRY(settings, read_alert_settings(config));
  VERIDED_TRY(events_url, node_config::text_or(config, "events_url", kDefaultEventsUrl));
  VERIDED_TRY(checked, node_egress::checked_target_url(*events_url, "events_url", settings->private_first_hop));
  return std::make_unique<PagerDutyAlertNode>(std::move(*checked), *settings);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> pagerduty_alert_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kTypeName, "alerts"), pagerduty_inputs(Describe::No),
                          pagerduty_outputs(Describe::No)),
      &make_pagerduty_node);
}

}  // namespace verided::nodes::alerts

// SlackAlertNode: one alert to a Slack incoming webhook; a `channel` input, when given,
// becomes the message's channel override.
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/alerts/internal/chat_alert_node.hpp"

namespace verided::nodes::alerts {

namespace {

core::json::Json slack_document(const ChatAlert& alert) {
  return build_slack_payload(alert.message, alert.severity, alert.fourth, alert.entries);
}

constexpr ChatChannel kSlack{"SlackAlertNode",
                             AlertChannel::Slack,
                             "Slack Incoming Webhook URL",
                             "channel",
                             "Channel override (if webhook supports it)",
                             "Additional context fields",
                             &slack_document};

}  // namespace

std::unique_ptr<workflow::NodeFactory> slack_alert_factory() { return chat_alert_factory(kSlack); }

}  // namespace verided::nodes::alerts

// TeamsAlertNode: one alert to a Microsoft Teams incoming webhook as an adaptive card. The
// `channel` input is declared and read like Slack's, but a Teams card has no member for
// it, so it changes nothing in the document.
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/alerts/internal/chat_alert_node.hpp"

namespace verided::nodes::alerts {

namespace {

core::json::Json teams_document(const ChatAlert& alert) {
  return build_teams_payload(alert.message, alert.severity, alert.entries);
}

constexpr ChatChannel kTeams{"TeamsAlertNode",
                             AlertChannel::Teams,
                             "Teams Incoming Webhook URL",
                             "channel",
                             "Channel override (if webhook supports it)",
                             "Additional context fields",
                             &teams_document};

}  // namespace

std::unique_ptr<workflow::NodeFactory> teams_alert_factory() { return chat_alert_factory(kTeams); }

}  // namespace verided::nodes::alerts

// DiscordAlertNode: one alert to a Discord webhook as a single embed; a `title` input,
// when given (an empty text included), replaces the default "Alert: {SEVERITY}".
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/alerts/chat_payloads.hpp"
#include "nodes/alerts/internal/chat_alert_node.hpp"

namespace verided::nodes::alerts {

namespace {

core::json::Json discord_document(const ChatAlert& alert) {
  return build_discord_payload(alert.message, alert.severity, alert.fourth, alert.entries);
}

constexpr ChatChannel kDiscord{"DiscordAlertNode",
                               AlertChannel::Discord,
                               "Discord webhook URL",
                               "title",
                               "Embed title (default: 'Alert: {SEVERITY}')",
                               "Additional embed fields",
                               &discord_document};

}  // namespace

std::unique_ptr<workflow::NodeFactory> discord_alert_factory() { return chat_alert_factory(kDiscord); }

}  // namespace verided::nodes::alerts

// The Slack, Teams and Discord alert nodes are one node with three faces: the same
// construction, input reading, identity and delivery through the shared alert client; only
// the document, the fourth input and a few texts differ, and a `ChatChannel` holds those.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/value.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::alerts {

// One alert as the chat nodes read it from their inputs.
struct ChatAlert {
  std::string message;
  std::string severity = "info";
  std::optional<std::string> fourth;  // `channel` (Slack, Teams) or `title` (Discord)
  core::ValueMap entries;
};

struct ChatChannel {
  std::string_view type_name;
  AlertChannel channel;
  std::string_view url_description;
  std::string_view fourth_input;
  std::string_view fourth_description;
  std::string_view metadata_description;
  core::json::Json (*document)(const ChatAlert& alert);
};

std::unique_ptr<workflow::NodeFactory> chat_alert_factory(const ChatChannel& channel);

}  // namespace verided::nodes::alerts

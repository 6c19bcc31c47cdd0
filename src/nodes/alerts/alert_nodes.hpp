// The alert-channel family: the catalogue entries of its node types and the registration
// step that files them. Factories and their nodes are immutable once made and may be used
// from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::alerts {

std::unique_ptr<workflow::NodeFactory> discord_alert_factory();
std::unique_ptr<workflow::NodeFactory> slack_alert_factory();
std::unique_ptr<workflow::NodeFactory> teams_alert_factory();
std::unique_ptr<workflow::NodeFactory> email_alert_factory();
std::unique_ptr<workflow::NodeFactory> pagerduty_alert_factory();

// Files the family in catalogue order. A refused name keeps the entry filed first; the
// family goes on with the next type. Call from any thread that owns the registry.
void register_alert_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::alerts

#include "nodes/alerts/alert_nodes.hpp"

namespace verided::nodes::alerts {

void register_alert_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order: Discord, Slack, Teams, Email, PagerDuty.
  (void)registry.register_factory(email_alert_factory());
}

}  // namespace verided::nodes::alerts

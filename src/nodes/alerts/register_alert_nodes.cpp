/*
 * Hands the five alert factories to the caller's registry one by one. Each call's result is
 * discarded, so the outcome of one registration never keeps the next from being tried.
 */
#include "nodes/alerts/alert_nodes.hpp"

namespace verided::nodes::alerts {

void register_alert_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order: Discord, Slack, Teams, Email, PagerDuty.
  (void)registry.register_factory(discord_alert_factory());
  (void)registry.register_factory(slack_alert_factory());
  (void)registry.register_factory(teams_alert_factory());
  (void)registry.register_factory(email_alert_factory());
  (void)registry.register_factory(pagerduty_alert_factory());
}

}  // namespace verided::nodes::alerts

/*
 * Fills a registry with the thirteen node factories of the edge family, one call after another;
 * each factory is created on the spot and handed over at once, so nothing is kept here between
 * calls.
 */
#include "nodes/edge/edge_nodes.hpp"

namespace verided::nodes::edge {

// Each result is dropped with a cast to void, so the caller cannot learn from this function
// whether a factory was refused.
void register_edge_nodes(workflow::NodeRegistry& registry) {
  // The library's order. A refused name keeps the entry filed first; the family goes on.
  (void)registry.register_factory(kubernetes_factory());
  (void)registry.register_factory(docker_factory());
  (void)registry.register_factory(cloud_factory());
  (void)registry.register_factory(platform_factory());
  (void)registry.register_factory(resource_analyzer_factory());
  (void)registry.register_factory(resource_optimizer_factory());
  (void)registry.register_factory(resource_scaler_factory());
  (void)registry.register_factory(edge_state_machine_factory());
  (void)registry.register_factory(edge_data_factory());
  (void)registry.register_factory(edge_coordination_factory());
  (void)registry.register_factory(edge_warming_factory());
  (void)registry.register_factory(edge_monitoring_factory());
  (void)registry.register_factory(edge_migration_factory());
}

}  // namespace verided::nodes::edge

#include "nodes/monitoring/monitoring_nodes.hpp"

namespace verided::nodes::monitoring {

void register_monitoring_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order: HealthCheck, MetricsCollector, LogProcessor, PerformanceBenchmark,
  // TransactionMonitor, DeadlockDetector, RaceConditionDetector, PerformanceAnomaly,
  // ConnectionDashboard, Alert.
  (void)registry.register_factory(health_check_factory());
}

}  // namespace verided::nodes::monitoring

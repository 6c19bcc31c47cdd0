#include "nodes/monitoring/monitoring_nodes.hpp"

namespace verided::nodes::monitoring {

void register_monitoring_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order: HealthCheck, MetricsCollector, LogProcessor, PerformanceBenchmark,
  // TransactionMonitor, DeadlockDetector, RaceConditionDetector, PerformanceAnomaly,
  // ConnectionDashboard, Alert. A refused name keeps the entry filed first; the family
  // goes on with the next type.
  (void)registry.register_factory(health_check_factory());
  (void)registry.register_factory(metrics_collector_factory());
  (void)registry.register_factory(log_processor_factory());
  (void)registry.register_factory(performance_benchmark_factory());
  (void)registry.register_factory(transaction_monitor_factory());
  (void)registry.register_factory(deadlock_detector_factory());
  (void)registry.register_factory(race_condition_detector_factory());
  (void)registry.register_factory(performance_anomaly_factory());
  (void)registry.register_factory(connection_dashboard_factory());
  (void)registry.register_factory(alert_factory());
}

}  // namespace verided::nodes::monitoring

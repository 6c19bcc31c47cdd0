// The monitoring family's registration: its node types in catalogue order, each with the
// builder of its registered metadata and its factory. Factories and their nodes are
// immutable once made and may be used from any number of threads at once. A refused name
// keeps the entry filed first. Call from any thread that owns the registry.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::monitoring {

std::unique_ptr<workflow::NodeFactory> health_check_factory();

workflow::NodeMetadata metrics_collector_metadata();
std::unique_ptr<workflow::NodeFactory> metrics_collector_factory();

workflow::NodeMetadata performance_benchmark_metadata();
std::unique_ptr<workflow::NodeFactory> performance_benchmark_factory();

workflow::NodeMetadata transaction_monitor_metadata();
std::unique_ptr<workflow::NodeFactory> transaction_monitor_factory();

workflow::NodeMetadata performance_anomaly_metadata();
std::unique_ptr<workflow::NodeFactory> performance_anomaly_factory();

workflow::NodeMetadata connection_dashboard_metadata();
std::unique_ptr<workflow::NodeFactory> connection_dashboard_factory();

workflow::NodeMetadata log_processor_metadata();
std::unique_ptr<workflow::NodeFactory> log_processor_factory();

workflow::NodeMetadata deadlock_detector_metadata();
std::unique_ptr<workflow::NodeFactory> deadlock_detector_factory();

workflow::NodeMetadata race_condition_detector_metadata();
std::unique_ptr<workflow::NodeFactory> race_condition_detector_factory();

std::unique_ptr<workflow::NodeFactory> alert_factory();

// Files the family in catalogue order. A refused name keeps the entry filed first; the
// family goes on with the next type. Call from any thread that owns the registry.
void register_monitoring_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::monitoring

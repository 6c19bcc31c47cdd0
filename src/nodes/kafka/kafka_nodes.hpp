// The Kafka node family's registration. `register_kafka_nodes` makes one broker for the
// registry and files the producer, consumer and stream factories around it, in that
// order; the single-type registrars file one factory around a given broker. A refused
// name leaves the entry filed first. Call from any thread that owns the registry.
#pragma once

#include <memory>

#include "nodes/kafka/kafka_backend.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::kafka {

void register_kafka_nodes(workflow::NodeRegistry& registry);

void register_kafka_producer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker);
void register_kafka_consumer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker);
void register_kafka_stream_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker);

}  // namespace verided::nodes::kafka

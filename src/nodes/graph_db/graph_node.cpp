/*
 * Renders a graph node as an Object of copied id, labels and properties, so the result does not
 * depend on the stored node.
 */
#include "nodes/graph_db/graph_node.hpp"

namespace verided::nodes {

core::Value GraphNode::to_value() const {
  core::Array labels_value;
  labels_value.reserve(labels.size());
  for (const std::string& label : labels) labels_value.emplace_back(label);
  return core::Value(core::ValueMap{{"id", core::Value(id)}, {"labels", core::Value(std::move(labels_value))}, {"properties", core::Value(properties)}});
}

}  // namespace verided::nodes

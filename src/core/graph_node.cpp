/*
 * Converts a graph node to a map value; a node without labels still gets a "labels" entry, an
 * empty array.
 */
#include "core/graph_node.hpp"

namespace verided::core {

Value GraphNode::to_value() const {
  Array labels_value;
  labels_value.reserve(labels.size());
  for (const std::string& label : labels) labels_value.emplace_back(label);
  return Value(ValueMap{{"id", Value(id)}, {"labels", Value(std::move(labels_value))}, {"properties", Value(properties)}});
}

}  // namespace verided::core

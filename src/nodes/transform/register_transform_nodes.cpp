/*
 * Registers the eight transform node factories with the caller's registry, one at a time in the
 * table's order. The first refusal is returned at once, and factories registered before it are not
 * withdrawn here.
 */
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

Result<void, workflow::RegisterError> register_transform_nodes(workflow::NodeRegistry& registry) {
  using Make = std::unique_ptr<workflow::NodeFactory> (*)();
  static constexpr Make kInOrder[] = {
      make_json_transform_factory,   make_text_transform_factory,   make_data_mapper_factory,
      make_schema_validator_factory, make_format_converter_factory, make_array_operations_factory,
      make_string_operations_factory, make_math_operations_factory,
  };
  for (const Make make : kInOrder) {
    if (auto registered = registry.register_factory(make()); !registered) return registered;
  }
  return {};
}

}  // namespace verided::nodes

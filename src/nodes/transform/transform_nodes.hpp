// The factories of the eight transform node types and their registration. Each factory
// is immutable once made; registration needs exclusive access to the registry.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"
#include "core/result.hpp"

namespace verided::nodes {

std::unique_ptr<workflow::NodeFactory> make_json_transform_factory();
std::unique_ptr<workflow::NodeFactory> make_text_transform_factory();
std::unique_ptr<workflow::NodeFactory> make_data_mapper_factory();
std::unique_ptr<workflow::NodeFactory> make_schema_validator_factory();
std::unique_ptr<workflow::NodeFactory> make_format_converter_factory();
std::unique_ptr<workflow::NodeFactory> make_array_operations_factory();
std::unique_ptr<workflow::NodeFactory> make_string_operations_factory();
std::unique_ptr<workflow::NodeFactory> make_math_operations_factory();

// Registers JSONTransformNode, TextTransformNode, DataMapperNode, SchemaValidatorNode,
// FormatConverterNode, ArrayOperationsNode, StringOperationsNode and MathOperationsNode, in
// this order. The first refusal (a name already taken) is returned at once: the factories
// before it stay registered, those after it are not registered.
Result<void, workflow::RegisterError> register_transform_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes

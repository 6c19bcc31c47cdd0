// The shared shape of the transform nodes: each is a pure, synchronous function from its
// inputs to its outputs, wrapped in the node contract by one factory and one node class.
// Factories and nodes are immutable after construction and safe to use from any thread.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "workflow/node.hpp"

namespace verided::nodes::transform {

// A transform node's whole behaviour. It reads only its inputs and shares nothing.
using TransformFn = workflow::NodeResult (*)(const core::ValueMap& inputs);
// The behaviour of a node whose result is a part of its inputs: they are the node's own, so
// it takes that part out of them instead of copying it.
using TakingTransformFn = workflow::NodeResult (*)(core::ValueMap& inputs);

// One declared port, description included.
struct Port {
  std::string_view name;
  workflow::ParamType type;
  bool required;
  std::string_view description;
};

// What one transform node type is: its catalogue entry and its function. A type that
// declares its settings gives `settings` (whose ports are its inputs) instead of `inputs`.
struct TransformNodeSpec {
  std::string_view type_name;
  std::string_view description;
  std::array<std::string_view, 3> tags;  // the first is always "transform"
  std::vector<Port> inputs;
  const workflow::NodeSettings* settings = nullptr;  // static
  std::vector<Port> outputs;
  TransformFn run = nullptr;
  TakingTransformFn take = nullptr;  // set instead of `run`
};

// The factory of a transform node type: category "transform", version "0.1.0", author
// "Verided Authors". Its registered metadata carries no parameter descriptions; the nodes
// it creates report the same parameters with their descriptions. Creation of a declared
// type refuses an undeclared key and a declared one of another kind; an undeclared type's
// reads nothing of the configuration and never fails.
std::unique_ptr<workflow::NodeFactory> make_transform_factory(TransformNodeSpec spec);

// The single-entry output {"result": value} of the operation nodes.
core::ValueMap result_output(core::Value value);

}  // namespace verided::nodes::transform

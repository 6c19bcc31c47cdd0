// Test driver for the transform nodes: creates a node from a registry filled by
// register_transform_nodes and executes it through the node contract with the node driver.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "workflow/node.hpp"
#include "core/value.hpp"

namespace transform_test {

using verided::workflow::NodeResult;
using verided::core::Value;
using verided::core::ValueMap;

// A Value from JSON text (the test fails on malformed text).
Value j(std::string_view json);
// A ValueMap from a JSON object text.
ValueMap inputs(std::string_view json_object);

NodeResult run_node(std::string_view type_name, ValueMap in);
// A node instance, and one execution of it: for sharing one instance between threads.
std::unique_ptr<verided::workflow::Node> create_node(std::string_view type_name);
NodeResult execute(const verided::workflow::Node& node, ValueMap in);

// The debug form of the output "result", or "error: <node error message>".
std::string result_of(std::string_view type_name, ValueMap in);
// The debug form of the whole output map, or "error: <node error message>".
std::string outputs_of(std::string_view type_name, ValueMap in);

// One row of a table of node cases: the inputs as a JSON object, and what `result_of`
// must give for them.
struct NodeCase {
  const char* in;
  std::string expected;
};
// Runs each case through a fresh node of the type, reporting a mismatch with its inputs.
void run_cases(std::string_view type_name, std::initializer_list<NodeCase> cases);

}  // namespace transform_test

// BuildError: why a workflow builder refused its graph, a tagged union whose variants render
// fixed messages that reach Python callers and logs unchanged. Only NodeCreationFailed has a
// cause (the factory's NodeError), reachable through the error chain and never repeated in the
// message. Immutable value; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "workflow/node_error.hpp"

namespace verided::workflow {

namespace build_errors {
struct UnknownNodeType {
  std::string type_name;
  std::vector<std::string> nearest;  // registered types spelt closest, best first
};
struct DuplicateNodeId {
  std::string node_id;
};
struct InvalidConnection {
  std::string source_node;
  std::string source_output;
  std::string target_node;
  std::string target_input;
  std::string reason;
};
struct GateBypassed {
  std::string gate_node_id;
  std::string source_node;
  std::string source_output;
  std::string target_node;
  std::string target_input;
};
struct CycleDetected {
  std::vector<std::string> nodes;
};
struct DisconnectedGraph {
  std::uint64_t components;
};
struct NodeCreationFailed {
  std::string node_id;
  std::string type_name;
  NodeError source;
};
struct EmptyWorkflow {};
struct CycleMissingMaxIterations {
  std::vector<std::string> cycle_nodes;
  std::uint32_t cap;
};
struct CycleIterationLimitExceedsCap {
  std::vector<std::string> cycle_nodes;
  std::uint32_t declared;
  std::uint32_t cap;
};
struct CycleHistoryWindowTooSmall {
  std::vector<std::string> cycle_nodes;
  std::uint32_t required;
  std::uint32_t configured;
};
struct CycleHistoryWindowTooLarge {
  std::vector<std::string> cycle_nodes;
  std::uint32_t requested;
  std::uint32_t cap;
};
struct CycleTerminationTooComplex {
  std::vector<std::string> cycle_nodes;
  std::uint32_t max_depth;
  std::uint64_t max_breadth;
};
struct CycleTerminationUnknownNode {
  std::vector<std::string> cycle_nodes;
  std::string node_id;
};
struct CycleDeclarationNotACycle {
  std::string cycle_name;
  std::vector<std::string> nodes;
};
struct CycleEntryInputUnsatisfiable {
  std::string node_id;
  std::string input;
};
struct GateDeclaredButNodeDoesNotGate {
  std::string node_id;
  std::string type_name;
};
// A termination condition holding a NaN or infinite number, which its JSON form cannot carry:
// written out it would come back as a different condition.
struct CycleTerminationNonFinite {
  std::vector<std::string> cycle_nodes;
};
}  // namespace build_errors

class BuildError final
    : public VariantError<build_errors::UnknownNodeType, build_errors::DuplicateNodeId,
                          build_errors::InvalidConnection, build_errors::GateBypassed,
                          build_errors::CycleDetected, build_errors::DisconnectedGraph,
                          build_errors::NodeCreationFailed, build_errors::EmptyWorkflow,
                          build_errors::CycleMissingMaxIterations,
                          build_errors::CycleIterationLimitExceedsCap,
                          build_errors::CycleHistoryWindowTooSmall, build_errors::CycleHistoryWindowTooLarge,
                          build_errors::CycleTerminationTooComplex, build_errors::CycleTerminationUnknownNode,
                          build_errors::CycleDeclarationNotACycle, build_errors::CycleEntryInputUnsatisfiable,
                          build_errors::GateDeclaredButNodeDoesNotGate,
                          build_errors::CycleTerminationNonFinite> {
 public:
  using VariantError::VariantError;

  std::string message() const override;
  const ChainedError* source() const override;
  // The variant name and its fields: UnknownNodeType { type_name: "X" }.
  std::string debug() const override;

};

}  // namespace verided::workflow

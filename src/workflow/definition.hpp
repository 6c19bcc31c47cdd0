// The serialisable form of a workflow: WorkflowDefinition with its nodes, connections, cycles
// switch and declared cycle groups, read from and written to JSON text. The written bytes are
// the workflow's identity (the engine hashes them), so writing is deterministic: no
// whitespace, members in declaration order, absent optional members left out.
//
// Plain values; every operation is a pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/cycle_declaration.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "workflow/termination.hpp"
#include "core/value.hpp"

namespace verided::workflow {

struct NodeDefinition {
  std::string type_name;
  std::string node_id;
  core::ValueMap config;

  static constexpr auto json_record() {
    return core::json::strict_record<NodeDefinition>("NodeDefinition", core::json::required("type_name", &NodeDefinition::type_name),
                                        core::json::required("node_id", &NodeDefinition::node_id),
                                        core::json::required("config", &NodeDefinition::config));
  }
  friend bool operator==(const NodeDefinition&, const NodeDefinition&) = default;
};

struct ConnectionDefinition {
  std::string source_node;
  std::string source_output;
  std::string target_node;
  std::string target_input;

  static constexpr auto json_record() {
    using C = ConnectionDefinition;
    return core::json::strict_record<C>("ConnectionDefinition", core::json::required("source_node", &C::source_node),
                           core::json::required("source_output", &C::source_output),
                           core::json::required("target_node", &C::target_node),
                           core::json::required("target_input", &C::target_input));
  }
  friend bool operator==(const ConnectionDefinition&, const ConnectionDefinition&) = default;
};

struct CycleGroupDefinition {
  std::optional<std::string> name;
  std::vector<std::string> node_ids;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::uint64_t> max_cycle_duration_nanos;
  std::optional<std::uint64_t> max_iteration_duration_nanos;
  std::optional<std::uint32_t> history_lookback;
  std::optional<TerminationCondition> termination;

  static constexpr auto json_record() {
    using G = CycleGroupDefinition;
    return core::json::strict_record<G>("CycleGroupDefinition", core::json::optional("name", &G::name),
                           core::json::required("node_ids", &G::node_ids),
                           core::json::optional("max_iterations", &G::max_iterations),
                           core::json::optional("max_cycle_duration_nanos", &G::max_cycle_duration_nanos),
                           core::json::optional("max_iteration_duration_nanos", &G::max_iteration_duration_nanos),
                           core::json::optional("history_lookback", &G::history_lookback),
                           core::json::optional("termination", &G::termination));
  }

  // The builder's declaration: nanoseconds become whole seconds plus the remainder.
  CycleDeclaration to_declaration() const;
  // Back again, durations as nanoseconds saturating at the largest 64-bit value.
  static CycleGroupDefinition from_declaration(const CycleDeclaration& declaration);

  friend bool operator==(const CycleGroupDefinition&, const CycleGroupDefinition&) = default;
};

struct WorkflowDefinition {
  std::string version;
  std::vector<NodeDefinition> nodes;
  std::vector<ConnectionDefinition> connections;
  bool enable_cycles = false;
  std::vector<CycleGroupDefinition> cycle_groups;

  static constexpr auto json_record() {
    using D = WorkflowDefinition;
    return core::json::strict_record<D>("WorkflowDefinition", core::json::required("version", &D::version),
                           core::json::required("nodes", &D::nodes), core::json::required("connections", &D::connections),
                           core::json::required("enable_cycles", &D::enable_cycles),
                           core::json::optional("cycle_groups", &D::cycle_groups));
  }

  // Reads the whole text: the object form (members in any order) or the array form; errors
  // name the member and end with " at line L column C". A member no record knows (a
  // misspelt "enable_cycle", a node's "confg") is refused with the known names listed:
  // skipped, it would build a workflow other than the one written.
  static Result<WorkflowDefinition, core::json::Error> from_json(std::string_view text);
  // The compact JSON text. Cannot fail: every field has a JSON form.
  std::string to_json() const;
  void write_json(std::string& out) const;

  friend bool operator==(const WorkflowDefinition&, const WorkflowDefinition&) = default;
};

// The definition's fingerprint: 64-bit FNV-1a over its JSON text, as 16 lower-case hex digits.
std::string workflow_definition_hash(const WorkflowDefinition& definition);

}  // namespace verided::workflow

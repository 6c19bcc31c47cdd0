// Condensation: the execution plan of a workflow with cycles. Every strongly connected
// component of the graph is one unit (a single node, or a cycle group with its entry nodes,
// inner levels, back edges and iteration policy); the units are arranged in levels by longest
// path. `condense` computes it and checks the builder's cycle declarations against the graph.
//
// A Condensation is immutable once built and read concurrently by every run of its workflow;
// `condense` and the termination measures are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "workflow/build_error.hpp"
#include "workflow/cycle_declaration.hpp"
#include "workflow/graph.hpp"
#include "core/result.hpp"

namespace verided::workflow {

inline constexpr std::uint32_t kCycleIterationCap = 10000;
inline constexpr std::uint32_t kMinHistoryWindow = 2;
inline constexpr std::uint32_t kHistoryWindowCap = 64;

enum class IterationLimitSource { Declared, Undeclared, HardCap };

struct CycleGroup {
  std::uint32_t index = 0;
  std::vector<NodeIndex> members;  // ascending
  std::vector<std::string> member_ids;
  std::vector<NodeIndex> entry_nodes;  // ascending
  std::vector<std::vector<NodeIndex>> inner_levels;
  std::vector<EdgeIndex> back_edges;
  std::uint32_t max_iterations = 1;
  IterationLimitSource limit_source = IterationLimitSource::Undeclared;
  std::optional<TimeSpan> max_cycle_duration;
  std::optional<TimeSpan> max_iteration_duration;
  std::uint32_t history_window = kMinHistoryWindow;
  std::optional<TerminationCondition> termination;
  std::optional<core::SharedText> name;
};

// A unit: a node on no cycle (Single) or a cycle group (Cycle).
struct CondensedUnit {
  enum class Kind { Single, Cycle };
  Kind kind;
  std::uint32_t index;  // the node index of a Single, the cycle group index of a Cycle
};

struct Condensation {
  std::vector<std::uint32_t> unit_of_node;
  std::vector<CondensedUnit> units;
  std::vector<std::vector<std::uint32_t>> levels;
  std::vector<CycleGroup> cycle_groups;
  std::vector<std::optional<std::uint32_t>> cycle_of_node;
};

// The plan of the graph against the declarations, nothing when the graph has no cycle and no
// declaration was given, or the first declaration error. `node_ids[i]` is node i's id.
Result<std::optional<Condensation>, BuildError> condense(const Digraph& graph,
                                                         std::span<const core::SharedText> node_ids,
                                                         const std::vector<CycleDeclaration>& declarations);

// Iterations of history the condition needs: a converged condition its window, all/any the
// greatest need of their parts, not that of its part. Descends at most `budget` levels.
std::uint32_t termination_lookback(const TerminationCondition& condition, std::uint32_t budget);

// The first node id named by a field_compare or converged condition (depth first, in order)
// that is not among `node_ids`.
std::optional<std::string> first_unknown_termination_node(const TerminationCondition& condition,
                                                          std::span<const core::SharedText> node_ids);

}  // namespace verided::workflow

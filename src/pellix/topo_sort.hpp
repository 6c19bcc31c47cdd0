// Topological levels of a dependency graph (Kahn's algorithm), and the two checks built on
// it: the structural validation of a plan and the execution levels of a multi-agent run.
//
// Pure functions over borrowed data; any thread. The order of names inside a level is not
// defined (hash-map order); only the order of the levels is.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "pellix/l3/plan.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::pellix {

// Node name -> the names it depends on; prerequisites that are not keys are ignored.
using DependencyGraph = std::unordered_map<std::string, std::vector<std::string>>;
using Levels = std::vector<std::vector<std::string>>;

inline constexpr std::string_view kCircularDependency = "circular dependency detected in dependency graph";

// Every key in exactly one level, each after the level of its last prerequisite; a cycle
// (a self-listing node included) is the configuration error kCircularDependency.
Result<Levels, llm::AgentError> topological_levels(const DependencyGraph& graph);

// Every structural problem of the plan, in the order found: no node (alone), self-edges,
// dangling edges, input mappings without a node or a dependency edge, a cycle, no root, no
// leaf. Empty when the plan is sound.
std::vector<l3::ValidationError> validate_plan(const l3::Plan& plan);

// The levels of the selected agents, each keeping only its declared dependencies that were
// selected too (a name selected twice keeps its last entry).
Result<Levels, llm::AgentError> execution_levels(const DependencyGraph& dependencies,
                                                 const std::vector<std::string>& selected);

}  // namespace verided::pellix

// How the planning layer reaches agents it did not build itself: the run entries behind
// the run operation of agents made by the plan runtime's agent factory, and the exact
// capability match the agent designer tries before it designs a new agent.
//
// The run entries await the agent's own run; the matcher is pure. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/agent_engine/agent.hpp"

namespace verided::pellix::agents {

// The agent's run for the input, on a frame of its own; its answer unchanged.
// REQUIRES: `agent` outlives the task.
async::Task<Result<AgentResult, AgentError>> run_factory_agent(const BaseAgent& agent, std::string input);
// The same, holding the agent for as long as the run lasts.
async::Task<Result<AgentResult, AgentError>> run_shared_factory_agent(std::shared_ptr<const BaseAgent> agent,
                                                                      std::string input);

// One known agent with the capabilities it offers, in the order given. `details` travels
// with the entry; matching neither reads nor returns it.
struct CapabilityEntry {
  std::string agent_name;
  std::string details;
  std::vector<std::string> capabilities;
};
using CapabilityRegistry = std::vector<CapabilityEntry>;

struct CapabilityMatch {
  struct Exact {
    std::string agent_name;
    std::vector<std::string> capabilities;
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  // Produced by matching by meaning, which this layer does not do.
  struct Semantic {
    std::string agent_name;
    std::vector<std::string> capabilities;
    double confidence = 0;
    friend bool operator==(const Semantic&, const Semantic&) = default;
  };
  struct NoMatch {
    friend bool operator==(const NoMatch&, const NoMatch&) = default;
  };
  std::variant<NoMatch, Exact, Semantic> kind;

  // "exact", "semantic"; empty for no match.
  std::string_view match_type() const;
  friend bool operator==(const CapabilityMatch&, const CapabilityMatch&) = default;
};

struct CapabilityMatcher {
  // The first entry, in registry order, listing `capability` byte for byte (no case folding,
  // no trimming): its name and its whole capability list. No match otherwise.
  static CapabilityMatch find_exact_match(const CapabilityRegistry& registry, std::string_view capability);
};

}  // namespace verided::pellix::agents

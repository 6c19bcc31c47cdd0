/*
 * Holds the shared pieces of the orchestration contract: the default for running with a context,
 * the insertion-ordered result map and the default way to join answers. The map keeps its entries
 * in a vector and finds them through an index of positions.
 */
#include "pellix/agents/orchestration/orchestration_agent.hpp"

namespace verided::pellix::agents::orchestration {

async::Task<Result<AgentResult, AgentError>> OrchestrationAgent::run_with_context(std::string input,
                                                                                  SharedContext /*context*/) const {
  co_return co_await run(std::move(input));
}

void ResultsMap::insert(std::string name, AgentResult result) {
  if (const auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].second = std::move(result);
    return;
  }
  // The size before the append is the new entry's position, so the index is filled first, while
  // name is still intact.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(result));
}

const AgentResult* ResultsMap::find(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  // The pointer goes into the vector, so a later insert may invalidate it.
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::string join_agent_outputs(const ResultsMap& results) {
  if (results.size() == 1) return results.entries().front().second.response;
  std::string out;
  bool first = true;
  for (const auto& [name, result] : results) {
    if (!first) out.append("\n\n");
    first = false;
    out.append("--- ").append(name).append(" ---\n").append(result.response);
  }
  return out;
}

}  // namespace verided::pellix::agents::orchestration

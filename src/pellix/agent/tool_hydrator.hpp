// ToolHydrator: decides which tool definitions an agent offers its model. It keeps an
// active set, which a query can fill with the tools most relevant to it.
//
// Thread safety: a hydrator is shared by the runs of every runner holding it and is called
// from any thread at once; implementations lock for themselves. Neither operation fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::agent {

class ToolHydrator {
 public:
  virtual ~ToolHydrator() = default;
  // The definitions currently active; an empty list offers no tools.
  virtual std::vector<llm::ToolDef> active_tool_definitions() const = 0;
  // Brings up to `top_k` tools relevant to the query into the active set; the names of
  // the tools it hydrated.
  virtual std::vector<std::string> hydrate_for_query(std::string_view query, std::size_t top_k) = 0;
};

// One hit of a tool search: the tool, its description and its relevance (higher is more
// relevant).
struct ToolSearchHit {
  std::string name;
  std::string description;
  double relevance = 0;
};

// Progressive tool disclosure: a hydrator whose active set is also steered by hand. The
// always-active tools stay; hydrated ones are added by name and dropped together.
class ToolHydrationService : public ToolHydrator {
 public:
  // At most `limit` hits over every registered tool, ranked by relevance.
  virtual std::vector<ToolSearchHit> search(std::string_view query, std::uint64_t limit) const = 0;
  // Adds the named tools to the active set; unknown names are ignored.
  virtual void hydrate(std::span<const std::string_view> names) const = 0;
  // Drops every hydrated tool, leaving the always-active ones.
  virtual void dehydrate() const = 0;
  virtual std::uint64_t total_tool_count() const = 0;
  virtual std::uint64_t active_tool_count() const = 0;
};

}  // namespace verided::pellix::agent

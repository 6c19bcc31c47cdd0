// ToolHydrator: decides which tool definitions an agent offers its model. It keeps an
// active set, which a query can fill with the tools most relevant to it.
//
// Thread safety: a hydrator is shared by the runs of every runner holding it and is called
// from any thread at once; implementations lock for themselves. Neither operation fails.
#pragma once

#include <cstddef>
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

}  // namespace verided::pellix::agent

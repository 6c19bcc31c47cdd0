/*
 * Copies the input per map agent, or fits the splitter's answer to their number.
 */
#include "pellix/agents/dx/map_input_split.hpp"

namespace verided::pellix::agents::dx {

std::vector<std::string> split_map_input(const std::shared_ptr<const MapSplitter>& splitter,
                                         std::size_t map_agent_count, std::string_view input) {
  // Covers a null pointer and an empty function, whose call would throw.
  if (!splitter || !*splitter) return std::vector<std::string>(map_agent_count, std::string(input));
  std::vector<std::string> chunks = (*splitter)(input);
  chunks.resize(map_agent_count);
  return chunks;
}

}  // namespace verided::pellix::agents::dx

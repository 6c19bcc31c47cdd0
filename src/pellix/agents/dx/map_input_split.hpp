// How a map-reduce run turns its input into exactly one chunk per map agent: by the
// pipeline's splitter when it has one, padded with empty texts or cut to the number of map
// agents (chunk i goes to map agent i), otherwise by giving every map agent the whole input.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace verided::pellix::agents::dx {

// From the input to its chunks. A failing splitter is its own matter: whatever it answers
// is used.
using MapSplitter = std::function<std::vector<std::string>(std::string_view input)>;

// Exactly map_agent_count chunks. The splitter, when set, is called once, even for no map
// agents.
std::vector<std::string> split_map_input(const std::shared_ptr<const MapSplitter>& splitter,
                                         std::size_t map_agent_count, std::string_view input);

}  // namespace verided::pellix::agents::dx

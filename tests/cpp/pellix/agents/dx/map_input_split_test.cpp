/*
 * Checks that splitting a map input yields as many chunks as there are map agents, whether or not
 * a splitter is given.
 */
#include "pellix/agents/dx/map_input_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::pellix::agents::dx {
namespace {

using Chunks = std::vector<std::string>;

// The counter is held by pointer, so it must outlive the splitter. The chunks are copied out on
// each call.
std::shared_ptr<const MapSplitter> splitter_giving(Chunks chunks, int* calls) {
  return std::make_shared<const MapSplitter>([chunks = std::move(chunks), calls](std::string_view) {
    ++*calls;
    return chunks;
  });
}

TEST(MapInputSplit, GivesExactlyOneChunkPerMapAgent) {
  struct Case {
    std::optional<Chunks> splitter_answer;  // nullopt: no splitter
    std::size_t agents;
    Chunks chunks;
  };
  // Five chunks for three agents lose the last two, one chunk for three is padded with empty
  // strings, and without a splitter each agent gets the whole input.
  const Case cases[] = {
      {Chunks{"1", "2", "3", "4", "5"}, 3, {"1", "2", "3"}},
      {Chunks{"only"}, 3, {"only", "", ""}},
      {Chunks{"a", "b"}, 2, {"a", "b"}},
      {Chunks{}, 2, {"", ""}},
      {Chunks{"a"}, 0, {}},
      {std::nullopt, 2, {"whole input", "whole input"}},
      {std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const auto splitter = c.splitter_answer ? splitter_giving(*c.splitter_answer, &calls) : nullptr;
    EXPECT_EQ(split_map_input(splitter, c.agents, "whole input"), c.chunks);
    // A given splitter is called once even for zero agents.
    EXPECT_EQ(calls, c.splitter_answer ? 1 : 0);
  }
}

TEST(MapInputSplit, HandsTheSplitterTheInput) {
  std::string seen;
  const auto splitter = std::make_shared<const MapSplitter>([&](std::string_view input) {
    seen = input;
    return Chunks{std::string(input.substr(0, 2)), std::string(input.substr(2))};
  });
  EXPECT_EQ(split_map_input(splitter, 2, "abcd"), (Chunks{"ab", "cd"}));
  EXPECT_EQ(seen, "abcd");
}

}  // namespace
}  // namespace verided::pellix::agents::dx

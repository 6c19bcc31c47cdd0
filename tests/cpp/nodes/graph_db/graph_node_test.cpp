/*
 * Checks two small conversions: a graph node rendered as an Object value, and the agent id picked
 * out of a caller's JSON params. Neither test needs a store or a running node.
 */
#include "nodes/graph_db/graph_node.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "velder/channels/caller_agent_id.hpp"

using namespace verided;
using namespace verided::core;

TEST(GraphNode, RendersIdLabelsAndPropertiesAsAnObject) {
  nodes::GraphNode bare{"node-a", {}, {}};
  // Empty labels and properties are still written, as an empty array and an empty object, so
  // readers can rely on all three keys.
  EXPECT_EQ(bare.to_value(), Value(ValueMap{{"id", "node-a"}, {"labels", Array{}}, {"properties", ValueMap{}}}));

  nodes::GraphNode full{"p1", {"Person", "Admin"}, {{"age", 41}, {"tags", Array{"x"}}}};
  const Value v = full.to_value();
  EXPECT_EQ(v, Value(ValueMap{{"id", "p1"},
                              {"labels", Array{"Person", "Admin"}},
                              {"properties", ValueMap{{"age", 41}, {"tags", Array{"x"}}}}}));
  EXPECT_EQ(full.properties.size(), 2u);  // the record is left as it was
}

TEST(CallerAgentId, PrefersTheTopLevelTextThenMetadata) {
  struct Case {
    const char* params;
    std::optional<std::string> id;
  };
  // Only a text counts as an id: the Integer 7 is passed over for the one in metadata, while an
  // empty text is accepted as found. Keys match by exact case.
  const Case cases[] = {
      {R"({"agent_id": 7, "metadata": {"agent_id": "a-2"}})", "a-2"},
      {R"({"agent_id": "a-1", "metadata": {"agent_id": "a-2"}})", "a-1"},
      {R"({"metadata": "a-3"})", std::nullopt},
      {R"(["agent_id", "a-4"])", std::nullopt},
      {R"({"agent_id": null, "metadata": {"agent_id": ["a-5"]}})", std::nullopt},
      {R"({"Agent_Id": "a-6"})", std::nullopt},
      {R"({"agent_id": ""})", ""},
      {R"("a-7")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.params);
    ASSERT_TRUE(doc) << c.params;
    EXPECT_EQ(velder::caller_agent_id_from_params(*doc), c.id) << c.params;
  }
}

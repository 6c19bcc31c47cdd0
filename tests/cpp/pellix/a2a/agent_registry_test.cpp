/*
 * Covers the in-memory agent registry, the conversion of a manifest into an agent card, and
 * manifest validation. A manifest becomes a card with a fresh id, and the registry then files that
 * card under its id and finds it by capability.
 */
#include "pellix/a2a/agent_registry.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "pellix/agent/manifest.hpp"

namespace verided::pellix::a2a {
namespace {

// Replaces the id that create supplied, so tests can register under known keys.
AgentCard card(std::string id, std::vector<std::string> capabilities) {
  AgentCard c = AgentCard::create("n", "d");
  c.agent_id = std::move(id);
  c.capabilities = std::move(capabilities);
  return c;
}

TEST(AgentRegistry, RegisterFindAndRemove) {
  AgentRegistry registry;
  EXPECT_TRUE(registry.discover("code").empty());
  registry.register_agent(card("x", {"old"}));
  // Registering an id again replaces the card, capabilities included, so "old" finds nothing
  // afterwards. The repeated "code" must still yield one search result.
  EXPECT_EQ(registry.register_agent(card("x", {"code", "code"})), "x");
  EXPECT_EQ(registry.len(), 1u);
  // Neither capability equals "code": matching is exact and case-sensitive, with no prefix search.
  registry.register_agent(card("y", {"code-gen", "Code"}));
  const auto found = registry.discover("code");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].agent_id, "x");
  EXPECT_TRUE(registry.discover("old").empty());
  EXPECT_EQ(registry.list_all().size(), 2u);

  auto copy = registry.get("x");
  ASSERT_TRUE(copy);
  // The registry hands out copies. The stored card keeps its two capabilities although this one
  // now has three.
  copy->capabilities.push_back("changed");
  EXPECT_EQ(registry.get("x")->capabilities.size(), 2u);
  EXPECT_FALSE(registry.get("nobody"));

  EXPECT_FALSE(registry.deregister("nobody"));
  EXPECT_TRUE(registry.deregister("x"));
  EXPECT_FALSE(registry.deregister("x"));
  EXPECT_EQ(registry.len(), 1u);
}

TEST(AgentCard, FromManifest) {
  agent::AgentManifest m{"coder", "1.0", "agents.code", "Coder", std::nullopt, {"code", "review"}, {}, {}, {}};
  const AgentCard a = agent::to_agent_card(m);
  const AgentCard b = agent::to_agent_card(m);
  // Each conversion draws a new version 4 UUID, so registering the same manifest twice creates two
  // agents.
  EXPECT_NE(a.agent_id, b.agent_id);
  EXPECT_EQ(core::Uuid::parse(a.agent_id)->version(), 4);
  EXPECT_EQ(a.name, "coder");
  EXPECT_EQ(a.description, "");
  EXPECT_EQ(a.capabilities, m.capabilities);
  // Absent governance and tools leave no key at all, while a missing description becomes an empty
  // string. Keys are dumped in alphabetical order.
  EXPECT_EQ(a.metadata.dump(), R"({"class_name":"Coder","module":"agents.code","version":"1.0"})");
  EXPECT_EQ(a.input_schema, core::json::Json(core::json::Json::Object{}));

  m.description = "writes code";
  m.tools = {"shell"};
  m.governance = agent::GovernanceSection{"Supervised", std::nullopt, 500};
  const AgentCard full = agent::to_agent_card(m);
  EXPECT_EQ(full.description, "writes code");
  EXPECT_EQ(full.metadata.dump(),
            R"({"class_name":"Coder","governance":{"max_budget_microdollars":500,"posture":"Supervised"},)"
            R"("module":"agents.code","tools":["shell"],"version":"1.0"})");
  // A governance section that is present but empty is kept as an empty object, which differs from
  // having none.
  m.governance = agent::GovernanceSection{};
  EXPECT_EQ(agent::to_agent_card(m).metadata.find("governance")->dump(), "{}");

  AgentRegistry registry;
  registry.register_agent(full);
  EXPECT_EQ(registry.discover("review").front().metadata, full.metadata);
}

TEST(ManifestValidation, FirstBlankRequiredField) {
  // Whitespace alone counts as blank. Both fields are blank here, yet only the name is reported;
  // the version error appears once the name is filled.
  agent::AgentManifest m{"   ", "\t", "m", "C", {}, {}, {}, {}, {}};
  EXPECT_EQ(agent::validate(m).error().to_string(), "validation failed: 'name' must not be empty");
  m.name = "n";
  EXPECT_EQ(agent::validate(m).error().to_string(), "validation failed: 'version' must not be empty");
  m.version = "1";
  EXPECT_TRUE(agent::validate(m));
  agent::AppManifest app{"a", " ", {}, {}};
  EXPECT_EQ(agent::validate(app).error().to_string(), "validation failed: 'version' must not be empty");
}

}  // namespace
}  // namespace verided::pellix::a2a

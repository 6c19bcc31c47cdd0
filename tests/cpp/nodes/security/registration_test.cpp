// The security family's registration: all twelve types from the family alone (its own
// TokenGenerationNode included), records without descriptions or defaults, and the name
// kept by whichever family files TokenGenerationNode first.
#include <gtest/gtest.h>

#include "nodes/catalogue.hpp"
#include "security_test_support.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::security {
namespace {

TEST(SecurityRegistration, TheFamilyAloneFilesItsTwelveTypesInCatalogueOrder) {
  workflow::NodeRegistry registry;
  register_security_nodes(registry);
  ASSERT_EQ(registry.size(), 12u);
  for (const catalogue::Row& row : catalogue::rows()) {
    if (row.category != "security") continue;
    const workflow::NodeMetadata* m = registry.has_type(row.type_name);
    ASSERT_NE(m, nullptr) << row.type_name;
    EXPECT_EQ(m->category, "security");
    EXPECT_EQ(m->description, row.description);
    EXPECT_EQ(m->tags, catalogue::tags(row));
    for (const auto* list : {&m->inputs, &m->outputs})
      for (const workflow::ParamDef& p : *list) {
        EXPECT_FALSE(p.description) << row.type_name << "." << p.name.view();
        EXPECT_FALSE(p.default_value) << row.type_name << "." << p.name.view();
      }
    auto node = registry.create(row.type_name, core::ValueMap{{"anything", 1}});
    ASSERT_TRUE(node) << row.type_name;
    EXPECT_EQ((*node)->type_name(), row.type_name);
  }
  // The family's own token node: entropy instead of a hash.
  auto token = registry.create("TokenGenerationNode", {});
  ASSERT_TRUE(token);
  EXPECT_EQ((*token)->output_params()[1].name.view(), "entropy_bits");
  EXPECT_EQ((*token)->input_params()[0].default_value, core::Value(32));
}

TEST(SecurityRegistration, AnEarlierTokenGenerationNodeKeepsTheName) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(std::make_unique<catalogue::Factory>(
      workflow::NodeMetadata{"TokenGenerationNode", "first", "auth", {}, {}, "0.1.0", "Verided Authors", {}},
      [](core::ValueMap) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        return std::unexpected(workflow::NodeError::internal("unused"));
      })));
  register_security_nodes(registry);
  EXPECT_EQ(registry.size(), 12u);
  EXPECT_EQ(registry.has_type("TokenGenerationNode")->category, "auth");
  register_security_nodes(registry);  // a second run refuses everything, silently
  EXPECT_EQ(registry.size(), 12u);
}

}  // namespace
}  // namespace verided::nodes::security

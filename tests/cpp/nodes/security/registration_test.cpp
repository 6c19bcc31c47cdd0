// The security family's registration: all twelve types from the family alone (its own
// TokenGenerationNode included), records without descriptions (defaults only where declared), and the name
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
        // A declared port lists its declared default; no other port has one.
        const workflow::SettingDef* declared = m->settings ? m->settings->find(p.name.view()) : nullptr;
        if (declared != nullptr && !declared->default_value.is_null()) {
          EXPECT_EQ(p.default_value, declared->default_value) << row.type_name << "." << p.name.view();
        } else {
          EXPECT_FALSE(p.default_value) << row.type_name << "." << p.name.view();
        }
      }
    auto node = registry.create(row.type_name, {});
    ASSERT_TRUE(node) << row.type_name;
    EXPECT_EQ((*node)->type_name(), row.type_name);
    // A declared type refuses a key it does not declare; the one type that does not declare
    // its settings drops its configuration unread.
    auto unknown = registry.create(row.type_name, core::ValueMap{{"anything", 1}});
    EXPECT_EQ(unknown.has_value(), !m->settings.has_value()) << row.type_name;
    if (!unknown) {
      EXPECT_NE(unknown.error().message().find("\"anything\""), std::string::npos) << unknown.error().message();
    }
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

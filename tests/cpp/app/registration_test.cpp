// The node library's catalogue and registration: which names a registry holds after
// `register_all_nodes`, with which metadata, and how refusals and repeats behave.
#include <gtest/gtest.h>

#include <set>

#include "app/register_all_nodes.hpp"
#include "nodes/catalogue.hpp"
#include "support/node_driver.hpp"

namespace verided::app {

using namespace nodes;
namespace {

using catalogue::Row;

bool landed(const Row& row) {
  for (const RegistrationStep& step : registration_steps())
    if (step.number == row.step) return step.run != nullptr;
  return false;
}

// The rows a registry filled by the library offers, in catalogue order: the landed
// families' rows, the later of two rows sharing a name dropped.
std::vector<const Row*> expected_rows() {
  std::vector<const Row*> rows;
  std::set<std::string_view> names;
  for (const Row& row : catalogue::rows())
    if (landed(row) && names.insert(row.type_name).second) rows.push_back(&row);
  return rows;
}

TEST(Catalogue, HoldsTheWholeLibraryInContiguousCategories) {
  const auto rows = catalogue::rows();
  ASSERT_EQ(rows.size(), 121u);
  std::vector<std::pair<std::string_view, int>> groups;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].number, static_cast<int>(i) + 1);
    if (groups.empty() || groups.back().first != rows[i].category)
      groups.emplace_back(rows[i].category, 0);
    ++groups.back().second;
    names.insert(rows[i].type_name);
  }
  const std::vector<std::pair<std::string_view, int>> expected{
      {"http", 7},        {"kafka", 3},         {"file", 7},      {"ai", 9},
      {"sql", 3},         {"admin", 2},         {"alerts", 5},    {"auth", 10},
      {"monitoring", 10}, {"transaction", 5},   {"security", 12}, {"edge", 13},
      {"enterprise", 8},  {"code", 4},          {"cache", 3},     {"rag", 7},
      {"redis", 3},       {"streaming", 3},     {"transform", 1}, {"vector", 3},
      {"graph_db", 1},    {"document_store", 1}, {"admin", 1}};
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(names.size(), 120u);  // TokenGenerationNode appears twice
  ASSERT_EQ(registration_steps().size(), 54u);
  for (std::size_t i = 0; i < registration_steps().size(); ++i)
    EXPECT_EQ(registration_steps()[i].number, static_cast<int>(i) + 1);
}

TEST(Registration, FilesExactlyTheLandedFamiliesWithTheirCatalogueMetadata) {
  workflow::NodeRegistry registry;
  register_all_nodes(registry);
  const auto rows = expected_rows();
  ASSERT_EQ(registry.size(), rows.size());
  for (const Row* row : rows) {
    const workflow::NodeMetadata* m = registry.has_type(row->type_name);
    ASSERT_NE(m, nullptr) << row->type_name;
    EXPECT_EQ(m->category, row->category);
    EXPECT_EQ(m->description, row->description);
    EXPECT_EQ(m->tags, catalogue::tags(*row));
    EXPECT_EQ(m->version, "0.1.0");
    EXPECT_EQ(m->author, "Verided Authors");
  }
}

TEST(Registration, EveryStepOfTheLibraryHasLandedAndFilesTheWholeCatalogue) {
  for (const RegistrationStep& step : registration_steps())
    EXPECT_NE(step.run, nullptr) << step.name;
  // Every catalogue row but the security variant of TokenGenerationNode, which the
  // authentication family's entry of the same name keeps out.
  EXPECT_EQ(expected_rows().size(), catalogue::rows().size() - 1);
  workflow::NodeRegistry registry;
  register_all_nodes(registry);
  EXPECT_EQ(registry.size(), 120u);
  EXPECT_EQ(registry.has_type("TokenGenerationNode")->category, "auth");
}

TEST(Registration, FactoriesOfEveryFormMakeNodesOfTheirType) {
  workflow::NodeRegistry registry;
  register_all_nodes(registry);
  for (const Row* row : expected_rows()) {
    // The smallest configuration each form accepts: forms that read the configuration
    // may need a required key; those that drop it accept anything.
    core::ValueMap config;
    if (row->type_name == "GraphQLNode") config.insert("endpoint", "https://example.com/graphql");
    if (row->type_name == "WebSocketNode") config.insert("url", "wss://example.com/ws");
    if (row->type_name == "EnterpriseAuditLoggerNode")
      config.insert("signing_key", "registration-test-key");
    const bool drops_config = row->form == catalogue::CreateForm::WithoutConfig ||
                              row->form == catalogue::CreateForm::BackendWithoutConfig;
    if (drops_config) config.insert("unknown_key", core::ValueMap{{"x", 1}});
    auto node = registry.create(row->type_name, std::move(config));
    ASSERT_TRUE(node) << row->type_name << ": " << node.error().message();
    EXPECT_EQ((*node)->type_name(), row->type_name);
  }
}

TEST(Registration, FirstEntryWinsAndASecondRunChangesNothing) {
  workflow::NodeRegistry registry;
  auto squatter = std::make_unique<catalogue::Factory>(
      workflow::NodeMetadata{"HTTPRequestNode", "mine", "custom", {}, {}, "9", "me", {}},
      [](core::ValueMap) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        return std::unexpected(workflow::NodeError::internal("never made"));
      });
  ASSERT_TRUE(registry.register_factory(std::move(squatter)));
  register_all_nodes(registry);
  EXPECT_EQ(registry.size(), expected_rows().size());
  EXPECT_EQ(registry.has_type("HTTPRequestNode")->category, "custom");
  register_all_nodes(registry);
  EXPECT_EQ(registry.size(), expected_rows().size());
}

TEST(Registration, DefaultRegistryIsTheCoreTypesThenTheLibrary) {
  auto registry = build_default_registry();
  EXPECT_EQ(registry->size(), 19u + expected_rows().size());
  for (const char* core_name : {"NoOpNode", "SwitchNode", "JSONTransformNode"})
    EXPECT_NE(registry->has_type(core_name), nullptr) << core_name;
  EXPECT_NE(registry->has_type("HTTPRequestNode"), nullptr);
}

}  // namespace
}  // namespace verided::app

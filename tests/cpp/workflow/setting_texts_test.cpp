/*
 * Checks the texts that settings are written as and read from, and how registration reacts to a
 * type name that is already taken. Parsing reports an unknown text as an empty optional, and
 * registration reports a taken name as an error value carrying that name. The registration tests
 * keep a pointer to the first metadata and compare it afterwards, which shows that a refused
 * attempt left the entry in place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workflow/connection_validation.hpp"
#include "observability/exporter_type.hpp"
#include "workflow/node_registry.hpp"
#include "nodes/system/noop_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace nodes = verided::nodes;
namespace workflow = verided::workflow;
namespace observability = verided::observability;
using workflow::ConnectionValidation;

TEST(SettingTexts, ExporterKindsDisplayTheirNames) {
  EXPECT_EQ(observability::exporter_type_text(observability::ExporterType::Otlp), "otlp");
  EXPECT_EQ(observability::exporter_type_text(observability::ExporterType::Jaeger), "jaeger");
  EXPECT_EQ(observability::exporter_type_text(observability::ExporterType::Stdout), "stdout");
}

// Each mode is accepted in lower case or with a capital first letter. Other casings, surrounding
// spaces and empty text give no mode, so a caller must trim its input beforehand.
TEST(SettingTexts, ConnectionValidationParsesOnlyTheTwoSpellings) {
  struct Case {
    const char* text;
    std::optional<ConnectionValidation> mode;
  } cases[] = {
      {"strict", ConnectionValidation::Strict}, {"Strict", ConnectionValidation::Strict},
      {"warn", ConnectionValidation::Warn},     {"Warn", ConnectionValidation::Warn},
      {"off", ConnectionValidation::Off},       {"Off", ConnectionValidation::Off},
      {"OFF", std::nullopt},                    {" off", std::nullopt},
      {"off ", std::nullopt},                   {"sTrict", std::nullopt},
      {"WARN", std::nullopt},                   {"", std::nullopt},
      {"none", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(workflow::parse_connection_validation(c.text), c.mode) << c.text;
  // Whatever text is written for a mode must parse back to that same mode.
  for (auto mode : {ConnectionValidation::Strict, ConnectionValidation::Warn, ConnectionValidation::Off})
    EXPECT_EQ(workflow::parse_connection_validation(workflow::connection_validation_text(mode)), mode);
}

TEST(SettingTexts, DuplicateNodeTypeKeepsTheFirstFactory) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(std::make_unique<nodes::NoOpNodeFactory>()).has_value());
  const workflow::NodeMetadata* first = registry.has_type("NoOpNode");
  verided::Result<void, workflow::DuplicateNodeType> again =
      registry.register_factory(std::make_unique<nodes::NoOpNodeFactory>());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().type_name(), "NoOpNode");
  EXPECT_EQ(again.error().message(), "node type 'NoOpNode' is already registered");
  // Compares addresses rather than contents, since both factories would describe themselves alike.
  EXPECT_EQ(registry.has_type("NoOpNode"), first);
  EXPECT_EQ(registry.size(), 1u);
}

// The transform family registers in a fixed order and stops at the first taken name.
TEST(TransformFamilyRegistration, StopsAtATakenNameInTableOrder) {
  // Taking one name in the middle of the family beforehand makes the registration stop partway.
  workflow::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(nodes::make_data_mapper_factory()).has_value());
  const workflow::NodeMetadata* existing = registry.has_type("DataMapperNode");

  auto refused = nodes::register_transform_nodes(registry);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().type_name(), "DataMapperNode");
  EXPECT_EQ(registry.has_type("DataMapperNode"), existing);
  std::vector<std::string> present;
  for (const char* name : {"JSONTransformNode", "TextTransformNode", "DataMapperNode",
                           "SchemaValidatorNode", "FormatConverterNode", "ArrayOperationsNode",
                           "StringOperationsNode", "MathOperationsNode"})
    if (registry.has_type(name)) present.emplace_back(name);
  // The two types ahead of the taken name stay registered, as nothing is rolled back, and the five
  // after it were not tried.
  EXPECT_EQ(present, (std::vector<std::string>{"JSONTransformNode", "TextTransformNode", "DataMapperNode"}));

  // A second call now fails at the very first name, which the earlier attempt registered, so
  // repeating the call does not fill in the rest.
  EXPECT_EQ(nodes::register_transform_nodes(registry).error().type_name(), "JSONTransformNode");
  EXPECT_EQ(registry.size(), 3u);
}

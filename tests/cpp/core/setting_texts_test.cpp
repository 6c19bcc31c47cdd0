/*
 * Pins down the texts that settings are shown as and read from, and what a node registry does when
 * a type name is already taken. The first two tests are plain tables of spellings. The last two
 * each fill a registry of their own, keep the metadata pointer of an entry, and use it afterwards
 * to show that a refused registration left that entry alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_validation.hpp"
#include "core/exporter_type.hpp"
#include "core/node_registry.hpp"
#include "core/nodes/system/noop_node.hpp"
#include "core/nodes/transform/transform_nodes.hpp"

namespace core = verided::core;
using core::ConnectionValidation;

TEST(SettingTexts, ExporterKindsDisplayTheirNames) {
  EXPECT_EQ(core::exporter_type_text(core::ExporterType::Otlp), "otlp");
  EXPECT_EQ(core::exporter_type_text(core::ExporterType::Jaeger), "jaeger");
  EXPECT_EQ(core::exporter_type_text(core::ExporterType::Stdout), "stdout");
}

TEST(SettingTexts, ConnectionValidationParsesOnlyTheTwoSpellings) {
  // An empty `mode` means the text must be refused. Only all lower case or a single leading
  // capital passes, and padding is not trimmed, so " off" and "OFF" both fail.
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
  for (const Case& c : cases) EXPECT_EQ(core::parse_connection_validation(c.text), c.mode) << c.text;
  // The text written for a mode must be one the parser accepts, and must give the same mode back.
  for (auto mode : {ConnectionValidation::Strict, ConnectionValidation::Warn, ConnectionValidation::Off})
    EXPECT_EQ(core::parse_connection_validation(core::connection_validation_text(mode)), mode);
}

TEST(SettingTexts, DuplicateNodeTypeKeepsTheFirstFactory) {
  core::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(std::make_unique<core::NoOpNodeFactory>()).has_value());
  const core::NodeMetadata* first = registry.has_type("NoOpNode");
  verided::Result<void, core::DuplicateNodeType> again =
      registry.register_factory(std::make_unique<core::NoOpNodeFactory>());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().type_name(), "NoOpNode");
  EXPECT_EQ(again.error().message(), "node type 'NoOpNode' is already registered");
  // The same address, not just an equal name, shows that the second factory did not replace the
  // first.
  EXPECT_EQ(registry.has_type("NoOpNode"), first);
  EXPECT_EQ(registry.size(), 1u);
}

// The transform family registers in a fixed order and stops at the first taken name.
TEST(TransformFamilyRegistration, StopsAtATakenNameInTableOrder) {
  core::NodeRegistry registry;
  // Takes the third name in the family's order beforehand, so that the run below fails midway.
  ASSERT_TRUE(registry.register_factory(core::make_data_mapper_factory()).has_value());
  const core::NodeMetadata* existing = registry.has_type("DataMapperNode");

  auto refused = core::register_transform_nodes(registry);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().type_name(), "DataMapperNode");
  EXPECT_EQ(registry.has_type("DataMapperNode"), existing);
  std::vector<std::string> present;
  for (const char* name : {"JSONTransformNode", "TextTransformNode", "DataMapperNode",
                           "SchemaValidatorNode", "FormatConverterNode", "ArrayOperationsNode",
                           "StringOperationsNode", "MathOperationsNode"})
    if (registry.has_type(name)) present.emplace_back(name);
  // The two names before the clash stay registered, as nothing is rolled back, and the five after
  // it are not tried.
  EXPECT_EQ(present, (std::vector<std::string>{"JSONTransformNode", "TextTransformNode", "DataMapperNode"}));

  // A second run now clashes on its very first name, so the size stays at three.
  EXPECT_EQ(core::register_transform_nodes(registry).error().type_name(), "JSONTransformNode");
  EXPECT_EQ(registry.size(), 3u);
}

/*
 * Checks that register_transform_nodes files the eight transform types in a registry, and what the
 * registry then tells about them. Metadata is read straight from the registry, while nodes are
 * created through it and compared with that metadata, so the two descriptions of the ports cannot
 * drift apart unnoticed. The last test occupies one name beforehand to see how registration
 * behaves when it is refused halfway. Each test builds its own registry, as registering the set
 * twice in one registry fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "workflow/node_registry.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace core = verided::core;
namespace nodes = verided::nodes;
namespace workflow = verided::workflow;

namespace {

// Looked up by name, so the order here need not match the order of registration.
const std::vector<std::string> kTransformTypes = {
    "JSONTransformNode",   "TextTransformNode",   "DataMapperNode",       "SchemaValidatorNode",
    "FormatConverterNode", "ArrayOperationsNode", "StringOperationsNode", "MathOperationsNode",
};

// A factory filed under a given name, to occupy it before the transform set registers.
class PlaceholderFactory final : public workflow::NodeFactory {
 public:
  // The text "placeholder" becomes the description, by which a later check recognises this entry.
  explicit PlaceholderFactory(std::string name)
      : NodeFactory(workflow::NodeMetadata{std::move(name), "placeholder", "system", {}, {}, "0.1.0", "x", {}}) {}
  // Fails on purpose, since the factory only has to hold its name and the test never asks it for a
  // node.
  verided::Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap) const override {
    return verided::unexpected(workflow::NodeError::internal("placeholder"));
  }
};

}  // namespace

// Together with the total of eight, finding each listed name shows that nothing is missing and
// nothing extra was filed.
TEST(RegisterTransformNodes, RegistersTheEightTypesWithTheirMetadata) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(nodes::register_transform_nodes(registry).has_value());
  EXPECT_EQ(registry.size(), 8u);
  for (const std::string& name : kTransformTypes) {
    const workflow::NodeMetadata* m = registry.has_type(name);
    // A name that is not registered gives a null pointer, so the test has to stop here before the
    // pointer is used.
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->type_name, name);
    EXPECT_EQ(m->category, "transform");
    EXPECT_EQ(m->version, "0.1.0");
    EXPECT_EQ(m->author, "Verided Authors");
    // Stops the test if the count is wrong, as the first tag is read next.
    ASSERT_EQ(m->tags.size(), 3u);
    EXPECT_EQ(m->tags[0], "transform");
    // Registered ports carry neither description nor default value; the descriptions appear only
    // on the ports of a created node, which are checked further down.
    for (const auto* params : {&m->inputs, &m->outputs}) {
      for (const workflow::ParamDef& p : *params) {
        EXPECT_FALSE(p.description.has_value()) << name << "." << p.name.view();
        EXPECT_FALSE(p.default_value.has_value()) << name << "." << p.name.view();
      }
    }

    // A created node reports the same ports, described. A type that declares its settings
    // refuses a key it does not declare; the others ignore their configuration.
    core::ValueMap config;
    // No type is expected to know this key, so it separates those that check their configuration
    // from those that ignore it.
    config.insert("anything", core::Value(1));
    if (m->settings) {
      // The map is passed without a move because it is used again after the refusal.
      auto refused = registry.create(name, config);
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_NE(refused.error().message().find("unknown parameter(s) for node"), std::string::npos) << name;
      // Without the unknown key the same type has to be created. Types without declared settings
      // skip this block and are created with the key still present.
      config.clear();
    }
    auto node = registry.create(name, std::move(config));
    ASSERT_TRUE(node.has_value()) << name;
    EXPECT_EQ((*node)->type_name(), name);
    // A failed ASSERT leaves only the function it stands in, here the lambda, which therefore
    // returns nothing. The size check keeps the loop from reading past the shorter list, and ports
    // are compared by position, so their order counts too.
    const auto same_ports = [&](const std::vector<workflow::ParamDef>& registered,
                                const std::vector<workflow::ParamDef>& instance) {
      ASSERT_EQ(registered.size(), instance.size()) << name;
      for (std::size_t i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(registered[i].name, instance[i].name);
        EXPECT_EQ(registered[i].type, instance[i].type);
        EXPECT_EQ(registered[i].required, instance[i].required);
        EXPECT_TRUE(instance[i].description.has_value()) << name << "." << instance[i].name.view();
      }
    };
    same_ports(m->inputs, (*node)->input_params());
    same_ports(m->outputs, (*node)->output_params());
  }
}

// The ports are picked by index in these checks, so reordering a node's parameters breaks them
// even if the names stay the same.
TEST(RegisterTransformNodes, CatalogueDetails) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(nodes::register_transform_nodes(registry).has_value());
  const workflow::NodeMetadata* fc = registry.has_type("FormatConverterNode");
  EXPECT_EQ(fc->description, "Convert Value to/from JSON string");
  EXPECT_EQ(fc->tags, (std::vector<std::string>{"transform", "format", "json"}));
  auto node = registry.create("FormatConverterNode", {});
  EXPECT_EQ((*node)->input_params()[1].description, "\"serialize\" or \"deserialize\"");

  const workflow::NodeMetadata* so = registry.has_type("StringOperationsNode");
  std::vector<std::string> names;
  // Collects the names in declared order, which fixes what the indices below refer to: 0 is text,
  // 1 is operation and 9 is array.
  for (const auto& p : so->inputs) names.push_back(p.name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"text", "operation", "delimiter", "pattern", "start", "end", "index",
                                              "width", "pad_char", "array"}));
  // Text is optional because join works on the array instead, whereas an operation is needed in
  // each call.
  EXPECT_FALSE(so->inputs[0].required);
  EXPECT_TRUE(so->inputs[1].required);
  EXPECT_EQ(so->inputs[9].type.debug(), "Array(Any)");

  const workflow::NodeMetadata* sv = registry.has_type("SchemaValidatorNode");
  EXPECT_EQ(sv->outputs[0].type.debug(), "Boolean");
  EXPECT_EQ(sv->outputs[1].type.debug(), "Array(String)");
  // The mapper reads a path out of any value (an empty path is the whole value), so it declares any.
  EXPECT_EQ(registry.has_type("DataMapperNode")->inputs[0].type.debug(), "Any");
  EXPECT_EQ(registry.has_type("DataMapperNode")->inputs[1].type.debug(), "Object");
  EXPECT_EQ(registry.has_type("JSONTransformNode")->inputs[1].type.debug(), "String");
}

// Registration is not undone on failure: types filed before the refused one stay, and those after
// it are never tried.
TEST(RegisterTransformNodes, StopsAtTheFirstRefusal) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(std::make_unique<PlaceholderFactory>("SchemaValidatorNode")).has_value());
  auto refused = nodes::register_transform_nodes(registry);
  ASSERT_FALSE(refused.has_value());
  // The error names the type that was refused, which is how a caller learns how far the
  // registration got.
  EXPECT_EQ(refused.error().type_name(), "SchemaValidatorNode");
  EXPECT_NE(registry.has_type("DataMapperNode"), nullptr);
  // The earlier entry keeps its place and is not overwritten by the refused one.
  EXPECT_EQ(registry.has_type("SchemaValidatorNode")->description, "placeholder");
  EXPECT_EQ(registry.has_type("FormatConverterNode"), nullptr);
  EXPECT_EQ(registry.has_type("MathOperationsNode"), nullptr);
  // The placeholder plus the three types filed before the refusal.
  EXPECT_EQ(registry.size(), 4u);

  // A second attempt fails at once on the first type, which is still there from the first attempt.
  // Retrying on the same registry therefore cannot finish the set.
  auto again = nodes::register_transform_nodes(registry);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().type_name(), "JSONTransformNode");
}

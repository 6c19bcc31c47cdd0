#include "support/transform_driver.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/json/reader.hpp"
#include "workflow/node_registry.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "support/node_driver.hpp"

namespace transform_test {

namespace core = verided::core;
namespace nodes = verided::nodes;
namespace workflow = verided::workflow;

namespace {

const workflow::NodeRegistry& registry() {
  static const auto* r = [] {
    auto* reg = new workflow::NodeRegistry();
    EXPECT_TRUE(nodes::register_transform_nodes(*reg).has_value());
    return reg;
  }();
  return *r;
}

}  // namespace

Value j(std::string_view json) {
  auto v = core::json::read_value(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v ? std::move(*v) : Value();
}

ValueMap inputs(std::string_view json_object) {
  Value v = j(json_object);
  EXPECT_TRUE(v.is_object()) << json_object;
  return v.is_object() ? std::move(v.as_object()) : ValueMap();
}

NodeResult run_node(std::string_view type_name, ValueMap in) {
  auto node = registry().create(type_name, ValueMap());
  if (!node) return verided::unexpected(node.error());
  return execute(**node, std::move(in));
}

std::unique_ptr<workflow::Node> create_node(std::string_view type_name) {
  auto node = registry().create(type_name, ValueMap());
  EXPECT_TRUE(node.has_value()) << type_name;
  return node ? std::move(*node) : nullptr;
}

NodeResult execute(const workflow::Node& node, ValueMap in) {
  return nodes::testing::run(node, std::move(in));
}

std::string result_of(std::string_view type_name, ValueMap in) {
  NodeResult r = run_node(type_name, std::move(in));
  if (!r) return "error: " + r.error().message();
  const Value* result = r->find("result");
  EXPECT_EQ(r->size(), 1u);
  return result == nullptr ? "no result" : result->debug();
}

std::string outputs_of(std::string_view type_name, ValueMap in) {
  NodeResult r = run_node(type_name, std::move(in));
  if (!r) return "error: " + r.error().message();
  return r->debug();
}

void run_cases(std::string_view type_name, std::initializer_list<NodeCase> cases) {
  for (const NodeCase& c : cases) EXPECT_EQ(result_of(type_name, inputs(c.in)), c.expected) << c.in;
}

}  // namespace transform_test

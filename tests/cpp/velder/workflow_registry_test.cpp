// The server's workflow registry: duplicate and absent names, the registry left unchanged
// by a refusal, and an iteration order that is not the registration order everywhere.
#include "velder/workflow_registry.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace verided::velder {
namespace {

TEST(VelderWorkflowRegistry, DuplicateAndAbsentNamesAreRefused) {
  WorkflowRegistry reg;
  ASSERT_TRUE(reg.register_workflow("flow", nullptr, "d").has_value());
  auto dup = reg.register_workflow("flow", nullptr, std::nullopt);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "duplicate handler name: workflow 'flow' is already registered");
  EXPECT_EQ(reg.count(), 1u);
  EXPECT_EQ(reg.get("flow")->description, "d");
  EXPECT_EQ(reg.get("Flow"), nullptr);
  auto missing = reg.remove("Flow");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "handler not found: Workflow 'Flow' not found in registry");
  EXPECT_FALSE(reg.find("Flow").has_value());
  auto removed = reg.remove("flow");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name, "flow");
  EXPECT_EQ(reg.count(), 0u);
}

TEST(VelderWorkflowRegistry, ListsEveryNameOnce) {
  WorkflowRegistry reg;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("w" + std::to_string(i));
    ASSERT_TRUE(reg.register_workflow(names.back(), nullptr, std::nullopt).has_value());
  }
  auto listed = reg.list();
  std::ranges::sort(listed);
  std::ranges::sort(names);
  EXPECT_EQ(listed, names);
}

}  // namespace
}  // namespace verided::velder

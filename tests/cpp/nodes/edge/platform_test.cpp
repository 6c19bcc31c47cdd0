// PlatformNode: the facts of the running machine, one environment variable read afresh
// at each execution, and the input checks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace platform_test {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

TEST(PlatformNode, InfoAndSingleFacts) {
  auto node = make_node(*platform_factory());
  auto info = run(*node, {{"operation", "info"}});
  ASSERT_TRUE(info) << error_of(info);
  // The six are os, family, arch, cpus and the two suffixes.
  EXPECT_EQ(info->size(), 6u);
  // The fixed values from here to the library suffix tie this test to Linux. The architecture and
  // processor count depend on the machine, so they are checked loosely.
  EXPECT_EQ(*info->find("os"), Value("linux"));
  EXPECT_EQ(*info->find("family"), Value("unix"));
  EXPECT_EQ(*info->find("exe_suffix"), Value(""));
  EXPECT_EQ(*info->find("dll_suffix"), Value(".so"));
  EXPECT_GE(info->find("cpus")->as_integer(), 1);
  // A single-fact operation returns one output named after the operation, which is why the same
  // string serves as input and as key.
  for (const char* op : {"os", "arch", "cpus"}) {
    auto out = run(*node, {{"operation", op}});
    ASSERT_TRUE(out) << error_of(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_NE(out->find(op), nullptr);
  }
  // The result of run is a temporary that lives until the end of the statement, so the pointer
  // from find must be used within it.
  EXPECT_EQ(*run(*node, {{"operation", "arch"}})->find("arch"), *info->find("arch"));
  EXPECT_GE(run(*node, {{"operation", "cpus"}})->find("cpus")->as_integer(), 1);
}

// One node does the three reads, so a value cached at creation or at the first run would fail. The
// variable belongs to the whole process and is removed again at the end.
TEST(PlatformNode, EnvReadsTheVariableAtEachExecution) {
  auto node = make_node(*platform_factory());
  ::unsetenv("VERIDED_PLATFORM_TEST_VAR");
  // An unset variable gives an empty string, not an error.
  EXPECT_EQ(*run(*node, {{"operation", "env"}, {"env_var", "VERIDED_PLATFORM_TEST_VAR"}})->find("value"), Value(""));
  ::setenv("VERIDED_PLATFORM_TEST_VAR", "caf\xC3\xA9", 1);
  EXPECT_EQ(*run(*node, {{"operation", "env"}, {"env_var", "VERIDED_PLATFORM_TEST_VAR"}})->find("value"),
            Value("caf\xC3\xA9"));
  ::setenv("VERIDED_PLATFORM_TEST_VAR", "bad \xFF", 1);
  // A value that isn't valid UTF-8 is dropped whole and also reads as empty; the good part before
  // the bad byte is not kept.
  EXPECT_EQ(*run(*node, {{"operation", "env"}, {"env_var", "VERIDED_PLATFORM_TEST_VAR"}})->find("value"), Value(""));
  ::unsetenv("VERIDED_PLATFORM_TEST_VAR");
}

TEST(PlatformNode, BadInputs) {
  auto node = make_node(*platform_factory());
  // Env with a capital gets as far as the env_var check, which shows that the operation was
  // recognised regardless of case.
  const std::vector<std::pair<ValueMap, std::string>> cases = {
      {{}, "missing required input: operation"},
      {{{"operation", "env"}}, "missing required input: env_var"},
      {{{"operation", "env"}, {"env_var", 5}}, "invalid input 'env_var': expected a string, got an integer (value not shown)"},
      {{{"operation", "Env"}}, "missing required input: env_var"},
      {{{"operation", "inf"}}, "invalid input 'operation': expected one of \"info\", \"os\", \"arch\", \"cpus\", \"env\", got \"inf\" (did you mean \"info\"?)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message);
}

TEST(PlatformNode, RegisteredAndDeclaredListsDiffer) {
  auto factory = platform_factory();
  EXPECT_EQ(factory->metadata().outputs.size(), 3u);
  auto node = make_node(*factory);
  // Seven matches the six facts of info plus the value output of env; the factory's metadata lists
  // three.
  EXPECT_EQ(node->output_params().size(), 7u);
  EXPECT_EQ(node->input_params().size(), 2u);
}

}  // namespace platform_test
}  // namespace verided::nodes::edge

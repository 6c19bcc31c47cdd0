/*
 * Starts real child processes through a node made by subprocess_factory and compares its outputs,
 * or its error text, with fixed expectations. A test builds an input map with the small helpers,
 * hands it to run_command, and gets back a result that holds either the output map or an error.
 * What the child itself does, such as exiting with 3 or running out of time, comes back as
 * outputs. Bad inputs, refused commands, failed spawns and oversized output come back as errors.
 * The last test skips execution and looks at the factory's configuration checks and parameter
 * metadata.
 */
#include <gtest/gtest.h>

#include <string>

#include "code_test_support.hpp"
#include "nodes/code/code_nodes.hpp"

namespace verided::nodes::code {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Builds a new factory and node per call, so nothing carries over between runs. The default config
// admits the programs the tests start. Passing another config replaces that list entirely, and an
// empty map leaves no configured list.
workflow::NodeResult run_command(ValueMap inputs, ValueMap config = ValueMap{
                                                      {"allowed_commands", Array{"sh", "cat", "echo", "pwd", "head"}}}) {
  auto factory = subprocess_factory();
  auto node = nodes::testing::make_node(*factory, std::move(config));
  return nodes::testing::run(*node, std::move(inputs));
}

// The script travels as one argument after -c, so redirections, quoting and variables in it are
// interpreted by the child shell and not by the node.
ValueMap sh(std::string script) { return ValueMap{{"command", "sh"}, {"args", Array{"-c", Value(script)}}}; }

// Works on its own copy of the map and returns it, which lets calls nest around sh(...) to add one
// more input in a single expression.
ValueMap with(ValueMap m, std::string_view key, Value v) {
  m.insert(core::SharedText(key), std::move(v));
  return m;
}

TEST(SubprocessNode, RunsTheCommandWithArgumentsInputEnvironmentAndDirectory) {
  auto echo = run_command(ValueMap{{"command", "echo"}, {"args", Array{"-n", "a b"}}});
  ASSERT_TRUE(echo) << error_of(echo);
  // The run time differs between runs, so the expected map borrows it from the actual result.
  // Comparing whole maps still proves that the key exists and that there is no sixth output.
  EXPECT_EQ(*echo, (ValueMap{{"stdout", "a b"},
                             {"stderr", ""},
                             {"exit_code", Value(0)},
                             {"timed_out", Value(false)},
                             {"execution_time_ms", *echo->find("execution_time_ms")}}));

  auto piped = run_command(ValueMap{{"command", "cat"}, {"args", Array{}}, {"stdin_data", "fed"}});
  EXPECT_EQ(*piped->find("stdout"), Value("fed"));
  // Without stdin_data the command reads end of input at once.
  auto unfed = run_command(ValueMap{{"command", "cat"}, {"args", Array{}}});
  EXPECT_EQ(*unfed->find("stdout"), Value(""));

  // Only A is supplied, so B expands to nothing and the output is "1|". The separator shows which
  // of the two was empty.
  auto env = run_command(with(sh("printf '%s|%s' \"$A\" \"$B\""), "env", ValueMap{{"A", "1"}}));
  ASSERT_TRUE(env) << error_of(env);
  EXPECT_EQ(*env->find("stdout"), Value("1|"));
  // A variable that is no text is refused, not dropped.
  EXPECT_EQ(error_of(run_command(with(sh("true"), "env", ValueMap{{"A", "1"}, {"B", Value(2)}}))),
            "invalid input 'env.B': expected a string, got an integer (value not shown)");

  // A non-zero exit is an ordinary outcome: the result still holds outputs, with the code in
  // exit_code and the text in stderr.
  auto exited = run_command(sh("echo oops >&2; exit 3"));
  EXPECT_EQ(*exited->find("exit_code"), Value(3));
  EXPECT_EQ(*exited->find("stderr"), Value("oops\n"));
  // Turning the capture off keeps the stderr key and leaves its text empty, so readers of the
  // output need no special case.
  auto quiet = run_command(with(sh("echo oops >&2"), "capture_stderr", Value(false)));
  EXPECT_EQ(*quiet->find("stderr"), Value(""));

  testing::PrivateTmpDir dir;
  auto here = run_command(with(ValueMap{{"command", "pwd"}, {"args", Array{}}}, "working_dir", dir.path().string()));
  // The newline printed by pwd is kept, as output is not trimmed.
  EXPECT_EQ(*here->find("stdout"), Value(dir.path().string() + "\n"));
  auto nowhere = run_command(with(ValueMap{{"command", "pwd"}, {"args", Array{}}}, "working_dir", "/no/such/dir"));
  // A missing directory surfaces when the process is spawned. Only the start of the message is
  // fixed; the rest is left open.
  EXPECT_TRUE(error_of(nowhere).starts_with("node execution failed: failed to spawn command 'pwd': ")) << error_of(nowhere);
}

TEST(SubprocessNode, TimeLimitIsAnOutcomeAndOutputBeyondTheCapALimitError) {
  // The script prints before it sleeps, so there is output to lose when the one second limit ends
  // it long before the 30 seconds are over.
  auto slow = run_command(with(sh("echo early; sleep 30"), "timeout_seconds", Value(1)));
  ASSERT_TRUE(slow) << error_of(slow);
  EXPECT_EQ(*slow->find("timed_out"), Value(true));
  EXPECT_EQ(*slow->find("exit_code"), Value(-1));
  // The word "early" was written before the limit struck, yet stdout is empty: a timed out run
  // reports no partial output, and exit_code is -1 in place of a real status.
  EXPECT_EQ(*slow->find("stdout"), Value(""));
  EXPECT_EQ(*slow->find("stderr"), Value(""));

  // The cap is 64 MiB, 64 * 1024 * 1024 = 67108864 bytes. The child writes 70000000, which goes
  // past it, and the run becomes an error and not a truncated output.
  auto flood = run_command(ValueMap{{"command", "head"}, {"args", Array{"-c", "70000000", "/dev/zero"}}});
  EXPECT_EQ(error_of(flood), "resource limit exceeded: stdout (limit: 67108864 bytes)");

  EXPECT_EQ(error_of(run_command(with(sh("true"), "timeout_seconds", Value(-2)))),
            "invalid input 'timeout_seconds': expected a positive Integer of seconds, got -2");
}

TEST(SubprocessNode, InputErrorsAndTheAllowList) {
  struct Case {
    ValueMap inputs;
    ValueMap config;
    std::string message;
  };
  const ValueMap ls_only{{"allowed_commands", Array{"ls"}}};
  // The configured list and the one in the inputs are intersected. With [ls] configured, an input
  // list of [ls, cat] leaves [ls], so cat is refused against that list. An input list of [cat]
  // leaves nothing and is reported as an empty list, the same message as when neither side names a
  // command.
  const std::vector<Case> cases = {
      {ValueMap{{"args", Array{}}}, ls_only, "missing required input: command"},
      {ValueMap{{"command", "ls"}}, ls_only, "missing required input: args"},
      {ValueMap{{"command", "ls"}, {"args", "-l"}}, ls_only,
       "invalid input 'args': expected an array of strings, got a string (value not shown)"},
      {ValueMap{{"command", "echo"}, {"args", Array{"-n", Value(5), "a b"}}}, {{"allowed_commands", Array{"echo"}}},
       "invalid input 'args[1]': expected a string, got an integer (value not shown)"},
      {ValueMap{{"command", "ls"}, {"args", Array{}}, {"allowed_commands", "ls"}}, ls_only,
       "invalid input 'allowed_commands': expected an array of strings, got a string (value not shown)"},
      {ValueMap{{"command", "ls"}, {"args", Array{}}, {"allowed_commands", Array{"ls", true}}}, ls_only,
       "invalid input 'allowed_commands[1]': expected a string, got a boolean (value not shown)"},
      {ValueMap{{"command", "cat"}, {"args", Array{}}, {"allowed_commands", Array{"ls", "cat"}}}, ls_only,
       "node execution failed: command 'cat' is not in the allowed commands list: [ls]"},
      {ValueMap{{"command", "cat"}, {"args", Array{}}, {"allowed_commands", Array{"cat"}}}, ls_only,
       "invalid input 'allowed_commands': expected non-empty array of allowed command names, got empty list"},
      {ValueMap{{"command", "ls"}, {"args", Array{}}}, {},
       "invalid input 'allowed_commands': expected non-empty array of allowed command names, got empty list"},
      {ValueMap{{"command", "LS"}, {"args", Array{}}}, ls_only,
       "node execution failed: command 'LS' is not in the allowed commands list: [ls]"},
      {ValueMap{{"command", "ls"}, {"args", Array{}}, {"env", ValueMap{{"LD_PRELOAD", "/tmp/x.so"}}}}, ls_only,
       "invalid input 'env': expected environment variable names that do not start with LD_, got LD_PRELOAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run_command(c.inputs, c.config)), c.message);

  // Without configured commands the input alone decides.
  auto by_input = run_command(ValueMap{{"command", "echo"}, {"args", Array{"x"}}, {"allowed_commands", Array{"echo"}}},
                              ValueMap{});
  EXPECT_TRUE(by_input) << error_of(by_input);
}

TEST(SubprocessNode, FactoryChecksItsConfigurationKeys) {
  auto factory = subprocess_factory();
  // An undeclared key fails creation; the next line shows the same key passing once the config
  // opts out of the check.
  EXPECT_FALSE(factory->create(ValueMap{{"shell", Value(true)}}));
  EXPECT_TRUE(factory->create(ValueMap{{"shell", Value(true)}, {"allow_unknown_config_keys", Value(true)}}));
  auto negative = factory->create(ValueMap{{"timeout_seconds", Value(-1)}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid input 'timeout_seconds': expected a positive Integer of seconds, got -1");
  const auto& metadata = factory->metadata();
  // The parameters are checked by position below: index 0 is the command and index 5 has the
  // default of 30, so reordering them breaks these lines.
  EXPECT_EQ(metadata.inputs.size(), 8u);
  EXPECT_EQ(metadata.inputs[5].default_value, Value(30));
  EXPECT_FALSE(metadata.inputs[0].description);
  auto node = factory->create({});
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)->input_params()[5].default_value, Value(30));
  // The description is present on a created node but absent from the factory's metadata, while the
  // default value appears in both.
  EXPECT_EQ((*node)->input_params()[0].description, "Command to execute");
}

}  // namespace
}  // namespace verided::nodes::code

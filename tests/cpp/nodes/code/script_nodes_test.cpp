/*
 * Runs the embedded Python and JavaScript nodes against real child processes and compares their
 * outputs and error texts. Each fixture points TMPDIR at a private directory, and its run helper
 * builds a fresh node from the factory, runs it, then checks that the directory is empty, so
 * cleanup is tested on success and failure alike. Bad inputs and failing scripts come back as
 * error results, which the tests read through error_of. TMPDIR and, in one test, PATH are changed
 * for the whole process, so these tests must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <sys/stat.h>

#include "code_test_support.hpp"
#include "nodes/code/code_nodes.hpp"

namespace verided::nodes::code {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

class EmbeddedPythonTest : public ::testing::Test {
 protected:
  // Nothing carries over between calls, as each has its own node. The file check does not stop the
  // test, so the caller still gets the result to examine.
  workflow::NodeResult run(ValueMap inputs, ValueMap config = {}) {
    auto factory = embedded_python_factory();
    auto node = nodes::testing::make_node(*factory, std::move(config));
    auto result = nodes::testing::run(*node, std::move(inputs));
    EXPECT_EQ(tmp_.file_count(), 0u) << "a wrapper file was left behind";
    return result;
  }
  // Without in, the "inputs" entry is absent, not null. Tests that need a time limit or
  // allowed_imports as an input write the whole map themselves.
  static ValueMap job(std::string code, Array vars, std::optional<ValueMap> in = std::nullopt) {
    ValueMap m{{"code", Value(code)}, {"output_vars", Value(std::move(vars))}};
    if (in) m.insert("inputs", std::move(*in));
    return m;
  }
  // A member of the fixture, so TMPDIR is already redirected when the test body starts and is put
  // back after it ends.
  testing::PrivateTmpDir tmp_;
};

TEST_F(EmbeddedPythonTest, InputsInNamedOutputsBackAndPrintedTextApart) {
  // math and _thread can be imported with no configuration. The inputs become plain variables of
  // the script: a is 2 and b holds two bytes.
  auto r = run(job("import math\nc = a * 3\nd = b\ns = {1, 2}\nn = None\nprint('hi')\nimport _thread\n",
                   Array{"c", "d", "s", "n"},
                   ValueMap{{"a", Value(2)}, {"b", Value::bytes("\x01\x02")}}));
  ASSERT_TRUE(r) << error_of(r);
  // Outputs, stdout, stderr and the running time, with nothing else beside them.
  EXPECT_EQ(r->size(), 4u);
  // a = 2 gives c = 6. JSON has no bytes or sets, so the bytes 01 02 come back as the Base64 text
  // "AQI=" and the set as its printed form "{1, 2}".
  EXPECT_EQ(*r->find("outputs"),
            Value(ValueMap{{"c", Value(6)}, {"d", "AQI="}, {"s", "{1, 2}"}, {"n", Value()}}));
  // A name the code never set fails the node naming it; one set to None comes back as null.
  EXPECT_EQ(error_of(run(job("total = 1\n", Array{"totl", "total", "gone"}))),
            "node execution failed: the code never set the output variable(s) [\"totl\", \"gone\"] named in "
            "output_vars");
  // print ends its text with a newline, which is not part of the result when the script runs to
  // its end.
  EXPECT_EQ(*r->find("stdout"), Value("hi"));
  EXPECT_EQ(*r->find("stderr"), Value(""));
  EXPECT_GE(r->find("execution_time_ms")->as_integer(), 0);
}

TEST_F(EmbeddedPythonTest, RefusesBadInputsBeforeRunningAnything) {
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // Every case has a single fault in otherwise good inputs, so the expected message does not
  // depend on the order of the checks. A bad element is named by its index, as in output_vars[1],
  // and the smallest accepted time limit is 1: zero, fractions and booleans are all refused.
  const std::vector<Case> cases = {
      {ValueMap{{"code", Value(1)}, {"output_vars", Array{"a"}}},
       "invalid input 'code': expected a string, got an integer (value not shown)"},
      {ValueMap{{"output_vars", Array{"a"}}}, "missing required input: code"},
      {ValueMap{{"code", "a = 1"}}, "missing required input: output_vars"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", "a"}},
       "invalid input 'output_vars': expected an array of strings, got a string (value not shown)"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{}}},
       "invalid input 'output_vars': expected non-empty array of strings, got empty or non-string array"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a", 2}}},
       "invalid input 'output_vars[1]': expected a string, got an integer (value not shown)"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a"}}, {"inputs", Value(5)}},
       "invalid input 'inputs': expected object, got 5"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a"}}, {"timeout_seconds", Value(-1)}},
       "invalid input 'timeout_seconds': expected a positive Integer of seconds, got -1"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a"}}, {"timeout_seconds", Value(0)}},
       "invalid input 'timeout_seconds': expected a positive Integer of seconds, got 0"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a"}}, {"timeout_seconds", Value(2.5)}},
       "invalid input 'timeout_seconds': expected a positive Integer of seconds, got 2.5"},
      {ValueMap{{"code", "a = 1"}, {"output_vars", Array{"a"}}, {"timeout_seconds", Value(true)}},
       "invalid input 'timeout_seconds': expected a positive Integer of seconds, got true"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(c.inputs)), c.message);

  auto factory = embedded_python_factory();
  // A time limit in the configuration is held to the same rule, but create itself refuses it, so
  // there is never a node to run.
  auto refused = factory->create(ValueMap{{"timeout_seconds", Value(-5)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input 'timeout_seconds': expected a positive Integer of seconds, got -5");
}

TEST_F(EmbeddedPythonTest, ImportsAreRestrictedToTheAllowedModules) {
  // Dotted names must be reported in full, not cut to their first part. calendar is refused here
  // by default and admitted further down, which shows that the lists take effect.
  for (const char* module : {"os", "os.path", "subprocess", "urllib.request", "calendar"}) {
    auto r = run(job(fmt::format("import {}\n", module), Array{"a"}));
    ASSERT_FALSE(r) << module;
    const std::string message = error_of(r);
    // Only the start of the message and the import error are compared, because the traceback
    // between them is worded by the interpreter.
    EXPECT_TRUE(message.starts_with("node execution failed: Python execution failed (exit code: 1): ")) << message;
    EXPECT_NE(message.find(fmt::format("Import of '{}' is not allowed", module)), std::string::npos) << message;
  }
  // The input adds a module once and never a blocked one.
  auto added = run(ValueMap{{"code", "import calendar\nok = calendar.isleap(2024)\nimport os.path\n"},
                            {"output_vars", Array{"ok"}},
                            {"allowed_imports", Array{"os.path", "calendar", "calendar"}}});
  // The error comes from the script's third line, so the import of calendar on its first line was
  // let through by the input list.
  EXPECT_NE(error_of(added).find("Import of 'os.path' is not allowed"), std::string::npos) << error_of(added);
  // The configuration admits what it lists, blocked modules excepted.
  const ValueMap config{{"allowed_imports", Array{"calendar", "os"}}};
  auto configured = run(job("import calendar\nok = calendar.isleap(2024)\n", Array{"ok"}), config);
  ASSERT_TRUE(configured) << error_of(configured);
  EXPECT_EQ(*configured->find("outputs")->as_object().find("ok"), Value(true));
  // os is named in the configuration and is refused all the same.
  EXPECT_NE(error_of(run(job("import os\n", Array{"a"}), config)).find("Import of 'os' is not allowed"),
            std::string::npos);
  // json is not on the configured list, so it is refused.
  EXPECT_NE(error_of(run(job("import json\n", Array{"a"}), config)).find("Import of 'json' is not allowed"),
            std::string::npos);
}

TEST_F(EmbeddedPythonTest, ExitsAndOutputsTheWrapperCannotWrite) {
  // Names of the code's top level are not visible inside its functions.
  auto name_error = run(job("def f():\n    return a\nb = f()\n", Array{"b"}, ValueMap{{"a", Value(1)}}));
  // a was handed in as an input, but f looks it up among the globals, where the script's own
  // variables are not kept.
  EXPECT_NE(error_of(name_error).find("NameError"), std::string::npos) << error_of(name_error);

  // A number JSON cannot carry is named, nested or not; the markers are never written.
  auto nan = run(job("x = float('nan')\ny = 1\nz = {'a': [1, float('-inf')]}\n", Array{"x", "y", "z"}));
  EXPECT_TRUE(error_of(nan).starts_with("node execution failed: Python execution failed (exit code: 1): ")) << error_of(nan);
  // y is a plain 1 and is not listed; z is, because of the infinity inside its nested list.
  EXPECT_NE(error_of(nan).find("output variables hold a number JSON cannot carry (NaN or an infinity): x, z"),
            std::string::npos)
      << error_of(nan);
  // Another value JSON cannot write (a cycle) keeps its own error.
  EXPECT_NE(error_of(run(job("c = []\nc.append(c)\n", Array{"c"}))).find("Circular reference"), std::string::npos);

  // Exit code 0 counts as success even though the script stopped before its outputs were written.
  // The outputs are then an empty object, and x is not reported as never set.
  auto early = run(job("print('so far')\nraise SystemExit(0)\n", Array{"x"}));
  ASSERT_TRUE(early) << error_of(early);
  EXPECT_EQ(*early->find("outputs"), Value(ValueMap{}));
  // Here the newline from print is kept, unlike in a run that reaches its end.
  EXPECT_EQ(*early->find("stdout"), Value("so far\n"));
}

TEST_F(EmbeddedPythonTest, WrapperFileIsPrivateAndGoesWithACancelledRun) {
  // The run helper would block until the script ended, so this test builds its own node and runs
  // it on a second thread with a context it can cancel.
  auto factory = embedded_python_factory();
  auto node = nodes::testing::make_node(*factory);
  workflow::ExecutionContext ctx{"run-1", "node-1"};
  // The watch must exist before the run starts. A file created earlier would raise no event, and
  // wait could block without end.
  testing::CreationWatch watch(tmp_.path());
  // A deferred launch would not begin until get(), and wait below would then never return. The 60
  // seconds of sleep keep the wrapper file in place while it is examined.
  auto pending = std::async(std::launch::async, [&] {
    return nodes::testing::run(*node, job("import time\ntime.sleep(60)\n", Array{"a"}), ctx);
  });
  watch.wait();
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    const std::string name = entry.path().filename().string();
    // The prefix is 11 characters, a UUID in text form 36 and ".py" 3, so the whole name is 50
    // long.
    EXPECT_TRUE(name.starts_with("verided_py_") && name.ends_with(".py") && name.size() == 11 + 36 + 3) << name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the file would fail the
    // regular-file check below.
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file-type bits; what is left must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Cancel only after the loop, since the file goes away with the run. get() then waits for the
  // run to finish, so the count at the end is taken after its cleanup.
  ctx.cancellation.cancel();
  const auto r = pending.get();
  ASSERT_FALSE(r);
  // Cancellation has an error type of its own, so it is not mistaken for a script that failed.
  EXPECT_TRUE(r.error().is<workflow::node_errors::Cancelled>()) << error_of(r);
  EXPECT_EQ(tmp_.file_count(), 0u);
}

TEST_F(EmbeddedPythonTest, TimeLimitKillsTheChildAndAMissingInterpreterFailsToSpawn) {
  // The loop never ends by itself, so the run can return only because the limit of one second
  // stops it.
  auto endless = run(ValueMap{{"code", "while True:\n    pass\n"}, {"output_vars", Array{"a"}},
                              {"timeout_seconds", Value(1)}});
  EXPECT_EQ(error_of(endless), "node execution timed out after 1s");

  // Copied into a string, because the pointer from getenv need not stay valid once setenv has
  // changed the variable.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", tmp_.path().c_str(), 1);
  // PATH now names a directory with no python3 in it. The helper's file check also covers this
  // case: no wrapper may remain when the child could not be started.
  auto missing = run(job("a = 1\n", Array{"a"}));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(error_of(missing), "node execution failed: failed to spawn python3 process: No such file or directory");
}

// Works like the Python fixture, but has no job helper, so each test writes its input map in full.
class EmbeddedJsTest : public ::testing::Test {
 protected:
  workflow::NodeResult run(ValueMap inputs, ValueMap config = {}) {
    auto factory = embedded_js_factory();
    auto node = nodes::testing::make_node(*factory, std::move(config));
    auto result = nodes::testing::run(*node, std::move(inputs));
    EXPECT_EQ(tmp_.file_count(), 0u) << "a wrapper file was left behind";
    return result;
  }
  testing::PrivateTmpDir tmp_;
};

TEST_F(EmbeddedJsTest, GlobalsInAndOutWithTheConsoleCaptured) {
  auto r = run(ValueMap{{"code", "b = a * 3; var local = 1; x = typeof require; console.log('a', 1); console.warn('w'); "
                                 "console.error('e');"},
                        {"output_vars", Array{"b", "local", "x", "missing"}},
                        {"inputs", ValueMap{{"a", Value(2)}}}});
  // b and x were set, but two names without a value are enough to fail the whole run. local was
  // declared with var, so it counts as never set, which the longer message explains.
  EXPECT_EQ(error_of(r),
            "node execution failed: the code never set the output variable(s) [\"local\", \"missing\"] named in "
            "output_vars (a name declared with var, let or const stays local to the code; assign it without a "
            "declaration to hand it back)");
  r = run(ValueMap{{"code", "b = a * 3; n = null; u = undefined; x = typeof require; console.log('a', 1); "
                            "console.warn('w'); console.error('e');"},
                   {"output_vars", Array{"b", "n", "u", "x"}},
                   {"inputs", ValueMap{{"a", Value(2)}}}});
  ASSERT_TRUE(r) << error_of(r);
  // One fewer than the Python node gives: ordinary, warning and error text share the single
  // console_output.
  EXPECT_EQ(r->size(), 3u);
  // Assigning undefined counts as setting the variable, and it comes back as null just as null
  // does. x shows that require does not exist for the script.
  EXPECT_EQ(*r->find("outputs"), Value(ValueMap{{"b", Value(6)}, {"n", Value()}, {"u", Value()}, {"x", "undefined"}}));
  // Lines keep the order of the calls, and arguments are joined by a space. Warnings and errors
  // carry a tag, log lines do not, and no newline follows the last line.
  EXPECT_EQ(*r->find("console_output"), Value("a 1\n[WARN] w\n[ERROR] e"));

  auto quiet = run(ValueMap{{"code", "console.log('a'); y = 1;"}, {"output_vars", Array{"y"}}},
                   ValueMap{{"console_capture", Value(false)}});
  ASSERT_TRUE(quiet) << error_of(quiet);
  // With capture off, console.log can still be called and the script runs on to set y; its text is
  // just not returned.
  EXPECT_EQ(*quiet->find("console_output"), Value(""));
  EXPECT_EQ(*quiet->find("outputs"), Value(ValueMap{{"y", Value(1)}}));

  // JSON.stringify would write NaN and the infinities as null: they are named instead.
  auto nan = run(ValueMap{{"code", "p = NaN; q = 2; w = {v: [1, -Infinity]};"}, {"output_vars", Array{"p", "q", "w"}}});
  // The search goes into nested values: w is named for the infinity in its array, while q, a plain
  // 2, is not.
  EXPECT_NE(error_of(nan).find("output variables hold a number JSON cannot carry (NaN or an infinity): p, w"),
            std::string::npos)
      << error_of(nan);
}

TEST_F(EmbeddedJsTest, ErrorsExitCodesAndTimeLimits) {
  auto boom = run(ValueMap{{"code", "throw new Error('boom');"}, {"output_vars", Array{"a"}}});
  // The comparison stops at the newline after "boom", as what follows it is left to the engine.
  EXPECT_TRUE(error_of(boom).starts_with(
      "node execution failed: JavaScript execution failed (exit code: 1): JavaScript execution error: boom\n"))
      << error_of(boom);
  // 10n is a BigInt, which JSON.stringify refuses with an exception, so the run fails instead of
  // returning a rounded or textual number.
  auto big = run(ValueMap{{"code", "n = 10n;"}, {"output_vars", Array{"n"}}});
  EXPECT_TRUE(error_of(big).starts_with("node execution failed: JavaScript execution failed (exit code: 1): "))
      << error_of(big);
  EXPECT_EQ(error_of(run(ValueMap{{"code", Value(3)}, {"output_vars", Array{"a"}}})),
            "invalid input 'code': expected a string, got an integer (value not shown)");
  // A null time-out is none given: the default bound holds, not a bound of nothing.
  auto unbounded = run(ValueMap{{"code", "a=1"}, {"output_vars", Array{"a"}}, {"timeout_ms", Value()}});
  EXPECT_TRUE(unbounded) << error_of(unbounded);
  // This limit is in milliseconds, where the Python node's is in seconds.
  EXPECT_EQ(error_of(run(ValueMap{{"code", "a=1"}, {"output_vars", Array{"a"}}, {"timeout_ms", Value(-1)}})),
            "invalid input 'timeout_ms': expected a positive Integer of milliseconds, got -1");
  // The limit goes in as 1500 ms but is reported in seconds with its fraction kept, as 1.5s.
  EXPECT_EQ(error_of(run(ValueMap{{"code", "for(;;){}"}, {"output_vars", Array{"a"}}, {"timeout_ms", Value(1500)}})),
            "node execution timed out after 1.5s");
}

}  // namespace
}  // namespace verided::nodes::code

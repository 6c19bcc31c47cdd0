/*
 * Pins the exact text of the generated Python and JavaScript wrapper scripts, then the two name
 * filters for modules and commands. The expected scripts come from wrapper_texts.inc, which is
 * included inside the anonymous namespace, so a change to a script must be matched there byte for
 * byte. The command checks work with real files: the ls found on the search path, and another file
 * of the same name written to a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nodes/code/command_check.hpp"
#include "nodes/code/script_wrappers.hpp"

namespace verided::nodes::code {
namespace {

#include "wrapper_texts.inc"

TEST(ScriptWrappers, PythonScriptIsByteExact) {
  const std::vector<std::string> outputs = {"a", "b'c"};
  const std::vector<std::string> allowed = {"json", "math"};
  EXPECT_EQ(python_wrapper_script("x = \"1\"\nprint(x)\n", outputs, allowed), kExpectedPython);
}

TEST(ScriptWrappers, JavaScriptScriptIsByteExactWithAndWithoutCapture) {
  const std::vector<std::string> outputs = {"a", "b"};
  EXPECT_EQ(javascript_wrapper_script("y = 'q';", outputs, true), kExpectedJsCapture);
  EXPECT_EQ(javascript_wrapper_script("y = 'q';", outputs, false), kExpectedJsPlain);
  // Looks for one line in the expected text itself, so that the fixture is known to hold the list
  // of output names.
  EXPECT_NE(kExpectedJsCapture.find("\n        const _outputVars = ['a', 'b'];\n"), std::string_view::npos);
}

TEST(ScriptWrappers, NameListsEscapeEveryCharacterThatCouldEndALiteral) {
  const std::vector<std::string> names = {"plain", "it's", "back\\slash", "two\nlines\r"};
  // A quote, backslash, newline or carriage return becomes a two character escape, so a name stays
  // on one line inside its single quotes.
  EXPECT_EQ(script_name_list(names), R"('plain', 'it\'s', 'back\\slash', 'two\nlines\r')");
  EXPECT_EQ(script_name_list({}), "");
  // The code travels as base64, so no text in it reaches the script's structure.
  const std::string script = python_wrapper_script("')\nimport os\n#", std::vector<std::string>{"a"}, {});
  EXPECT_EQ(script.find("import os"), std::string::npos);
  // An empty list of allowed modules is written as {}, which Python reads as an empty dict; a
  // membership test on it finds nothing.
  EXPECT_NE(script.find("_allowed = {}\n"), std::string::npos);
}

TEST(ScriptWrappers, BlockedModulesAreMatchedByTheirTopLevelName) {
  EXPECT_TRUE(is_blocked_module("os"));
  EXPECT_TRUE(is_blocked_module("os.path"));
  EXPECT_TRUE(is_blocked_module("urllib.request"));
  // Comparison covers the whole part before the first dot, so sharing a prefix with "os" is not
  // enough.
  EXPECT_FALSE(is_blocked_module("osx"));
  EXPECT_FALSE(is_blocked_module("numpy"));
  EXPECT_FALSE(is_blocked_module("_thread"));
}

TEST(CommandCheck, AdmitsExactNamesAndTheSameFileByPath) {
  const std::vector<std::string> allowed = {"echo", "ls"};
  EXPECT_TRUE(check_command_allowed("echo", allowed));
  EXPECT_TRUE(check_command_allowed("ls", allowed));
  const std::optional<std::string> ls = find_on_path("ls");
  ASSERT_TRUE(ls);
  // A full path passes when it is the same file that an allowed name resolves to.
  EXPECT_TRUE(check_command_allowed(*ls, allowed)) << *ls;

  // Names are compared exactly, with no folding of case and no removal of an .exe suffix.
  for (const char* refused : {"cat", "LS", "ls.exe", "/usr/bin/cat"}) {
    auto r = check_command_allowed(refused, allowed);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().message(),
              fmt::format("node execution failed: command '{}' is not in the allowed commands list: [echo, ls]", refused));
  }
}

TEST(CommandCheck, RefusesAPathEndingInAnAllowedNameThatIsAnotherFile) {
  const std::string dir = ::testing::TempDir() + "verided_cmd_check";
  std::filesystem::create_directories(dir);
  const std::string impostor = dir + "/ls";
  {
    // The inner scope closes the stream, so the content is written out before the mode is changed.
    std::ofstream out(impostor);
    out << "#!/bin/sh\necho owned\n";
  }
  // Makes the file executable, so that the refusal cannot come from a missing execute permission.
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
  const std::vector<std::string> allowed = {"ls"};
  auto r = check_command_allowed(impostor, allowed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("node execution failed: command '{}' is not in the allowed commands list: [ls]", impostor));
  // Read against the child's working directory, a relative path is judged the same way.
  EXPECT_FALSE(check_command_allowed("./ls", allowed, dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace verided::nodes::code

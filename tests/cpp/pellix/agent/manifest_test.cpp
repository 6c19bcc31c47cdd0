/*
 * Exercises agent and application manifests in both directions, from TOML text to record and back,
 * and the turning of an agent record into an agent card. The first suite feeds parsed documents to
 * the value-level readers, whose errors are plain strings. The second calls the entry points that
 * take text or a file path, where failures arrive as ManifestError values with a kind and a
 * display prefix. Written text is compared in full with golden files under
 * VERIDED_PELLIX_GOLDEN_DIR, so key order, spacing and blank lines are part of what is checked.
 */
#include "pellix/agent/manifest.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "formats/toml/toml_text.hpp"

namespace verided::pellix::agent {
namespace {

// Binary mode keeps line ends as stored, which matters because the result is compared with written
// text character by character. A file that cannot be opened yields an empty string, so the failure
// shows up in the caller's expectations.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(VERIDED_PELLIX_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bad TOML is recorded as a non-fatal failure and a default Value is returned, so the calling test
// goes on and may report a second error from the reader. The streamed description is evaluated
// just when the expectation fails, so error() is not touched on a good document.
core::Value parse(const std::string& text) {
  auto doc = formats::toml::read_toml(text);
  EXPECT_TRUE(doc) << doc.error().description;
  return doc ? *doc : core::Value();
}

// Parsing and reading are separate steps here: syntax errors are caught in parse, and what comes
// back as the string error is the record reader's own refusal.
Result<AgentManifest, std::string> read_agent(const std::string& text) {
  return read_agent_manifest(parse(text));
}

// The four keys an agent cannot do without. Cases append their text to it, so it has to end in a
// newline, and root keys such as `tools` must be appended before any table header, because TOML
// assigns keys after a header to that table.
const char* const kIdentity = "name = \"a\"\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\n";

TEST(ManifestTest, MinimalAgentReadsWithDefaultsAndWritesItsFourKeysAndEmptyLists) {
  auto read = read_agent(golden("agent_manifest_minimal.toml"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->name, "summariser");
  EXPECT_EQ(read->class_name, "SummaryAgent");
  // A key that is absent reads as an unset optional for the description and governance, but as an
  // empty list for the three sequences.
  EXPECT_FALSE(read->description);
  EXPECT_TRUE(read->capabilities.empty() && read->tools.empty() && read->models.empty());
  EXPECT_FALSE(read->governance);
  auto written = write_agent_manifest(*read);
  ASSERT_TRUE(written);
  // One file serves as input and as expected output, so it must itself be in the written form:
  // fixed key order, the empty lists spelled out, and no line for an unset optional.
  EXPECT_EQ(*written, golden("agent_manifest_minimal.toml"));
}

TEST(ManifestTest, FullAgentWritesKeysInFixedOrderAndDropsUnknownKeys) {
  // Keys in another order, an unknown key at the root and one in the governance table.
  const std::string text = R"(author = "someone"
models = ["gpt-4o", "claude-3-5-sonnet"]
tools = ["read_file", "grep"]
capabilities = ["code_review", "security_audit"]
description = "Reviews \"diffs\"	and comments"
class_name = "CodeReviewer"
module = "agents.review"
version = "2.3.0-beta"
name = "code-reviewer"

[governance]
reviewer = "x"
max_budget_microdollars = 5000000
constraints = "envelopes/review.yaml"
posture = "Supervised"
)";
  // The raw literal passes \" through for the TOML reader to unescape, while the tab stands in the
  // text as itself. Both have to arrive in the description as the plain characters.
  auto read = read_agent(text);
  ASSERT_TRUE(read) << read.error();
  // The braces follow field order: four identity strings, description, capabilities, tools,
  // models, then governance as posture, constraints and budget. `author` and `reviewer` have no
  // field to land in, so equality here means they were skipped without an error.
  const AgentManifest expected{"code-reviewer",
                               "2.3.0-beta",
                               "agents.review",
                               "CodeReviewer",
                               "Reviews \"diffs\"\tand comments",
                               {"code_review", "security_audit"},
                               {"read_file", "grep"},
                               {"gpt-4o", "claude-3-5-sonnet"},
                               GovernanceSection{"Supervised", "envelopes/review.yaml", 5000000}};
  EXPECT_EQ(*read, expected);
  auto written = write_agent_manifest(*read);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, golden("agent_manifest_full.toml"));
  // What is written reads back to the same record.
  auto again = read_agent(*written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, expected);
}

// A governance section that is present but empty differs from one that is absent, and a budget of
// zero differs from no budget. Both differences have to survive reading and writing.
TEST(ManifestTest, GovernanceSectionPresenceAndBudgetLimits) {
  struct Case {
    const char* name;
    std::string governance;  // text after the identity keys
    GovernanceSection section;
    std::string written_tail;  // what follows the lists when written back
  };
  // In the array form the elements fill posture, constraints and budget by position. Two elements
  // therefore give \"Delegated\" and \"c.yaml\" and leave the budget unset, and the record is
  // written back as a table, whichever form it was read from.
  const std::vector<Case> cases = {
      {"empty table", "[governance]\n", {}, "\n[governance]\n"},
      {"zero budget",
       "[governance]\nmax_budget_microdollars = 0\n",
       {std::nullopt, std::nullopt, 0},
       "\n[governance]\nmax_budget_microdollars = 0\n"},
      {"array by position",
       "governance = [\"Delegated\", \"c.yaml\"]\n",
       {"Delegated", "c.yaml", std::nullopt},
       "\n[governance]\nposture = \"Delegated\"\nconstraints = \"c.yaml\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_agent(kIdentity + c.governance);
    ASSERT_TRUE(read) << read.error();
    // The section is dereferenced next, so its absence has to stop the test here.
    ASSERT_TRUE(read->governance);
    EXPECT_EQ(*read->governance, c.section);
    auto written = write_agent_manifest(*read);
    ASSERT_TRUE(written);
    // The lists come before the governance header because a key written after it would belong to
    // that table.
    EXPECT_EQ(*written, std::string(kIdentity) + "capabilities = []\ntools = []\nmodels = []\n" +
                            c.written_tail);
  }

  // TOML integers are written as signed 64-bit values although the field is unsigned. The largest
  // budget that can be written is 2^63 - 1 = 9223372036854775807; one more still fits the field
  // but is refused by the writer.
  AgentManifest huge{"a", "1", "m", "C", std::nullopt, {}, {}, {}, GovernanceSection{}};
  huge.governance->max_budget_microdollars = 9223372036854775807ULL;
  EXPECT_TRUE(write_agent_manifest(huge));
  huge.governance->max_budget_microdollars = 9223372036854775808ULL;
  auto refused = write_agent_manifest(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "out-of-range value for u64 type");
}

TEST(ManifestTest, ReaderRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Messages are compared whole. With both name and version missing, just the first in field order
  // is reported. A bad value inside a field ends with the key it belongs to, while a governance
  // value of the wrong shape or length names the expected struct instead.
  const std::vector<Case> cases = {
      {"negative budget", std::string(kIdentity) + "[governance]\nmax_budget_microdollars = -1\n",
       "invalid value: integer `-1`, expected u64 for key `max_budget_microdollars`"},
      {"number among tools", std::string(kIdentity) + "tools = [\"a\", 5]\n",
       "invalid type: integer `5`, expected a string for key `tools`"},
      {"name and version missing", "module = \"m\"\nclass_name = \"C\"\n", "missing field `name`"},
      {"class name missing", "name = \"a\"\nversion = \"1\"\nmodule = \"m\"\n",
       "missing field `class_name`"},
      {"name not a string", "name = 1\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\n",
       "invalid type: integer `1`, expected a string for key `name`"},
      {"governance a string", std::string(kIdentity) + "governance = \"strict\"\n",
       "invalid type: string, expected struct GovernanceSection"},
      {"governance array too long", std::string(kIdentity) + "governance = [\"a\", \"b\", 1, 2]\n",
       "invalid length 4, expected struct GovernanceSection with 3 elements"},
      {"capabilities a table", std::string(kIdentity) + "[capabilities]\nx = 1\n",
       "invalid type: table, expected a sequence for key `capabilities`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_agent(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
  }
  // A blank name is the document checks' business, not the reader's.
  auto blank = read_agent("name = \"  \"\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\n");
  ASSERT_TRUE(blank);
  // The two spaces come back untrimmed, so a later check sees exactly what the document held.
  EXPECT_EQ(blank->name, "  ");
}

// An application manifest has no module, class name or governance, so those keys are skipped like
// unknown ones. This lets one file carry both sets of keys.
TEST(ManifestTest, AppManifestIgnoresAgentKeysAndKeepsAnEmptyDescription) {
  const std::string text = R"(module = "m"
class_name = "C"
name = "review-suite"
agents = ["code-reviewer", "summariser"]
description = ""
version = "1.0"

[governance]
posture = "Supervised"
)";
  auto read = read_app_manifest(parse(text));
  ASSERT_TRUE(read) << read.error();
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments. The description is expected as a set, empty string, which is not the same as an
  // unset one.
  EXPECT_EQ(*read, (AppManifest{"review-suite", "1.0", "", {"code-reviewer", "summariser"}}));
  auto written = write_app_manifest(*read);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, golden("app_manifest.toml"));
  auto missing = read_app_manifest(parse("name = \"x\"\n"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `version`");
}

}  // namespace
}  // namespace verided::pellix::agent

namespace verided::pellix::agent {
namespace {

using Kind = llm::ManifestError::Kind;

// The text entry points add two things to the plain reader: checks that required strings are not
// blank, and errors that carry a kind. A refusal by the reader is reported as InvalidToml even
// when the syntax is good, as with the missing version.
TEST(ManifestDocumentTest, ReadingChecksAndReportsWithManifestErrors) {
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"blank name", "name = \" \\t\"\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\n",
       Kind::Validation, "validation failed: 'name' must not be empty"},
      {"blank module", "name = \"a\"\nversion = \"1\"\nmodule = \"\"\nclass_name = \" \"\n",
       Kind::Validation, "validation failed: 'module' must not be empty"},
      {"blank class", "name = \"a\"\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"\\u3000\"\n",
       Kind::Validation, "validation failed: 'class_name' must not be empty"},
      {"missing version", "name = \"a\"\n", Kind::InvalidToml,
       "invalid TOML: missing field `version`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = agent_manifest_from_toml(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().to_string(), c.display);
  }
  auto syntax = agent_manifest_from_toml("name = \n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, Kind::InvalidToml);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test. The
  // rest of the message is the parser's own wording and is left open.
  EXPECT_EQ(syntax.error().to_string().rfind("invalid TOML: ", 0), 0u);

  auto app = app_manifest_from_toml("name = \"x\"\nversion = \"  \"\n");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().to_string(), "validation failed: 'version' must not be empty");
}

TEST(ManifestDocumentTest, FilesReadThroughTheSameStepsAndBudgetsTooLargeFailToWrite) {
  auto read = agent_manifest_from_file(std::string(VERIDED_PELLIX_GOLDEN_DIR) +
                                       "/agent_manifest_full.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  auto text = agent_manifest_to_toml(*read);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, golden("agent_manifest_full.toml"));
  auto app = app_manifest_from_file(std::string(VERIDED_PELLIX_GOLDEN_DIR) + "/app_manifest.toml");
  ASSERT_TRUE(app);
  EXPECT_EQ(app_manifest_to_toml(*app).value(), golden("app_manifest.toml"));

  auto missing =
      agent_manifest_from_file(std::string(VERIDED_PELLIX_GOLDEN_DIR) + "/no-such-manifest.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/O error reading manifest: No such file or directory");

  // The record read from the full golden file has a governance section, which makes this
  // dereference valid. The same writer limit as for plain records now appears behind the
  // serialization prefix.
  read->governance->max_budget_microdollars = UINT64_MAX;
  auto refused = agent_manifest_to_toml(*read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "TOML serialization failed: out-of-range value for u64 type");
}

TEST(ManifestDocumentTest, BytesThatAreNoUtf8AreAReadFailure) {
  const std::string path = ::testing::TempDir() + "manifest-latin1.toml";
  // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the content
  // cannot be decoded. The temporary stream closes at the end of this statement, which puts the
  // bytes on disk before the file is read.
  std::ofstream(path, std::ios::binary) << "name = \"caf\xE9\"\n";
  auto read = agent_manifest_from_file(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "I/O error reading manifest: stream did not contain valid UTF-8");
  // Undecodable bytes count as Io rather than InvalidToml, because the text is rejected before it
  // can be parsed.
  EXPECT_EQ(app_manifest_from_file(path).error().kind, llm::ManifestError::Kind::Io);
  std::remove(path.c_str());
}

TEST(ManifestCardTest, MetadataHoldsWhatTheManifestSets) {
  // Repeated capabilities stay repeated and go to the card itself, not to its metadata. Empty
  // tools leave no metadata key, while a governance section without values still appears as an
  // empty object.
  AgentManifest m{"a", "1", "mod", "C", std::nullopt, {"x", "x"}, {}, {"gpt"}, GovernanceSection{}};
  const a2a::AgentCard card = to_agent_card(m);
  EXPECT_EQ(card.description, "");
  EXPECT_EQ(card.capabilities, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(core::json::to_text(card.metadata),
            R"({"class_name":"C","governance":{},"models":["gpt"],"module":"mod","version":"1"})");
  m.governance->posture = "Supervised";
  // JSON metadata takes the whole unsigned range, so a budget that the TOML writer refuses is
  // carried here in full.
  m.governance->max_budget_microdollars = UINT64_MAX;
  m.tools = {"t"};
  EXPECT_EQ(core::json::to_text(to_agent_card(m).metadata),
            R"({"class_name":"C","governance":{"max_budget_microdollars":18446744073709551615,)"
            R"("posture":"Supervised"},"models":["gpt"],"module":"mod","tools":["t"],"version":"1"})");
  // Each conversion makes a new id, so two cards from the same manifest cannot be matched by
  // agent_id.
  EXPECT_NE(to_agent_card(m).agent_id, to_agent_card(m).agent_id);
}

}  // namespace
}  // namespace verided::pellix::agent

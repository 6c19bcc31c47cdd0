// FileReaderNode and FileWriterNode against real files: format resolution, the size
// limit, decoding, every write mode, atomic replacement and exclusive creation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

#include "file_test_support.hpp"
#include "support/text_expectations.hpp"
#include "nodes/file/file_nodes.hpp"

namespace verided::nodes::file {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

// Runs reader and writer nodes built by their factories on files in a scratch directory, then
// compares the output maps, the error texts and the bytes left on disk. The fixtures differ only
// in the factory they use: a test passes a configuration to reader() or writer(), runs the node
// with an input map, and looks at the directory through dir_. GoogleTest builds a new fixture for
// each test, so a directory starts empty and a listing of its names can be compared exactly. Error
// texts that end in a system or parser message are matched by prefix only.
class FileReader : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> reader(ValueMap config = {}) { return make_node(*file_reader_factory(), std::move(config)); }
  testing::ScratchDir dir_;
};

// Shows the order of precedence: a format input other than auto wins, then the configuration, then
// the extension. Letter case is ignored in all three, so "data.JSON" is decoded as JSON.
TEST_F(FileReader, FormatComesFromTheInputTheConfigurationOrTheExtension) {
  const std::string json = dir_.write("data.JSON", "{\"a\": [1, 2.5]}");
  const std::string yaml = dir_.write("conf.yaml", "a: 1\n");
  // The tab is not taken as a separator: the extension selects csv, but the header stays the
  // single column "a\tb", as the expected row shows.
  const std::string tsv = dir_.write("t.tsv", "a\tb\n1\t2\n");
  const std::string env = dir_.write(".env", "K=V");
  const std::string toml = dir_.write("c.toml", "[s]\nk = 'v'\n");
  struct Case {
    std::string path;
    ValueMap config;
    Value format_input;
    Value content;
    std::string format;
  };
  // The row with configuration "binary" and input "Auto" yields binary, so an input of auto defers
  // to the configuration instead of going straight to the extension. A null configured format
  // counts as not set. The reported format is the canonical name: input "TXT" comes back as
  // "text".
  const std::vector<Case> cases{
      {json, {}, Value(), Value(ValueMap{{"a", Array{1, 2.5}}}), "json"},
      {yaml, {}, Value(), Value("a: 1\n"), "text"},
      {tsv, {}, Value(), Value(Array{ValueMap{{"a\tb", "1\t2"}}}), "csv"},
      {env, {}, Value(), Value::bytes("K=V"), "binary"},
      {toml, {}, Value(), Value(ValueMap{{"s", ValueMap{{"k", "v"}}}}), "toml"},
      {json, {}, Value("TXT"), Value("{\"a\": [1, 2.5]}"), "text"},
      {json, {{"format", "binary"}}, Value("Auto"), Value::bytes("{\"a\": [1, 2.5]}"), "binary"},
      {json, {{"format", Value()}}, Value("auto"), Value(ValueMap{{"a", Array{1, 2.5}}}), "json"},
      {yaml, {{"format", "TEXT"}}, Value(), Value("a: 1\n"), "text"},
  };
  for (const Case& c : cases) {
    ValueMap inputs{{"path", c.path}};
    // A null in the table means the input is left out altogether, so these rows run without a
    // format key rather than with a null one.
    if (!c.format_input.is_null()) inputs.insert("format", c.format_input);
    auto out = run(*reader(c.config), std::move(inputs));
    ASSERT_TRUE(out) << c.path << ": " << error_of(out);
    EXPECT_EQ(*out->find("content"), c.content) << c.path;
    EXPECT_EQ(*out->find("format"), Value(c.format)) << c.path;
  }
  // A format of another kind, or naming none, is refused, in the input and in the
  // configuration: read as absent it would read the file in another form.
  const std::string known = R"("auto", "text", "txt", "plain", "binary", "bin", "json", "csv", "toml")";
  EXPECT_EQ(error_of(run(*reader({}), {{"path", yaml}, {"format", 7}})),
            "invalid input 'format': expected a string, one of " + known + ", got an integer (value not shown)");
  // "yaml" and "xml" are refused as format names although a .yaml file can be read: the extension
  // falls back to text, an explicit name does not.
  EXPECT_EQ(error_of(run(*reader({}), {{"path", yaml}, {"format", "xml"}})),
            "invalid input 'format': expected one of " + known + ", got \"xml\" (did you mean \"toml\"?)");
  // The factory is called directly because the refusal comes from create(), before there is a node
  // to run.
  auto made = file_reader_factory()->create(ValueMap{{"format", 3}});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "invalid input 'format': expected a string, one of " + known + ", got an integer (value not shown)");
  auto unknown = file_reader_factory()->create(ValueMap{{"format", "yaml"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid input 'format': expected one of " + known + ", got \"yaml\" (did you mean \"toml\"?)");
}

// The limit is inclusive: a file of 10 bytes passes with a limit of 10 and fails with 9.
TEST_F(FileReader, SizeLimitAdmitsExactlyTheLimit) {
  const std::string path = dir_.write("ten.txt", "0123456789");
  auto exact = run(*reader({{"max_size_bytes", 10}}), {{"path", path}});
  ASSERT_TRUE(exact) << error_of(exact);
  EXPECT_EQ(*exact->find("size_bytes"), Value(10));
  EXPECT_EQ(error_of(run(*reader({{"max_size_bytes", 9}}), {{"path", path}})),
            "resource limit exceeded: file_size (limit: 9 bytes)");
  // A limit written as text is refused, never the 100 MiB default in its place.
  auto textual = file_reader_factory()->create({{"max_size_bytes", "10"}});
  ASSERT_FALSE(textual);
  EXPECT_EQ(textual.error().message(),
            "invalid input 'max_size_bytes': expected a non-negative integer, got a string (value not shown)");
  auto negative = file_reader_factory()->create({{"max_size_bytes", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid input 'max_size_bytes': expected a non-negative integer, got -1");
}

TEST_F(FileReader, AFileBeyondItsSizeIsReadOnlyUpToTheLimit) {
  // A character device reports size 0 and never ends: only limit + 1 bytes are read.
  EXPECT_EQ(error_of(run(*reader({{"max_size_bytes", 4096}, {"format", "binary"}}), {{"path", "/dev/zero"}})),
            "resource limit exceeded: file_size (limit: 4096 bytes)");
}

TEST_F(FileReader, Failures) {
  EXPECT_EQ(error_of(run(*reader(), {{"path", 5}})),
            "invalid input 'path': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*reader(), {})), "missing required input: path");
  const std::string missing = dir_.path("nope.txt");
  // A missing file already fails when it is accessed, whereas the directory on the next line
  // passes that step and fails on reading, hence the two different messages.
  EXPECT_STARTS_WITH(error_of(run(*reader(), {{"path", missing}})), "node execution failed: cannot access file '" + missing + "': ");
  EXPECT_STARTS_WITH(error_of(run(*reader(), {{"path", dir_.path()}})), "node execution failed: failed to read file '" + dir_.path() + "': ");
  const std::string bad_json = dir_.write("bad.json", "{");
  EXPECT_STARTS_WITH(error_of(run(*reader(), {{"path", bad_json}})), "node execution failed: JSON parse failed: ");
  // The header has two fields and the data row one. The row is reported as 1, so the header line
  // is not counted as row 1.
  const std::string bad_csv = dir_.write("bad.csv", "a,b\n1\n");
  EXPECT_STARTS_WITH(error_of(run(*reader(), {{"path", bad_csv}})), "node execution failed: failed to read CSV row 1: ");
  const std::string empty = dir_.write("empty.txt", "");
  auto out = run(*reader(), {{"path", empty}});
  ASSERT_TRUE(out);
  // An empty file is a success with empty text, not an error. Comparing the whole map also catches
  // an output that should not be there.
  EXPECT_EQ(*out, (ValueMap{{"content", ""}, {"format", "text"}, {"size_bytes", 0}}));
}

// The writer's counterpart of the fixture above. Tests that need a particular mode pass it in the
// configuration; the default replaces an existing file atomically and creates missing directories.
class FileWriter : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> writer(ValueMap config = {}) { return make_node(*file_writer_factory(), std::move(config)); }
  testing::ScratchDir dir_;
};

TEST_F(FileWriter, FormatsDecideTheBytes) {
  struct Case {
    std::string file;
    Value format_input;
    Value content;
    std::string bytes;
    std::string format;
  };
  // Order matters for hi.txt: the second row replaces the file the first one wrote, and the bytes
  // are checked after each run. Names without an extension give binary, where a string is written
  // as it stands. " auto" shows that surrounding space is ignored, and the explicit length 2 keeps
  // the leading NUL byte in the string.
  const std::vector<Case> cases{
      {"o.json", Value(), Value(ValueMap{{"a", 1}}), "{\n  \"a\": 1\n}", "json"},
      {"hi.txt", Value(), Value("hi"), "hi", "text"},
      {"hi.txt", Value("JSON"), Value("hi"), "\"hi\"", "json"},
      {"notes", Value(), Value("as is"), "as is", "binary"},
      {"blob", Value(" auto"), Value::bytes(std::string("\x00\x01", 2)), std::string("\x00\x01", 2), "binary"},
      {"c.toml", Value(), Value(ValueMap{{"k", "v"}}), "k = \"v\"\n", "toml"},
  };
  for (const Case& c : cases) {
    ValueMap inputs{{"path", dir_.path(c.file)}, {"content", c.content}};
    if (!c.format_input.is_null()) inputs.insert("format", c.format_input);
    auto out = run(*writer(), std::move(inputs));
    ASSERT_TRUE(out) << c.file << ": " << error_of(out);
    EXPECT_EQ(dir_.read(c.file), c.bytes) << c.file;
    // size_bytes counts the encoded bytes, not the content: "hi" written as JSON gains two quotes
    // and is reported as 4.
    EXPECT_EQ(*out, (ValueMap{{"path", dir_.path(c.file)},
                              {"size_bytes", static_cast<std::int64_t>(c.bytes.size())},
                              {"format", c.format}}));
  }
  // Nothing but the targets is left: every temporary file was renamed.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"blob", "c.toml", "hi.txt", "notes", "o.json"}));
}

TEST_F(FileWriter, SerializationFailuresWriteNothing) {
  EXPECT_EQ(error_of(run(*writer(), {{"path", dir_.path("data.csv")}, {"content", "x"}})),
            "node execution failed: CSV serialization should be handled by CSVProcessorNode");
  EXPECT_STARTS_WITH(error_of(run(*writer(), {{"path", dir_.path("n.toml")}, {"content", Value()}})), "node execution failed: TOML serialization failed: ");
  // Has to come before the successful write below. The empty directory shows that the content is
  // serialized before a target or temporary file is created.
  EXPECT_TRUE(dir_.names().empty());
  // The json input overrides the configured csv, and the .csv extension has no say once a format
  // is named, so the write succeeds.
  EXPECT_TRUE(run(*writer({{"format", "csv"}}), {{"path", dir_.path("data.csv")}, {"content", "x"}, {"format", "json"}}));
}

TEST_F(FileWriter, AppendAddsAndReportsTheBytesAppended) {
  // Atomic is switched on as well, yet both parts survive: append mode adds to the file in place
  // instead of replacing it. The mode name is accepted in capitals.
  auto appender = writer({{"mode", "APPEND"}, {"atomic", true}});
  for (const char* part : {"ab", "cd"}) {
    auto out = run(*appender, {{"path", dir_.path("log.txt")}, {"content", part}});
    ASSERT_TRUE(out) << error_of(out);
    // The second run also reports 2, although the file then holds 4 bytes: the size is that of the
    // part just added.
    EXPECT_EQ(*out->find("size_bytes"), Value(2));
  }
  EXPECT_EQ(dir_.read("log.txt"), "abcd");
  EXPECT_STARTS_WITH(error_of(run(*appender, {{"path", dir_.path()}, {"content", "x"}})), "node execution failed: failed to open file '" + dir_.path() + "' for append: ");
}

TEST_F(FileWriter, OverwriteReplacesAtomicallyOrDirectly) {
  dir_.write("t.txt", "old and longer");
  // Each new content is shorter than what it replaces, which exposes a missing truncation: the
  // direct pass writes "x" over "new" and would otherwise leave "xew".
  for (bool atomic : {true, false}) {
    auto out = run(*writer({{"atomic", atomic}}), {{"path", dir_.path("t.txt")}, {"content", atomic ? "new" : "x"}});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(dir_.read("t.txt"), atomic ? "new" : "x");
  }
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"t.txt"});
  // A directory at the target makes both ways fail, but at different steps: the atomic one has
  // written its temporary file and fails on the rename, the direct one cannot write the file at
  // all.
  std::filesystem::create_directories(dir_.path("d.txt"));
  EXPECT_STARTS_WITH(error_of(run(*writer(), {{"path", dir_.path("d.txt")}, {"content", "x"}})), "node execution failed: failed to rename temp file to '" + dir_.path("d.txt") + "': ");
  EXPECT_STARTS_WITH(error_of(run(*writer({{"atomic", false}}), {{"path", dir_.path("d.txt")}, {"content", "x"}})), "node execution failed: failed to write file '" + dir_.path("d.txt") + "': ");
  // The temporary file must be removed after the failed rename, or it would show up as a third
  // name.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"d.txt", "t.txt"}));
}

TEST_F(FileWriter, AnAtomicReplacementKeepsThePermissionsOfTheFileItReplaces) {
  const std::string secret = dir_.write("secret.txt", "old");
  // Sets a mode narrower than the usual default for new files. A replacement that did not copy it
  // would typically end up readable by others, for example 0644 under a umask of 022.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(run(*writer(), {{"path", secret}, {"content", "new"}}));
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_.read("secret.txt"), "new");
}

TEST_F(FileWriter, DirectoriesAreCreatedOnlyWhenAsked) {
  EXPECT_TRUE(run(*writer(), {{"path", dir_.path("a/b/c.txt")}, {"content", "x"}}));
  EXPECT_EQ(dir_.read("a/b/c.txt"), "x");
  // The prefix stops at ".tmp." because the rest of the temporary name varies. It also shows that
  // the temporary file sits beside its target, so a missing parent directory already stops that
  // first write.
  EXPECT_STARTS_WITH(error_of(run(*writer({{"create_dirs", false}}), {{"path", dir_.path("n/c.txt")}, {"content", "x"}})), "node execution failed: failed to write temp file '" + dir_.path("n/c.txt") + ".tmp.");
  // A regular file stands where a parent directory is needed, so creating the directories fails
  // even though it is enabled.
  dir_.write("file", "");
  EXPECT_STARTS_WITH(error_of(run(*writer(), {{"path", dir_.path("file/c.txt")}, {"content", "x"}})), "node execution failed: failed to create directories for '" + dir_.path("file/c.txt") + "': ");
}

TEST_F(FileWriter, FailModeRefusesAnythingAtThePath) {
  for (bool atomic : {true, false}) {
    auto careful = writer({{"mode", "fail"}, {"atomic", atomic}});
    // Separate names per pass, since the first write of a pass needs a free path.
    const std::string name = atomic ? "a.txt" : "d.txt";
    ASSERT_TRUE(run(*careful, {{"path", dir_.path(name)}, {"content", "first"}}));
    EXPECT_EQ(error_of(run(*careful, {{"path", dir_.path(name)}, {"content", "second"}})),
              "node execution failed: file already exists: " + dir_.path(name));
    EXPECT_EQ(dir_.read(name), "first");
  }
  std::filesystem::create_directories(dir_.path("dir"));
  // "error_if_exists" names the same mode as "fail", and a directory at the path counts as
  // existing too.
  EXPECT_EQ(error_of(run(*writer({{"mode", "error_if_exists"}}), {{"path", dir_.path("dir")}, {"content", "x"}})),
            "node execution failed: file already exists: " + dir_.path("dir"));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"a.txt", "d.txt", "dir"}));
}

TEST_F(FileWriter, FailModeLetsExactlyOneOfManyConcurrentWritersWin) {
  for (bool atomic : {true, false}) {
    auto careful = writer({{"mode", "fail"}, {"atomic", atomic}});
    const std::string path = dir_.path(atomic ? "race-atomic.txt" : "race-direct.txt");
    // Declared after the node and the path that the tasks capture by reference, so it is destroyed
    // first. Futures from std::async wait for their task on destruction, which keeps those
    // references valid.
    std::vector<std::future<workflow::NodeResult>> writers;
    // std::launch::async is needed for a real race: deferred tasks would run one after another
    // inside get(). The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < 16; ++i)
      writers.push_back(std::async(std::launch::async, [&, i] {
        return run(*careful, {{"path", path}, {"content", std::to_string(i)}});
      }));
    int won = 0;
    for (auto& w : writers) {
      auto result = w.get();
      if (result) {
        ++won;
      } else {
        EXPECT_EQ(error_of(result), "node execution failed: file already exists: " + path);
      }
    }
    // A node that first checked for the file and then wrote it could let several writers succeed.
    // One winner means that the check and the creation are a single step.
    EXPECT_EQ(won, 1) << (atomic ? "atomic" : "direct");
  }
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"race-atomic.txt", "race-direct.txt"}));
}

TEST_F(FileWriter, ConfigurationKeysAreChecked) {
  auto unknown = file_writer_factory()->create({{"mode", "fail"}, {"encoding", "utf8"}});
  ASSERT_FALSE(unknown);
  EXPECT_CONTAINS(unknown.error().message(), "encoding");
  // The same unknown key is accepted once the configuration itself carries the flag that allows
  // it.
  EXPECT_TRUE(file_writer_factory()->create({{"encoding", "utf8"}, {"allow_unknown_config_keys", true}}));
  EXPECT_EQ(error_of(run(*writer(), {{"content", "x"}})), "missing required input: path");
  EXPECT_EQ(error_of(run(*writer(), {{"path", dir_.path("x")}})), "missing required input: content");
}

}  // namespace
}  // namespace verided::nodes::file

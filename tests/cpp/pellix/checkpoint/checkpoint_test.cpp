/*
 * Checks agent checkpoints from the document form up to storage. The first tests compare a
 * checkpoint built in code with a golden file, read it back, and pin down which inputs the reader
 * accepts and how it words its refusals. The storage tests then run the same operations on the
 * in-memory and the file storage, and after that cover what is particular to files: layout,
 * listing and ids that are not one file name. Files go into a scratch directory that is removed
 * when its owner goes out of scope.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/uuid.hpp"
#include "pellix/checkpoint/agent_checkpoint.hpp"
#include "pellix/checkpoint/storage.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::checkpoint {
namespace {

namespace fs = std::filesystem;
using async::testing::run_task;
using core::json::Json;

// Opened in binary mode so that the bytes are compared as stored. A file that cannot be opened
// gives an empty string, which then shows up as a failed comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the parsed value without a check, so it is meant for literals known to be valid JSON.
Json json(std::string_view text) { return core::json::parse(text).value(); }

// The checkpoint the golden document holds.
AgentCheckpoint golden_checkpoint() {
  using namespace std::chrono;
  // Written out as a document, these values must match checkpoint.json byte for byte, so a change
  // here needs the same change in that file. Fields not set keep their defaults.
  AgentCheckpoint c;
  c.checkpoint_id = "cp-1";
  c.agent_name = "researcher";
  c.model = "gpt-4o";
  llm::ConversationTurn ask;
  ask.role = llm::MessageRole::User;
  ask.content = "find \"x\"";
  // Gives 09:15:02.375 on 1 March 2026 in UTC, the same moment that created_at spells out below.
  ask.timestamp = sys_days(2026y / 3 / 1) + 9h + 15min + 2s + 375ms;
  llm::ConversationTurn answer;
  answer.role = llm::MessageRole::Tool;
  answer.tool_results = std::vector<llm::ToolResult>{
      {"c1", "search",
       core::Value(core::ValueMap{{"score", 0.5},
                                  {"hits", core::Value(core::Array{})},
                                  {"raw", core::Value::bytes("\x01\x02")}}),
       false}};
  // A whole second, so the document covers a time without a fraction beside the one with
  // milliseconds.
  answer.timestamp = sys_days(2026y / 3 / 1) + 9h + 15min + 3s;
  c.conversation = {ask, answer};
  c.memory_snapshot = json(R"({"b":[true,null],"a":1})");
  c.created_at = "2026-03-01T09:15:02.375+00:00";
  c.metadata = json("{}");
  c.pending_actions = {Json("step-2")};
  return c;
}

TEST(AgentCheckpointTest, NewCheckpointDefaults) {
  const auto c = AgentCheckpoint::create("agent", "model-x");
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(c.checkpoint_id.size(), 36u);
  EXPECT_TRUE(core::Uuid::parse(c.checkpoint_id));
  EXPECT_EQ(c.checkpoint_id, core::Uuid::parse(c.checkpoint_id)->to_string());  // lower case
  EXPECT_EQ(c.agent_name, "agent");
  EXPECT_EQ(c.model, "model-x");
  EXPECT_TRUE(c.conversation.empty());
  EXPECT_TRUE(c.memory_snapshot.is_null() && c.tool_state.is_null());
  EXPECT_EQ(c.metadata, json("{}"));
  EXPECT_FALSE(c.parent_checkpoint_id || c.workflow_state);
  EXPECT_TRUE(c.pending_actions.empty() && c.completed_actions.empty());
  // The shortest form, such as 2026-03-01T09:15:02+00:00, has 19 characters for date and time and
  // 6 for the offset. The check is fatal because the next line subtracts 6 from the size.
  ASSERT_GE(c.created_at.size(), 25u);
  EXPECT_EQ(c.created_at.substr(c.created_at.size() - 6), "+00:00");
  EXPECT_NE(AgentCheckpoint::create("agent", "m").checkpoint_id, c.checkpoint_id);
}

TEST(AgentCheckpointTest, DocumentMatchesTheGoldenFileAndReadsBack) {
  const std::string golden = read_file(fs::path(VERIDED_PELLIX_GOLDEN_DIR) / "checkpoint.json");
  const AgentCheckpoint c = golden_checkpoint();
  EXPECT_EQ(write_checkpoint_document(c), golden);
  auto back = read_checkpoint_document(golden);
  ASSERT_TRUE(back) << back.error().to_string();
  // Bytes come back as their base64 text; everything else as written.
  AgentCheckpoint expected = c;
  (*expected.conversation[1].tool_results)[0].content.as_object()["raw"] = core::Value("AQI=");
  EXPECT_EQ(*back, expected);
}

TEST(AgentCheckpointTest, ReadingTakesDefaultsSkipsUnknownKeysAndAcceptsTheArrayForm) {
  const std::string minimal =
      R"({"checkpoint_id":"x","agent_name":"a","model":"m","conversation":[],"memory_snapshot":null,)"
      R"("tool_state":{"n":1.0},"created_at":"not parsed","metadata":{"k":[1]},"span_id":"s-9"})";
  // White space around the document is accepted, unlike other trailing text, which is refused in
  // the next test.
  auto read = read_checkpoint_document("  \n" + minimal + "\n ");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_TRUE(read->pending_actions.empty() && read->completed_actions.empty());
  EXPECT_FALSE(read->parent_checkpoint_id || read->workflow_state);
  // The creation time is kept as plain text; reading does not check that it is a date.
  EXPECT_EQ(read->created_at, "not parsed");
  EXPECT_TRUE(read->tool_state.find("n")->if_float());  // 1.0 stays a float
  // An unknown key is accepted but not kept, so reading a document and writing it again loses it.
  EXPECT_EQ(write_checkpoint_document(*read).find("span_id"), std::string::npos);

  // The array form goes by position and has 12 places: the parent id is the ninth and the workflow
  // state the last.
  auto array = read_checkpoint_document(R"(["x","a","m",[],null,null,"t",{},"p",[1],[],{"w":2}])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->parent_checkpoint_id, "p");
  EXPECT_EQ(array->workflow_state, json(R"({"w":2})"));
  // Eight values are enough, since the last four places may be left off. Seven are refused,
  // because metadata is then missing.
  auto short_tail = read_checkpoint_document(R"(["x","a","m",[],null,null,"t",{}])");
  ASSERT_TRUE(short_tail);
}

TEST(AgentCheckpointTest, ReaderRefusalsAreSerializationErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string prefix;  // the display up to the position
  };
  const std::vector<Case> cases = {
      {"no metadata",
       R"({"checkpoint_id":"x","agent_name":"a","model":"m","conversation":[],"memory_snapshot":null,)"
       R"("tool_state":null,"created_at":"t"})",
       "serialization error: missing field `metadata` at line 1 column "},
      {"seven values", R"(["x","a","m",[],null,null,"t"])",
       "serialization error: invalid length 7, expected struct AgentCheckpoint with 12 elements at "
       "line 1 column "},
      {"null pending actions",
       R"({"checkpoint_id":"x","agent_name":"a","model":"m","conversation":[],"memory_snapshot":null,)"
       R"("tool_state":null,"created_at":"t","metadata":{},"pending_actions":null})",
       "serialization error: invalid type: null, expected a sequence at line 1 column "},
      {"repeated key", R"({"model":"a","model":"b"})",
       "serialization error: duplicate field `model` at line 1 column "},
      {"bad turn inside", R"(["x","a","m",[{"role":"robot"}],null,null,"t",{}])",
       "serialization error: unknown variant `robot`, expected one of `system`, `user`, "
       "`assistant`, `tool` at line 1 "
       "column "},
      {"trailing text", R"(["x","a","m",[],null,null,"t",{}] x)",
       "serialization error: trailing characters at line 1 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_checkpoint_document(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), llm::AgentError::Kind::Serialization);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The prefixes stop before the column number, which is left unchecked.
    EXPECT_EQ(read.error().to_string().rfind(c.prefix, 0), 0u) << read.error().to_string();
  }
}

class ScratchDir {
 public:
  // Only works out a unique path and creates nothing, so a test can check that the storage makes
  // its own directory.
  ScratchDir()
      : root_(fs::temp_directory_path() /
              ("verided-checkpoints-" + core::Uuid::new_v4().to_string())) {}
  ~ScratchDir() {
    // The form with an error code does not throw for a failed removal, which matters in a
    // destructor. A directory that was never created is no error either.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& path() const { return root_; }
  // Lists one level only and needs the directory to exist. The names are sorted because directory
  // order is unspecified.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path root_;
};

AgentCheckpoint checkpoint_of(std::string id, std::string agent) {
  auto c = AgentCheckpoint::create(std::move(agent), "m");
  // Replaces the random id from create with a fixed one that the tests can look up.
  c.checkpoint_id = std::move(id);
  return c;
}

// The four operations, the same for both storages where they agree.
class StorageContractTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<CheckpointStorage> make() {
    if (GetParam() == "memory") return std::make_unique<InMemoryCheckpointStorage>();
    // Neither directory level exists yet, so the first save has to create both.
    return std::make_unique<FileCheckpointStorage>((dir_.path() / "nested" / "store").string());
  }
  ScratchDir dir_;
};

TEST_P(StorageContractTest, SaveLoadListReplaceRemove) {
  auto storage = make();
  auto one = checkpoint_of("one", "a");
  one.metadata = json(R"({"step":1})");
  EXPECT_EQ(run_task(storage->save(one)).value(), "one");
  ASSERT_TRUE(run_task(storage->save(checkpoint_of("two", "a"))));
  ASSERT_TRUE(run_task(storage->save(checkpoint_of("three", "b"))));
  EXPECT_EQ(run_task(storage->load("one")).value(), one);

  // The order of a listing is not part of what both storages agree on, so the ids are sorted
  // before they are compared.
  auto listed = run_task(storage->list("a")).value();
  std::vector<std::string> ids;
  for (const auto& c : listed) ids.push_back(c.checkpoint_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"one", "two"}));
  // Agent names are matched with case: "A" does not find the checkpoints of "a".
  EXPECT_TRUE(run_task(storage->list("A")).value().empty());

  one.metadata = json(R"({"step":2})");
  // Saving under an id already in use replaces the checkpoint instead of failing.
  ASSERT_TRUE(run_task(storage->save(one)));
  EXPECT_EQ(run_task(storage->load("one")).value().metadata, json(R"({"step":2})"));
  ASSERT_TRUE(run_task(storage->remove("one")));
  auto gone = run_task(storage->load("one"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), llm::AgentError::Kind::Memory);
  // Only "two" is left for this agent: "one" was replaced, not doubled, and then removed.
  EXPECT_EQ(run_task(storage->list("a")).value().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Storages, StorageContractTest, ::testing::Values("memory", "file"));

TEST(CheckpointStorageTest, MissingIdsDifferBetweenTheStorages) {
  ScratchDir dir;
  InMemoryCheckpointStorage memory;
  FileCheckpointStorage file(dir.path().string());
  EXPECT_EQ(run_task(memory.load("nope")).error().to_string(),
            "memory error: checkpoint not found: nope");
  // Removing an unknown id succeeds in memory, while the file storage below reports the failed
  // delete.
  EXPECT_TRUE(run_task(memory.remove("nope")));

  // This must come before the first save, while the directory is still missing. The load after the
  // save then fails because of the file itself.
  EXPECT_EQ(run_task(file.list("a")).error().to_string(),
            "memory error: read dir: No such file or directory");
  ASSERT_TRUE(run_task(file.save(checkpoint_of("first", "a"))));  // creates the directory
  EXPECT_EQ(run_task(file.load("nope")).error().to_string(),
            "memory error: read checkpoint nope: No such file or directory");
  EXPECT_EQ(run_task(file.remove("nope")).error().to_string(),
            "memory error: delete checkpoint: No such file or directory");
}

TEST(CheckpointStorageTest, FileLayoutOnDisk) {
  ScratchDir dir;
  FileCheckpointStorage file(dir.path().string());
  const auto c = golden_checkpoint();
  ASSERT_TRUE(run_task(file.save(c)));
  ASSERT_TRUE(run_task(file.save(c)));  // the same id again: one file, no temporary left
  EXPECT_EQ(dir.names(), std::vector<std::string>{"cp-1.json"});
  EXPECT_EQ(read_file(dir.path() / "cp-1.json"),
            read_file(fs::path(VERIDED_PELLIX_GOLDEN_DIR) / "checkpoint.json"));

  // An empty id is stored as ".json": loadable, but not listed (the name has no extension).
  ASSERT_TRUE(run_task(file.save(checkpoint_of("", "a"))));
  EXPECT_TRUE(fs::exists(dir.path() / ".json"));
  EXPECT_EQ(run_task(file.load("")).value().agent_name, "a");
  EXPECT_TRUE(run_task(file.list("a")).value().empty());
}

TEST(CheckpointStorageTest, ListingReadsOnlyCheckpointDocuments) {
  ScratchDir dir;
  FileCheckpointStorage file(dir.path().string());
  ASSERT_TRUE(run_task(file.save(checkpoint_of("of-a", "a"))));
  ASSERT_TRUE(run_task(file.save(checkpoint_of("of-b", "b"))));
  std::ofstream(dir.path() / "notes.txt") << "not a checkpoint";
  // It has the right extension but cut-off JSON. Listing passes over it instead of failing.
  std::ofstream(dir.path() / "broken.json") << "{\"checkpoint_id\":";
  // The extension is matched with case, so this valid document for agent "a" is not listed.
  std::ofstream(dir.path() / "upper.JSON") << read_file(dir.path() / "of-a.json");
  // A temporary file holding a full document must not be listed either; its name does not end in
  // ".json".
  std::ofstream(dir.path() / ".of-a.json.tmp.0000") << read_file(dir.path() / "of-a.json");
  // A file whose recorded id is not its name is listed and loaded as recorded.
  std::ofstream(dir.path() / "renamed.json") << read_file(dir.path() / "of-a.json");
  auto listed = run_task(file.list("a"));
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Of the seven files only of-a.json and renamed.json count: of-b.json belongs to another agent
  // and the other four are not taken as checkpoints. Both entries carry the id "of-a" recorded
  // inside them.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].checkpoint_id, "of-a");
  EXPECT_EQ((*listed)[1].checkpoint_id, "of-a");
  EXPECT_EQ(run_task(file.load("renamed")).value().checkpoint_id, "of-a");

  // An entry that has the extension but cannot be read as a file fails the whole listing, unlike a
  // document that does not parse.
  fs::create_directory(dir.path() / "folder.json");
  EXPECT_EQ(run_task(file.list("a")).error().to_string(),
            "memory error: read file: Is a directory");
}

TEST(CheckpointStorageTest, IdsThatAreNotOneFileNameTouchNoFile) {
  ScratchDir dir;
  FileCheckpointStorage file((dir.path() / "store").string());
  fs::create_directories(dir.path() / "store");
  // Stands where "../victim" would lead from the store once ".json" is added, so an id used as a
  // path would change or remove it.
  std::ofstream(dir.path() / "victim.json") << "keep";
  // The length is given for the id with a NUL inside, since the literal alone would end at the NUL
  // and leave just "a".
  const std::vector<std::string> ids = {"../victim", "a/b", "a\\b", std::string("a\0b", 3), "c:d"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto c = checkpoint_of(id, "a");
    // Save, load and remove must each refuse the id with the same kind of error and the same
    // opening words.
    for (auto refused : {run_task(file.save(c)).error(), run_task(file.load(id)).error(),
                         run_task(file.remove(id)).error()}) {
      EXPECT_EQ(refused.kind(), llm::AgentError::Kind::Memory);
      EXPECT_EQ(refused.to_string().rfind("memory error: invalid checkpoint id ", 0), 0u)
          << refused.to_string();
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "store"));
  EXPECT_EQ(read_file(dir.path() / "victim.json"), "keep");

  InMemoryCheckpointStorage memory;  // an ordinary key there
  ASSERT_TRUE(run_task(memory.save(checkpoint_of("../victim", "a"))));
  EXPECT_TRUE(run_task(memory.load("../victim")));
}

}  // namespace
}  // namespace verided::pellix::checkpoint

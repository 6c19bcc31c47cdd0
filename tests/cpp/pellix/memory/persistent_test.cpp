/*
 * Exercises file-backed memory on real files, with a JSON and a SQLite backend behind one type.
 * The fixture gives each test that opens a store a fresh temporary directory, and the tests check
 * both what the store returns and what lies on disk, often by opening the same path again. The
 * JSON backend writes its whole map through a temporary file and a rename; the SQLite one keeps
 * each value as JSON text in a row. Failures come back as error texts, matched in full or, where
 * more detail follows, by prefix.
 */
#include "pellix/memory/persistent.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sql/pool.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::memory {
namespace {

namespace fs = std::filesystem;
using async::testing::run_task;

class PersistentMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X characters in place, so the pattern must be a
    // writable string and holds the directory's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "verided-memory-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string& p, std::string_view text) { std::ofstream(p) << text; }
  PersistentMemory open(const std::string& p, MemoryBackend b) {
    auto m = run_task(PersistentMemory::open(p, b));
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    return std::move(*m);
  }
  // Counts what lies directly in the test directory, which is how the JSON tests detect a
  // left-over temporary file.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST(MemoryBackendName, ParsesCaseInsensitively) {
  EXPECT_EQ(*parse_memory_backend("SQLite"), MemoryBackend::Sqlite);
  EXPECT_EQ(*parse_memory_backend("json"), MemoryBackend::Json);
  // The name is lower-cased before it is quoted: "YAML" is reported as "yaml".
  EXPECT_EQ(parse_memory_backend("YAML").error().to_string(),
            R"(memory error: unknown storage format: "yaml"; expected "json" or "sqlite")");
}

TEST_F(PersistentMemoryTest, JsonFileFollowsEveryChange) {
  const std::string file = path("memory.json");
  PersistentMemory m = open(file, MemoryBackend::Json);
  // Opening creates no file; it appears with the first store.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(run_task(m.store("a", Value(1))));
  ASSERT_TRUE(run_task(m.store("b", Value(core::Array{Value(true), Value(core::ValueMap{})}))));
  EXPECT_EQ(entries(), 1u);  // no temporary file stays behind
  const std::string text = read(file);
  EXPECT_EQ(text, "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    {}\n  ]\n}");

  PersistentMemory again = open(file, MemoryBackend::Json);
  EXPECT_EQ(*run_task(again.recall("a")), Value(1));
  // The * unwraps the result of the call, and the optional inside is empty for an unknown key.
  EXPECT_FALSE(*run_task(again.recall("zzz")));
  ASSERT_TRUE(run_task(again.store("a", Value("replaced"))));
  EXPECT_EQ(*run_task(again.recall("a")), Value("replaced"));
  ASSERT_TRUE(run_task(again.remove("missing")));
  auto keys = *run_task(again.keys());
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"a", "b"}));
  ASSERT_TRUE(run_task(again.clear()));
  EXPECT_EQ(read(file), "{}");
  EXPECT_FALSE(again.is_database());
}

TEST_F(PersistentMemoryTest, ValuesComeBackInTheirJsonFormOnlyAfterAReopen) {
  const std::string file = path("forms.json");
  const std::string db = path("forms.db");
  PersistentMemory json = open(file, MemoryBackend::Json);
  PersistentMemory sqlite = open(db, MemoryBackend::Sqlite);
  for (PersistentMemory* m : {&json, &sqlite}) {
    // The explicit length is needed because the first byte is zero and would end a plain C string.
    ASSERT_TRUE(run_task(m->store("b", Value::bytes(std::string_view("\x00\xff", 2)))));
    ASSERT_TRUE(run_task(m->store("nan", Value(std::nan("")))));
    // Beyond 2^53, where a double no longer holds every integer, so a detour through floating
    // point would change it.
    ASSERT_TRUE(run_task(m->store("big", Value(INT64_MAX))));
  }
  // The JSON store serves what it was given until it is read from its file again.
  EXPECT_TRUE(run_task(json.recall("b"))->value().is_bytes());
  EXPECT_TRUE(std::isnan(*run_task(json.recall("nan"))->value().if_float()));
  PersistentMemory reopened = open(file, MemoryBackend::Json);
  // The SQLite store is not reopened: it returns the JSON form at once, since it keeps values as
  // JSON text.
  for (PersistentMemory* m : {&reopened, &sqlite}) {
    // Base64 of the bytes 00 ff: the 16 bits split into 000000, 001111 and 1111 padded to 111100,
    // giving A, P and 8, then one = as filler.
    EXPECT_EQ(*run_task(m->recall("b"))->value().if_string(), "AP8=");
    EXPECT_TRUE(run_task(m->recall("nan"))->value().is_null());
    EXPECT_EQ(*run_task(m->recall("big"))->value().if_integer(), INT64_MAX);
  }
}

TEST_F(PersistentMemoryTest, JsonFileContentsOnOpen) {
  // The bool tells whether opening succeeds. A blank or empty file is accepted; otherwise the root
  // must be a single JSON object with nothing after it.
  const std::pair<std::string_view, bool> cases[] = {{"   \n\t", true}, {"", true}, {"[]", false}, {"42", false},
                                                     {"{\"k\": 1} x", false}, {"{\"k\": {\"n\": [1]}}", true}};
  for (const auto& [text, opens] : cases) {
    const std::string file = path("case.json");
    write(file, text);
    auto m = run_task(PersistentMemory::open(file, MemoryBackend::Json));
    EXPECT_EQ(m.has_value(), opens) << text;
    if (!m) {
      EXPECT_EQ(m.error().to_string().rfind("memory error: failed to parse JSON memory file at " + file + ": ", 0), 0u)
          << m.error().to_string();
    }
  }
}

TEST_F(PersistentMemoryTest, JsonWriteFailureKeepsTheChangeForTheNextWrite) {
  const std::string file = path("m.json");
  PersistentMemory m = open(file, MemoryBackend::Json);
  fs::create_directory(file);  // the rename onto the target cannot succeed now
  auto failed = run_task(m.store("b", Value(2)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().rfind("memory error: failed to rename temp file " + dir_.string() + "/.m.json.tmp", 0),
            0u)
      << failed.error().to_string();
  EXPECT_EQ(entries(), 1u);  // the temporary file is gone
  fs::remove(file);
  // Storing "c" writes the whole map, so "b", which stayed in memory when its write failed,
  // reaches the file as well.
  ASSERT_TRUE(run_task(m.store("c", Value(3))));
  EXPECT_EQ(read(file), "{\n  \"b\": 2,\n  \"c\": 3\n}");
}

TEST_F(PersistentMemoryTest, SqliteStoreOnARealFile) {
  const std::string file = path("memory.db");
  {
    // Scoped so that this store is destroyed before the file is opened again: the keys seen
    // afterwards come from disk.
    PersistentMemory m = open(file, MemoryBackend::Sqlite);
    EXPECT_TRUE(m.is_database());
    for (const char* k : {"b", "a", "B"}) ASSERT_TRUE(run_task(m.store(k, Value(core::ValueMap{{"k", k}}))));
    ASSERT_TRUE(run_task(m.store("a", Value(2.5))));
    // Keys come back in byte order, upper case first: B is 0x42, a is 0x61. Storing "a" twice
    // leaves one entry.
    EXPECT_EQ(*run_task(m.keys()), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(*run_task(m.recall("a")), Value(2.5));
    EXPECT_FALSE(*run_task(m.recall("none")));
    ASSERT_TRUE(run_task(m.remove("none")));
    ASSERT_TRUE(run_task(m.remove("B")));
  }
  PersistentMemory reopened = open(file, MemoryBackend::Sqlite);
  EXPECT_EQ(*run_task(reopened.keys()), (std::vector<std::string>{"a", "b"}));

  // The file itself, through a connection of its own.
  auto pool = run_task(sql::Pool::connect("sqlite://" + file));
  ASSERT_TRUE(pool);
  // WAL mode is recorded in the database file, so a separate connection sees it too.
  auto mode = run_task(pool->fetch_one(sql::Query("PRAGMA journal_mode")));
  EXPECT_EQ(*mode->get<std::string>(0), "wal");
  // sqlite_master keeps the text of the CREATE TABLE statement, inner spaces included, so even a
  // change of indentation in the store's SQL fails here.
  auto schema = run_task(pool->fetch_one(sql::Query("SELECT sql FROM sqlite_master WHERE name = 'kv_store'")));
  EXPECT_EQ(*schema->get<std::string>(0),
            "CREATE TABLE kv_store (\n                    key TEXT PRIMARY KEY,\n                    value TEXT NOT "
            "NULL\n                )");
  auto stored = run_task(pool->fetch_one(sql::Query("SELECT value FROM kv_store WHERE key = 'b'")));
  EXPECT_EQ(*stored->get<std::string>(0), R"({"k":"b"})");
  // Written through the other connection to get a value that is not JSON into the table; the store
  // reports it together with its key on recall.
  ASSERT_TRUE(run_task(pool->execute(sql::Query("INSERT INTO kv_store (key, value) VALUES ('bad', 'not json')"))));
  auto bad = run_task(reopened.recall("bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind(R"(memory error: failed to deserialize value for key "bad": )", 0), 0u);

  // A lookup that fails is an error, not an absent key.
  ASSERT_TRUE(run_task(pool->execute(sql::Query("DROP TABLE kv_store"))));
  auto gone = run_task(reopened.recall("a"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), R"(memory error: failed to read key "a" from SQLite: no such table: kv_store)");
  // Prepared afresh after the change of schema, the statement itself is refused.
  EXPECT_EQ(run_task(reopened.keys()).error().to_string(),
            "memory error: failed to prepare SELECT keys: no such table: kv_store");
  // clear() reports the missing table as an error as well.
  ASSERT_TRUE(run_task(reopened.clear()).has_value() == false);
  run_task(pool->close());
}

// The parent directory does not exist and opening does not create it, so the open itself fails and
// names the path.
TEST_F(PersistentMemoryTest, SqliteOpenFailure) {
  auto m = run_task(PersistentMemory::open(path("no-such-dir/x.db"), MemoryBackend::Sqlite));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().to_string().rfind("memory error: failed to open SQLite memory at " + path("no-such-dir/x.db") + ": ", 0),
            0u);
}

}  // namespace
}  // namespace verided::pellix::memory

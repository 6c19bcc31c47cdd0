// The unified memory over each of its three backends: values stored and read back, missing
// keys, removal, clearing, a persistent store reopened on its path, and the automatic
// choice of backend.
#include "pellix/agents/dx/unified_memory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_task.hpp"

namespace verided::pellix::agents::dx {
namespace {

using async::testing::run_task;

// Gives each test a directory of its own and wraps the asynchronous calls, so that test bodies can
// work with plain values.
class UnifiedMemoryBackends : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel processes and different tests out of each
  // other's files. The member is initialised when the fixture is built, by which time the current
  // test is known.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("unified_memory_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override {
    std::error_code ignored;  // SQLite may still be dropping its side files
    // The error_code overload reports a failure through its argument instead of throwing, so a
    // leftover file does not fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }

  UnifiedMemory opened(const std::string& file, memory::MemoryBackend format) {
    auto memory = run_task(UnifiedMemory::persistent((dir_ / file).string(), format));
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(memory) << memory.error().to_string();
    return std::move(*memory);
  }

  // Two layers are folded into one: the call may fail, and a successful call may find no value.
  // Both give nullopt, but a failed call is also recorded as a test failure.
  static std::optional<core::Value> value_at(UnifiedMemory& memory, std::string key) {
    auto found = run_task(memory.retrieve(std::move(key)));
    EXPECT_TRUE(found) << found.error().to_string();
    return found ? *found : std::nullopt;
  }

  // Sorting makes the comparison independent of the order in which a backend lists its keys.
  static std::vector<std::string> sorted_keys(UnifiedMemory& memory) {
    auto keys = run_task(memory.keys());
    EXPECT_TRUE(keys) << keys.error().to_string();
    std::vector<std::string> out = keys ? *keys : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(UnifiedMemoryBackends, EveryBackendStoresReadsRemovesAndClears) {
  struct Case {
    std::string name;
    std::function<UnifiedMemory()> make;
  };
  // Factories rather than ready objects, so each backend is created in its own turn of the loop.
  // Both file formats report the name "persistent" and use separate files.
  const std::vector<Case> cases = {
      {"session", [] { return UnifiedMemory::session(); }},
      {"shared", [] { return UnifiedMemory::shared(); }},
      {"persistent", [&] { return opened("store.json", memory::MemoryBackend::Json); }},
      {"persistent", [&] { return opened("store.db", memory::MemoryBackend::Sqlite); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnifiedMemory memory = c.make();
    EXPECT_EQ(memory.backend_name(), c.name);
    core::ValueMap map;
    map.insert("step", core::Value(3));
    ASSERT_TRUE(run_task(memory.store("state", core::Value("active"))));
    // The map is moved into the value, so it must not be used after this line.
    ASSERT_TRUE(run_task(memory.store("progress", core::Value(std::move(map)))));
    EXPECT_EQ(value_at(memory, "state"), std::optional<core::Value>(core::Value("active")));
    auto progress = value_at(memory, "progress");
    ASSERT_TRUE(progress);
    // The nested map is compared as JSON text, which also shows that the number is still an
    // integer after a trip through the backend.
    EXPECT_EQ(progress->to_json_text(), R"({"step":3})");
    // A missing key is a success with an empty optional, not an error.
    EXPECT_EQ(value_at(memory, "absent"), std::optional<core::Value>());
    EXPECT_EQ(sorted_keys(memory), (std::vector<std::string>{"progress", "state"}));
    ASSERT_TRUE(run_task(memory.remove("state")));
    // Removing a key that does not exist succeeds as well, so callers need not look first.
    ASSERT_TRUE(run_task(memory.remove("never there")));
    EXPECT_EQ(sorted_keys(memory), std::vector<std::string>{"progress"});
    ASSERT_TRUE(run_task(memory.clear()));
    EXPECT_EQ(sorted_keys(memory), std::vector<std::string>{});
  }
}

TEST_F(UnifiedMemoryBackends, APersistentStoreReopenedOnItsPathSeesEarlierKeys) {
  for (auto format : {memory::MemoryBackend::Json, memory::MemoryBackend::Sqlite}) {
    const std::string file = format == memory::MemoryBackend::Json ? "kept.json" : "kept.db";
    {
      // The inner block destroys the first store before the second opens the same file, so the
      // value read below has to come from disk.
      UnifiedMemory first = opened(file, format);
      ASSERT_TRUE(run_task(first.store("k", core::Value("v"))));
    }
    UnifiedMemory again = opened(file, format);
    EXPECT_EQ(value_at(again, "k"), std::optional<core::Value>(core::Value("v")));
  }
}

TEST_F(UnifiedMemoryBackends, TheAutomaticChoiceFollowsTheFlagsAndNeedsAPathForPersistence) {
  struct Case {
    bool persistence;
    bool shared;
    std::optional<std::string> path;
    std::string outcome;  // the backend name, or the error
  };
  const std::string path = (dir_ / "auto.json").string();
  // A path alone does not select persistence. The shared row names a directory that does not exist
  // and still succeeds, so an unneeded path is not opened. With both flags set persistence wins,
  // which is why the last row reports the missing path instead of returning a shared memory.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, "session"},
      {false, true, std::nullopt, "shared"},
      {false, false, path, "session"},
      {false, true, "/nonexistent/dir/ignored.json", "shared"},
      {true, false, path, "persistent"},
      {true, true, std::nullopt, "configuration error: UnifiedMemory.auto requires 'path' when persistence=True"},
  };
  for (const auto& c : cases) {
    auto memory = run_task(UnifiedMemory::auto_(c.persistence, c.shared, c.path, memory::MemoryBackend::Json));
    // One string stands for either outcome, so a row expecting an error fails if a backend is
    // returned, and the reverse.
    EXPECT_EQ(memory ? std::string(memory->backend_name()) : memory.error().to_string(), c.outcome);
  }
}

}  // namespace
}  // namespace verided::pellix::agents::dx

/*
 * Runs write_file_atomic against a real scratch directory. Most tests write through it, read the
 * target back and list the directory, so a leftover temporary file fails a test just as wrong
 * bytes do. The fixture gives each test its own directory, and its helpers use binary mode so that
 * bytes come back unchanged. The failure tests look at the returned stage and temporary path, and
 * the last test races two writers against a reader.
 */
#include "core/atomic_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/uuid.hpp"

namespace verided::core {
namespace {

namespace fs = std::filesystem;
using Stage = AtomicWriteFailure::Stage;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fresh UUID keeps runs in parallel apart; a shared directory would break the tests that
    // compare the exact listing.
    dir_ = fs::temp_directory_path() / ("verided-atomic-" + Uuid::new_v4().to_string());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened also reads as "", so an empty result alone does not prove that
  // the file exists; names() settles that.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& p, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Every name in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so only the sorted list can be compared with an
    // expected one.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesLeavingOnlyTheTarget) {
  const std::string target = path("doc.json");
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read(target), "first");
  // The explicit length 7 carries the NUL and "ond" along; without it the string would stop at
  // "sec".
  ASSERT_TRUE(write_file_atomic(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(read(target), std::string("sec\0ond", 7));
  ASSERT_TRUE(write_file_atomic(target, "", {.temp_name = AtomicTempName::Hidden}));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"doc.json"});
}

// The system call would end the path at the NUL and write "doc.json" instead.
TEST_F(AtomicFileTest, APathHoldingANulWritesNothing) {
  const std::string target = path("doc.json");
  put(target, "kept");
  auto written = write_file_atomic(target + std::string("\0.txt", 5), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, AtomicWriteFailure::Stage::Create);
  EXPECT_EQ(read(target), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{"doc.json"});
}

TEST_F(AtomicFileTest, ReplacementKeepsPermissionBits) {
  const std::string target = path("secret.txt");
  put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AtomicFileTest, ExclusiveRefusesAnExistingTargetAndKeepsIt) {
  const std::string target = path("once.txt");
  ASSERT_TRUE(write_file_atomic(target, "one", {.exclusive = true}));
  auto again = write_file_atomic(target, "two", {.exclusive = true});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().stage, Stage::Exists);
  EXPECT_EQ(read(target), "one");
  EXPECT_EQ(names(), std::vector<std::string>{"once.txt"});
}

// Each failure leaves what was there and no temporary file, and names the temporary file
// it used in the requested form.
TEST_F(AtomicFileTest, FailuresLeaveTheOldStateAndNoTemporary) {
  // A directory cannot be replaced by a file: the rename fails after the temporary file
  // was written and synced.
  fs::create_directory(dir_ / "taken");
  put(path("taken/inner"), "kept");
  struct Case {
    std::string target;
    AtomicTempName naming;
    Stage stage;
    std::string temp_prefix;
  };
  // The missing parent fails at Create because the temporary file sits beside its target. Hidden
  // puts the dot before the last path component, as in "missing/.doc.json.tmp.", not before the
  // whole path.
  const std::vector<Case> cases = {
      {path("taken"), AtomicTempName::Suffix, Stage::Rename, path("taken") + ".tmp."},
      {path("taken"), AtomicTempName::Hidden, Stage::Rename, path(".taken.tmp.")},
      {path("missing/doc.json"), AtomicTempName::Suffix, Stage::Create,
       path("missing/doc.json.tmp.")},
      {path("missing/doc.json"), AtomicTempName::Hidden, Stage::Create,
       path("missing/.doc.json.tmp.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto written = write_file_atomic(c.target, "bytes", {.temp_name = c.naming});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().stage, c.stage);
    EXPECT_FALSE(written.error().detail.empty());
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with the
    // prefix".
    EXPECT_EQ(written.error().temp_path.rfind(c.temp_prefix, 0), 0u) << written.error().temp_path;
    EXPECT_EQ(written.error().temp_path.size(), c.temp_prefix.size() + 36);
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    EXPECT_EQ(read(path("taken/inner")), "kept");
  }
}

// Readers racing with writers only ever see one whole version.
TEST_F(AtomicFileTest, ConcurrentReadersSeeWholeVersionsOnly) {
  const std::string target = path("shared.txt");
  // Different letters and lengths make a mixed or cut-off file equal to neither version.
  const std::string a(64 * 1024, 'a');
  const std::string b(96 * 1024, 'b');
  // The target must exist before the reader starts, since a missing file reads as "" and would
  // count as a failure.
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // The writers run in opposite phase: at i = 0 writer 0 writes b and writer 1 writes a.
        if (!write_file_atomic(target, (i + w) % 2 ? a : b)) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = read(target);
      if (seen != a && seen != b) ++failures;
    }
  });
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the reader keeps going for as long as they write.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"shared.txt"});
}

}  // namespace
}  // namespace verided::core

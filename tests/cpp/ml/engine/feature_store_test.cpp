/*
 * Tests a versioned store of feature matrices over two storages, one in memory and one in a
 * directory tree. The fixture makes a fresh temporary directory for each test, opens the store
 * over it or without a root, and removes the directory afterwards. The parameterised suite runs
 * its cases against both storages, so its expectations must hold for either. The remaining tests
 * cover what belongs to one storage: scanning directories, names used as paths, links, lost files
 * and a killed writer for the files, and a poisoned lock for the memory.
 */
#include "ml/engine/feature_store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/event_capture.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

// Counts and names are taken from m, so save accepts the result unless a test alters it. The fixed
// creation time makes two calls for the same matrix compare equal, which the check on loaded
// metadata needs.
FeatureMetadata meta_for(const core::Matrix& m) {
  FeatureMetadata meta;
  for (std::size_t j = 0; j < m.cols(); ++j) meta.feature_names.push_back("f" + std::to_string(j));
  meta.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  meta.row_count = m.rows();
  meta.col_count = m.cols();
  meta.source = "test";
  return meta;
}

// Each cell is base plus its row-major index: matrix(2, 2, 100) holds 100, 101, 102, 103. Distinct
// cells let a comparison notice swapped rows or columns.
core::Matrix matrix(std::size_t rows, std::size_t cols, double base = 0.0) {
  core::Matrix m(rows, cols);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) m(i, j) = base + static_cast<double>(i * cols + j);
  return m;
}

class FeatureStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable string, and base_ can take the
    // path only after the call.
    std::string pattern = (fs::temp_directory_path() / "verided-features-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // One level below the temporary directory, so a name like "../x" would still land inside what
    // TearDown removes.
    root_ = base_ + "/store";
    store_ = open();
  }
  void TearDown() override { fs::remove_all(base_); }
  std::unique_ptr<FeatureStore> open() const {
    // Without a root the store keeps its sets in memory.
    auto s = FeatureStore::open(files_ ? std::optional<std::string>(root_) : std::nullopt);
    EXPECT_TRUE(s.has_value());
    return std::make_unique<FeatureStore>(std::move(*s));
  }
  Result<std::uint64_t, MlError> save(const std::string& name, std::optional<std::uint64_t> v,
                                      const core::Matrix& m) const {
    return store_->save(name, v, m, meta_for(m));
  }
  // Read by SetUp when it opens the store, so a derived fixture has to set it before calling the
  // base SetUp.
  bool files_ = true;
  std::string base_, root_;
  std::unique_ptr<FeatureStore> store_;
};

class FeatureStoreTest : public FeatureStoreFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    files_ = GetParam();
    FeatureStoreFixture::SetUp();
  }
};

TEST_P(FeatureStoreTest, VersionsAreNumberedAndExplicitOnesNeverFillGaps) {
  const core::Matrix m = matrix(2, 3);
  // The steps build on each other and must stay in this order. An automatic number is the highest
  // stored one plus one: after an explicit 10 comes 11, and storing 5 below that leaves the next
  // at 12, not 6. An explicit 0 is a valid version.
  const struct {
    std::optional<std::uint64_t> given;
    std::uint64_t stored;
  } steps[] = {{std::nullopt, 1}, {std::nullopt, 2}, {10, 10}, {std::nullopt, 11}, {5, 5}, {std::nullopt, 12}, {0, 0}};
  for (const auto& s : steps) EXPECT_EQ(*save("set", s.given, m), s.stored);
  // The refused matrix differs from m, so the load that follows proves that version 5 was not
  // overwritten.
  EXPECT_EQ(save("set", 5, matrix(1, 1, 9)).error().message(),
            "invalid input: feature set 'set' version 5 already exists");
  EXPECT_EQ(store_->load("set", 5)->first, m);
  EXPECT_EQ(store_->latest_version("set"), 12u);
  EXPECT_EQ(store_->latest_version("never"), std::nullopt);
  if (GetParam()) {
    EXPECT_TRUE(fs::exists(root_ + "/set/v0/features.bin"));
  }
}

TEST_P(FeatureStoreTest, SaveChecksNameThenShapeThenNames) {
  const core::Matrix m = matrix(4, 3);
  // The metadata claims 5 rows for a matrix of 4. The error gives the claimed shape first and the
  // real one second.
  FeatureMetadata rows_off = meta_for(m);
  rows_off.row_count = 5;
  // Still claims 3 columns and so passes the shape check; only the number of names is wrong.
  FeatureMetadata two_names = meta_for(m);
  two_names.feature_names.pop_back();
  EXPECT_EQ(store_->save("", std::nullopt, m, meta_for(m)).error().message(),
            "invalid input: feature set name must not be empty");
  EXPECT_EQ(store_->save("s", std::nullopt, m, rows_off).error(), MlError::shape_mismatch("(5, 3)", "(4, 3)"));
  EXPECT_EQ(store_->save("s", std::nullopt, m, two_names).error(),
            MlError::shape_mismatch("3 feature names", "2 feature names"));
  EXPECT_TRUE(store_->list().empty());
}

TEST_P(FeatureStoreTest, LoadListAndDeleteAnswerWithTheStoreTexts) {
  const core::Matrix hi = matrix(2, 2, 100), lo = matrix(2, 2);
  // Version 7 is saved before 3, so loading without a version must pick the highest number, not
  // the last one written.
  ASSERT_TRUE(save("a", 7, hi));
  ASSERT_TRUE(save("a", 3, lo));
  ASSERT_TRUE(save("B", std::nullopt, lo));
  ASSERT_TRUE(save("ab", std::nullopt, lo));
  const auto latest = store_->load("a", std::nullopt);
  EXPECT_EQ(latest->first, hi);
  EXPECT_EQ(latest->second, meta_for(hi));
  std::vector<std::pair<std::string, std::uint64_t>> listed;
  for (const auto& info : store_->list()) listed.emplace_back(info.name, info.version);
  // Names sort by character code, which puts "B" before "a", and versions ascend within a name.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{{"B", 1}, {"a", 3}, {"a", 7}, {"ab", 1}}));
  // load and remove must refuse with the same text. A path such as "../x" is answered like any
  // unknown name.
  const struct {
    std::string name;
    std::optional<std::uint64_t> version;
    const char* text;
  } refusals[] = {
      {"", std::nullopt, "invalid input: feature set '' does not exist"},
      {"a", 4, "invalid input: feature set 'a' version 4 does not exist"},
      {"../x", std::nullopt, "invalid input: feature set '../x' does not exist"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(store_->load(r.name, r.version).error().message(), r.text);
    EXPECT_EQ(store_->remove(r.name, r.version).error().message(), r.text);
  }
  // This was the only version of "B", so the name goes with it.
  ASSERT_TRUE(store_->remove("B", 1));
  EXPECT_EQ(store_->latest_version("B"), std::nullopt);
  EXPECT_EQ(store_->load("B", std::nullopt).error().message(), "invalid input: feature set 'B' does not exist");
  // Without a version the whole set goes, here 3 and 7, which leaves "ab" as the one entry in the
  // list.
  ASSERT_TRUE(store_->remove("a", std::nullopt));
  EXPECT_EQ(store_->list().size(), 1u);
  if (GetParam()) {
    EXPECT_FALSE(fs::exists(root_ + "/B"));
    EXPECT_FALSE(fs::exists(root_ + "/a"));
  }
  // A 0 × 0 matrix round-trips.
  ASSERT_TRUE(save("empty", std::nullopt, core::Matrix(0, 0)));
  EXPECT_EQ(store_->load("empty", std::nullopt)->first, core::Matrix(0, 0));
}

TEST_P(FeatureStoreTest, EventsFollowSuccessesOnly) {
  // Created after SetUp has opened the store. The five calls below give four events, because the
  // load of version 2 fails.
  testing::DiagCapture capture;
  ASSERT_TRUE(save("s", std::nullopt, matrix(4, 3)));
  ASSERT_TRUE(store_->load("s", std::nullopt));
  ASSERT_TRUE(store_->load("s", 1));
  EXPECT_FALSE(store_->load("s", 2));
  ASSERT_TRUE(store_->remove("s", 1));
  const auto events = capture.events_for("verided_ml::engine::feature_store");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "feature_store.save");
  EXPECT_EQ(events[0].level, observability::Level::Info);
  EXPECT_EQ(*events[0].field("version"), "1");
  EXPECT_EQ(*events[0].field("rows"), "4");
  EXPECT_EQ(*events[0].field("cols"), "3");
  EXPECT_EQ(events[1].message, "feature_store.load");
  EXPECT_EQ(events[1].level, observability::Level::Debug);
  // The field repeats what the caller asked for: a load of the latest version carries none,
  // although version 1 was found.
  EXPECT_EQ(events[1].field("version"), nullptr);
  EXPECT_EQ(*events[2].field("version"), "1");
  EXPECT_EQ(events[3].message, "feature_store.delete");
  EXPECT_EQ(*events[3].field("version"), "1");
}

INSTANTIATE_TEST_SUITE_P(Storages, FeatureStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Files" : "Memory"; });

class FsFeatureStoreTest : public FeatureStoreFixture {};

TEST_F(FsFeatureStoreTest, OpenIndexesVersionEntriesOnly) {
  fs::create_directories(root_ + "/set");
  // "v007" counts as version 7 and "v+2" as version 2. The last entry does not fit into 64 bits
  // and must be skipped, or the latest version would not be 7.
  for (const char* e : {"v1", "v+2", "v007", "v", "vx", "1", "v99999999999999999999"}) {
    fs::create_directories(root_ + "/set/" + std::string(e));
  }
  fs::create_directories(root_ + "/bare/notes");
  std::ofstream(root_ + "/plain") << "x";
  auto s = FsFeatureStorage::open(root_);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->latest_version("set"), 7u);
  EXPECT_EQ((*s)->latest_version("bare"), std::nullopt);
  // Version 2 is in the index, so the load gets as far as the files and fails there with an I/O
  // error instead of "does not exist". Only the error's kind is compared, so the empty arguments
  // do not matter.
  EXPECT_EQ((*s)->load("set", 2).error().tag(), MlError(MlError::io("", "")).tag());
}

TEST_F(FsFeatureStoreTest, NamesLeavingTheRootAndLinksAreRefused) {
  for (const char* bad : {"../x", "a/b", "..", ".", "a\\b", "C:x"}) {
    EXPECT_TRUE(save(bad, std::nullopt, matrix(1, 1)).error().is<MlError::InvalidInput>()) << bad;
  }
  // A refused name must not leave even an empty directory behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 0);
  // A set directory swapped for a link to elsewhere is not written through.
  fs::create_directories(base_ + "/outside");
  // The link appears after the store was opened, so the save itself has to notice it.
  fs::create_directory_symlink(base_ + "/outside", root_ + "/linked");
  EXPECT_TRUE(save("linked", std::nullopt, matrix(1, 1)).error().is<MlError::Io>());
  EXPECT_TRUE(fs::is_empty(base_ + "/outside"));
  // The failed save left the new name indexed without versions.
  EXPECT_EQ(store_->load("linked", std::nullopt).error().message(),
            "invalid input: feature set 'linked' has no versions");
}

TEST_F(FsFeatureStoreTest, ListSkipsAVersionWhoseMetadataIsGone) {
  ASSERT_TRUE(save("s", std::nullopt, matrix(1, 1)));
  ASSERT_TRUE(save("s", std::nullopt, matrix(1, 1)));
  // The open store still has version 1 in its index. Listing leaves it out, while loading it
  // reports an I/O error.
  fs::remove(root_ + "/s/v1/metadata.json");
  EXPECT_EQ(store_->list().size(), 1u);
  EXPECT_TRUE(store_->load("s", 1).error().is<MlError::Io>());
  auto reopened = open();
  EXPECT_EQ(reopened->load("s", 2)->first, matrix(1, 1));
}

// A writer killed wherever it is leaves whole files: every version that has both files loads.
TEST_F(FsFeatureStoreTest, KilledWriterLeavesWholeFiles) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens a store of its own and saves without end; only the kill stops it.
    auto s = FeatureStore::open(root_);
    const core::Matrix m = matrix(300, 50);
    for (int i = 0;; ++i) (void)s->save("big", std::nullopt, m, meta_for(m));
  }
  while (!fs::exists(root_ + "/big/v3/metadata.json")) ::usleep(1000);
  ::kill(pid, SIGKILL);
  // Once the child has been reaped nothing writes any more, so the store opened next sees a
  // settled directory.
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto s = open();
  std::size_t whole = 0;
  for (const auto& entry : fs::directory_iterator(root_ + "/big")) {
    const std::string v = entry.path().filename().string();
    // A version without metadata.json is one the kill interrupted. The test relies on that file
    // appearing last: where it exists, the matrix must load too. For the others, "v12" gives
    // version 12.
    if (!fs::exists(entry.path() / "metadata.json")) continue;
    auto loaded = s->load("big", std::stoull(v.substr(1)));
    ASSERT_TRUE(loaded.has_value()) << v << ": " << loaded.error().message();
    EXPECT_EQ(loaded->first, matrix(300, 50));
    ++whole;
  }
  // The kill waited for the metadata of v3, so versions 1 to 3 must be whole.
  EXPECT_GE(whole, 3u);
}

TEST(InMemoryFeatureStorage, PoisonedLockIsUnrecoverable) {
  InMemoryFeatureStorage s;
  // An exception thrown while the lock is held reaches the caller and poisons the lock. From then
  // on even a plain query throws.
  EXPECT_THROW(s.with_sets_for_test([](auto&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
  try {
    (void)s.latest_version("x");
    FAIL() << "no failure";
  } catch (const FeatureStoreLockPoisoned& e) {
    EXPECT_STREQ(e.what(), "lock poisoned");
  }
}

}  // namespace
}  // namespace verided::ml::engine

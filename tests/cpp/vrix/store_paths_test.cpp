// The key store's identifier check and the path guard, on a real directory tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "vrix/store_paths.hpp"

namespace fs = std::filesystem;
namespace sf = verided::vrix::store::filesystem;

namespace {

std::string id_outcome(std::string_view id) {
  auto r = sf::validate_id(id);
  return r ? "ok" : r.error().message();
}

class StorePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vrix-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "store" / "keys");
    fs::create_directories(root_ / "store2" / "keys");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

std::string path_outcome(const verided::Result<fs::path, verided::vrix::VrixError>& r) {
  return r ? "ok" : r.error().message();
}

}  // namespace

TEST(StoreIds, LengthThenCharactersWithAFingerprint) {
  EXPECT_EQ(id_outcome(""), "store error: ID length must be 1-255 chars");
  EXPECT_EQ(id_outcome(std::string(256, 'a')), "store error: ID length must be 1-255 chars");
  EXPECT_EQ(id_outcome(std::string(255, 'a')), "ok");
  std::string two_byte;
  for (int i = 0; i < 128; ++i) two_byte += "\xc3\xa9";
  EXPECT_EQ(id_outcome(two_byte), "store error: ID length must be 1-255 chars");
  EXPECT_EQ(id_outcome("Agent_01-key"), "ok");
  for (std::string_view bad : {"a.b", "../etc", "a\\b", "a b", "caf\xc3\xa9"}) {
    const std::string got = id_outcome(bad);
    ASSERT_EQ(got.rfind("store error: Invalid ID characters (fingerprint=", 0), 0u) << got;
    EXPECT_EQ(got.size(), std::string("store error: Invalid ID characters (fingerprint=0000)").size());
    EXPECT_EQ(got.find(bad), std::string::npos);
    EXPECT_EQ(got, id_outcome(bad));
  }
  EXPECT_NE(id_outcome("a.b"), id_outcome("a.c"));
}

TEST_F(StorePaths, KeepsKeyFilesInsideTheBase) {
  const fs::path base = root_ / "store";
  auto fresh = sf::key_path(base, "agent-1");
  ASSERT_TRUE(fresh.has_value()) << path_outcome(fresh);
  EXPECT_EQ(*fresh, base / "keys" / "agent-1.key.age");

  // Links into a sibling whose name merely starts with the base's: one to a file that is
  // there, one dangling (writing through it would create the file outside).
  std::ofstream(root_ / "store2" / "keys" / "x.key.age") << "k";
  fs::create_symlink(root_ / "store2" / "keys" / "x.key.age", base / "keys" / "evil.key.age");
  fs::create_symlink("../../store2/keys/new.key.age", base / "keys" / "dangling.key.age");
  for (std::string_view name : {"evil.key.age", "dangling.key.age"}) {
    EXPECT_EQ(path_outcome(sf::safe_path(base, "keys", name)),
              "store error: path traversal detected: resolved path escapes base directory")
        << name;
  }
  fs::create_symlink("inside.key.age", base / "keys" / "alias.key.age");
  EXPECT_EQ(path_outcome(sf::safe_path(base, "keys", "alias.key.age")), "ok");
  EXPECT_EQ(path_outcome(sf::safe_path(base, "..", "store2")),
            "store error: path traversal detected: resolved path escapes base directory");

  fs::remove_all(base / "keys");
  const std::string missing = path_outcome(sf::key_path(base, "agent-1"));
  EXPECT_EQ(missing.rfind("store error: failed to canonicalize " + (base / "keys").string() + ": ", 0), 0u) << missing;
  fs::create_directories(base / "keys");
  EXPECT_EQ(path_outcome(sf::safe_path(root_ / "nowhere", "keys", "a")).rfind("store error: failed to canonicalize ", 0),
            0u);
}

/*
 * Checks that file access through ConfinedDir stays below its root even when directories or files
 * there are replaced by symbolic links. Each test works in a fresh temporary directory with a root
 * and a sibling called outside, plants links from one to the other, and then looks at outside to
 * see that nothing was written or removed. The last test repeats this through the model registry
 * and the run tracker.
 */
#include "ml/engine/confined_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ml/engine/fs_registry_storage.hpp"
#include "ml/engine/local_tracker_backend.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

class ConfinedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "verided-confined-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // The root is named but not created here, so opening it also covers a directory that does not
    // exist yet.
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    fs::create_directories(outside_);
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string base_, root_, outside_;
};

TEST_F(ConfinedDirTest, LinksBelowTheRootAreNeverFollowed) {
  const ConfinedDir dir = *ConfinedDir::open(root_);
  // This write and the read after it show that the path works as a plain directory, so the
  // refusals below come from the links.
  ASSERT_TRUE(dir.write_file({"a", "b"}, "f.txt", "one"));
  EXPECT_EQ(*dir.read_file({"a", "b"}, "f.txt"), "one");
  // A directory swapped for a link to elsewhere, a dangling link, a file that is a link.
  fs::remove_all(root_ + "/a/b");
  fs::create_directory_symlink(outside_, root_ + "/a/b");
  fs::create_directory_symlink(base_ + "/nowhere", root_ + "/dangling");
  std::ofstream(outside_ + "/secret") << "s";
  fs::create_symlink(outside_ + "/secret", root_ + "/a/link.txt");
  EXPECT_TRUE(dir.write_file({"a", "b"}, "f.txt", "two").error().is<MlError::Io>());
  EXPECT_TRUE(dir.write_file({"dangling"}, "f.txt", "two").error().is<MlError::Io>());
  EXPECT_TRUE(dir.read_file({"a"}, "link.txt").error().is<MlError::Io>());
  EXPECT_TRUE(dir.remove_tree({"a", "b"}).error().is<MlError::Io>());
  // Replacing the link itself is allowed: the rename never writes through it.
  ASSERT_TRUE(dir.write_file({"a"}, "link.txt", "mine"));
  EXPECT_FALSE(fs::is_symlink(root_ + "/a/link.txt"));
  // A path part must be one plain name: "..", a part with a slash and an empty part are refused as
  // InvalidInput, whereas a link met on disk gives Io.
  for (const auto& bad : std::vector<RelPath>{{".."}, {"a", ".."}, {"x/y"}, {""}}) {
    EXPECT_TRUE(dir.write_file(bad, "f", "x").error().is<MlError::InvalidInput>());
  }
  EXPECT_TRUE(dir.write_file({}, "../f", "x").error().is<MlError::InvalidInput>());
  // The secret file is the only entry and still holds "s", so none of the calls above wrote,
  // deleted or overwrote through a link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  std::ifstream in(outside_ + "/secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "s");
}

TEST_F(ConfinedDirTest, ExclusiveCreateRefusesATakenName) {
  const ConfinedDir dir = *ConfinedDir::open(root_);
  ASSERT_TRUE(dir.create_file({"m"}, "1.zmdl", "a"));
  const auto again = dir.create_file({"m"}, "1.zmdl", "b");
  ASSERT_FALSE(again.has_value());
  // The kind lets a caller tell a taken name from other I/O failures; the first content must
  // survive.
  EXPECT_EQ(std::get<MlError::Io>(again.error().detail).kind, "AlreadyExists");
  EXPECT_EQ(*dir.read_file({"m"}, "1.zmdl"), "a");
  // No temporary file is left behind either way.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/m"), fs::directory_iterator()), 1);
}

TEST_F(ConfinedDirTest, StoresRefuseAModelDirectorySwappedForALink) {
  auto registry = *FsRegistryStorage::open(root_);
  core::ModelArtifact artifact;
  artifact.algorithm_name = "A";
  ASSERT_TRUE(registry->register_model("m", artifact));
  // The model directory is moved away after a successful registration, so the registry is already
  // open and knows the model when the link takes its place.
  fs::rename(root_ + "/m", base_ + "/moved");
  fs::create_directory_symlink(outside_, root_ + "/m");
  EXPECT_FALSE(registry->register_model("m", artifact).has_value());
  EXPECT_FALSE(registry->add_tag("m", 1, "t").has_value());
  EXPECT_TRUE(fs::is_empty(outside_));

  auto tracker = *LocalTrackerBackend::open(base_ + "/runs");
  const std::string run = *tracker->start_run("r");
  // The link is planted under the name the tracker uses for this run's artifacts, before the first
  // artifact is logged.
  fs::create_directory_symlink(outside_, base_ + "/runs/" + run + "_artifacts");
  EXPECT_TRUE(tracker->log_artifact(run, "w.bin", "x").error().is<MlError::Io>());
  EXPECT_TRUE(fs::is_empty(outside_));
}

}  // namespace
}  // namespace verided::ml::engine

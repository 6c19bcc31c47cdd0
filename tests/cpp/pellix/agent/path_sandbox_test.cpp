// The path sandbox on a real directory tree: canonical answers for existing and
// to-be-created paths, traversal by "..", by a link and by a look-alike sibling refused,
// the credential directories of the home denied whether the home is given plainly, through
// a link or with "..", and resolution failures reported with their detail.
#include "pellix/agent/path_sandbox.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace verided::pellix::agent {
namespace {

namespace fs = std::filesystem;
using Kind = PathSandboxError::Kind;

// Builds a fresh tree for each test. `projectx` shares its leading text with `project`, `escape`
// is a link leading out of the project, and `linked-home` is a second name for the home directory.
class PathSandboxTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory may itself be reached through a link, so it is made canonical first;
    // otherwise the expected paths would differ from the resolved ones the sandbox returns.
    // Process id and test name keep parallel runs apart.
    base_ = fs::canonical(fs::temp_directory_path()) /
            ("verided-sandbox-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since creating a link
    // over an existing one would throw.
    fs::remove_all(base_);
    fs::create_directories(base_ / "project" / "src");
    fs::create_directories(base_ / "projectx");
    fs::create_directories(base_ / "outside");
    fs::create_directories(base_ / "home" / ".ssh");
    // Opening a file for writing does not create its directories, so these calls have to follow
    // the ones above.
    touch(base_ / "project" / "src" / "main.py");
    touch(base_ / "outside" / "secret.txt");
    touch(base_ / "home" / ".ssh" / "id_ed25519");
    fs::create_symlink(base_ / "outside", base_ / "project" / "escape");
    fs::create_directory_symlink(base_ / "home", base_ / "linked-home");
  }
  // remove_all deletes links themselves and does not follow them, so `escape` and `linked-home` do
  // no harm to the order of removal.
  void TearDown() override { fs::remove_all(base_); }

  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  // The root is handed over as text and the home as a path, matching what create takes. The result
  // is moved out, so each test owns its sandbox.
  PathSandbox sandbox(const fs::path& root, const fs::path& home) {
    auto made = PathSandbox::create(root.string(), home);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    return std::move(*made);
  }

  fs::path base_;
};

TEST_F(PathSandboxTree, PathsInsideTheRootComeBackCanonical) {
  // The root is deliberately given as `project/src/..`; the sandbox has to reduce it to `project`
  // before comparing anything with it.
  auto box = sandbox(base_ / "project" / "src" / "..", base_ / "home");
  EXPECT_EQ(box.project_root(), base_ / "project");
  struct Case {
    fs::path path;
    fs::path expected;
  };
  // `new.py` does not exist, so a path about to be created is accepted when its directory lies
  // inside the root. The root itself also counts as inside.
  const Case cases[] = {
      {base_ / "project" / "src" / "main.py", base_ / "project" / "src" / "main.py"},
      {base_ / "project" / "src" / "." / "main.py", base_ / "project" / "src" / "main.py"},
      {base_ / "project" / "src" / "new.py", base_ / "project" / "src" / "new.py"},
      {base_ / "project", base_ / "project"},
  };
  for (const Case& c : cases) {
    auto checked = box.validate(c.path.string());
    ASSERT_TRUE(checked.has_value()) << c.path << ": " << checked.error().to_string();
    EXPECT_EQ(*checked, c.expected.string());
  }
}

TEST_F(PathSandboxTree, PathsLeavingTheRootAreRefusedAsTraversal) {
  auto box = sandbox(base_ / "project", base_ / "home");
  // Each entry leaves by another route: `..` to an existing file, a link, a sibling whose name
  // merely begins with the root's name, and `..` to a file that does not exist yet.
  const fs::path refused[] = {
      base_ / "project" / ".." / "outside" / "secret.txt",
      base_ / "project" / "escape" / "secret.txt",
      base_ / "projectx" / "file.txt",
      base_ / "project" / ".." / "new.txt",
  };
  for (const fs::path& path : refused) {
    auto checked = box.validate(path.string());
    ASSERT_FALSE(checked.has_value()) << path;
    // The error keeps the path as the caller wrote it, not its resolved target, next to the
    // canonical root.
    EXPECT_EQ(checked.error(), (PathSandboxError{Kind::Traversal, path.string(), (base_ / "project").string()}));
    EXPECT_EQ(checked.error().to_string(), "path traversal blocked: " + path.string() +
                                               " resolves outside project root " + (base_ / "project").string());
  }
}

// The home doubles as the project root here. Every key is thus inside the root, and a refusal can
// come from the deny list alone, which is why the kind must be Denied and not Traversal.
TEST_F(PathSandboxTree, CredentialDirectoriesAreDeniedInEveryFormOfTheHome) {
  const fs::path homes[] = {base_ / "home", base_ / "linked-home", base_ / "outside" / ".." / "home"};
  for (const fs::path& home : homes) {
    auto box = sandbox(base_ / "home", home);
    // ".aws" does not exist yet: a tool creating it is refused as well.
    for (const fs::path& key : {base_ / "home" / ".ssh" / "id_ed25519", home / ".ssh" / "id_ed25519",
                                base_ / "home" / ".aws", home / ".aws"}) {
      // Keys are tried under the real home and under the spelling given to create, so neither
      // side's form may matter to the match.
      auto checked = box.validate(key.string());
      ASSERT_FALSE(checked.has_value()) << home << " " << key;
      EXPECT_EQ(checked.error().kind, Kind::Denied) << checked.error().to_string();
      EXPECT_EQ(checked.error().first, key.string());
    }
    // An ordinary file in the home is still allowed, which shows that the denial covers certain
    // entries and not the home as a whole.
    EXPECT_TRUE(box.validate((base_ / "home" / "notes.txt").string()).has_value());
  }
  // The entry a denial names is the home's joined form when that is the one that matches.
  auto plain = sandbox(base_ / "home", base_ / "home");
  auto denied = plain.validate((base_ / "home" / ".ssh" / "id_ed25519").string());
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().to_string(), "access denied: " + (base_ / "home" / ".ssh" / "id_ed25519").string() +
                                            " matches deny pattern " + (base_ / "home" / ".ssh").string());
}

TEST_F(PathSandboxTree, UnresolvablePathsAndRootsReportTheirDetail) {
  auto missing_root = PathSandbox::create((base_ / "nowhere").string(), base_ / "home");
  ASSERT_FALSE(missing_root.has_value());
  EXPECT_EQ(missing_root.error().kind, Kind::Resolution);
  // Only the path and the separator are fixed; the reason after them comes from the system, so the
  // check stops at the prefix.
  EXPECT_EQ(missing_root.error().first.rfind((base_ / "nowhere").string() + ": ", 0), 0u);

  auto box = sandbox(base_ / "project", base_ / "home");
  // A missing file is acceptable, but a missing directory cannot be resolved. The detail therefore
  // names `gone`, not the file below it.
  auto in_missing_dir = box.validate((base_ / "project" / "gone" / "file.txt").string());
  ASSERT_FALSE(in_missing_dir.has_value());
  EXPECT_EQ(in_missing_dir.error().kind, Kind::Resolution);
  EXPECT_EQ(in_missing_dir.error().first.rfind((base_ / "project" / "gone").string() + ": ", 0), 0u);

  auto empty = box.validate("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "path resolution failed: no parent: ");
}

// A plain text prefix would accept `/a/bc` under `/a/b`. Comparing by component refuses it, lets
// `/` contain every absolute path, and ignores a trailing slash on the prefix.
TEST(PathSandboxPrefix, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", true},   {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/a/b/c", "/", true},    {"/a/b/c", "/a/b/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_sandbox::starts_with_components(c.path, c.prefix), c.expected) << c.path << " " << c.prefix;
}

}  // namespace
}  // namespace verided::pellix::agent

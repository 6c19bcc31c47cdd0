/*
 * Tests which file paths may be loaded, using real directories, files and symlinks under a
 * temporary folder. A policy is built from root directories, which are resolved and checked once,
 * and each load path is then checked against them and returned in canonical form. Which refusal
 * text appears matters as much as the refusal, because it shows which check stopped the path. The
 * rendering of engine errors is covered here too, since the refusals are compared as text.
 */
#include "align_serving/path_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/event_capture.hpp"

namespace verided::align_serving {
namespace {

namespace fs = std::filesystem;

// Builds a fresh tree for each test. The directory "models-evil" begins with the same characters
// as "models", so a check that compares plain string prefixes instead of path components would
// accept it.
class PathPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // directories.
    base_ = fs::temp_directory_path() / ("verided-path-policy-" + std::to_string(std::random_device{}()));
    fs::create_directories(base_ / "models");
    fs::create_directories(base_ / "models-evil");
    fs::create_directories(base_ / "other");
    touch(base_ / "models" / "m.gguf");
    touch(base_ / "models-evil" / "x.gguf");
    touch(base_ / "other" / "o.gguf");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "weights"; }
  std::string at(const std::string& rel) const { return (base_ / rel).string(); }

  PathPolicy policy(std::vector<std::string> roots) const { return PathPolicy::with_roots(roots).value(); }
  static std::string refusal(const Result<fs::path, EngineError>& r) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. An unexpected success yields an empty string, which then
    // fails the caller's comparison as well.
    EXPECT_FALSE(r.has_value());
    return r ? "" : r.error().to_string();
  }

  fs::path base_;
};

TEST(EngineErrorTest, RendersEachVariant) {
  struct Case {
    EngineError error;
    const char* text;
  };
  const Case cases[]{
      {EngineError::no_model_loaded(), "no model loaded"},
      {EngineError::backend_not_ready(), "backend not ready"},
      {EngineError::internal("batch aborted: validation failure in another request"),
       "internal: batch aborted: validation failure in another request"},
      {EngineError::path_not_allowed(std::string(kDenyAllMessage)),
       "path not allowed: no allowed roots configured; this policy is deny-all (configure PathPolicy::with_roots "
       "to permit loads)"},
      {EngineError::model_not_found("/m.gguf"), "model not found: /m.gguf"},
      {EngineError::io("No such file or directory"), "io error: No such file or directory"},
      {EngineError::adapter_not_loaded("x"), "adapter not loaded: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST_F(PathPolicyTest, RootsAreCanonicalAndChecked) {
  // An empty list of roots is a valid policy that refuses everything, even a file that exists.
  auto empty = PathPolicy::with_roots({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(refusal(PathPolicy::check(*empty, at("models/m.gguf"))),
            "path not allowed: " + std::string(kDenyAllMessage));

  auto missing = PathPolicy::with_roots({at("nope")});
  ASSERT_FALSE(missing);
  // Only the beginning is compared, because the part in parentheses is the system's own wording
  // and differs between platforms.
  EXPECT_TRUE(missing.error().text.starts_with("allowed root could not be canonicalised: " + at("nope") + " ("));

  auto file_root = PathPolicy::with_roots({at("models/m.gguf")});
  ASSERT_FALSE(file_root);
  EXPECT_EQ(file_root.error().text, "allowed root is not a directory: " + fs::canonical(at("models/m.gguf")).string());

  fs::create_directory_symlink(base_ / "models", base_ / "link-root");
  auto linked = PathPolicy::with_roots({at("link-root")});
  ASSERT_TRUE(linked);
  // The link is resolved when the policy is built, so the stored root is the real directory. The
  // expected value goes through canonical too, since the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(linked->roots().at(0), fs::canonical(base_ / "models"));
}

TEST_F(PathPolicyTest, LoadPathsFollowTheChecksInOrder) {
  verided::testing::DiagCapture diag;
  auto one = std::optional<PathPolicy>(policy({at("models")}));
  EXPECT_EQ(PathPolicy::check(one, at("models/m.gguf")).value(), fs::canonical(at("models/m.gguf")));
  // The ".." is resolved before containment is judged, so a detour that ends inside the root is
  // fine, while the one further down that ends in "other" is not.
  EXPECT_EQ(PathPolicy::check(one, at("models/../models/m.gguf")).value(), fs::canonical(at("models/m.gguf")));

  EXPECT_TRUE(diag.events_for(kPathPolicyTarget).empty());
  EXPECT_EQ(refusal(PathPolicy::check(one, at("models-evil/x.gguf"))),
            "path not allowed: canonical path is not contained in any allowed root");
  auto warned = diag.events_for(kPathPolicyTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, observability::Level::Warn);
  EXPECT_EQ(warned[0].message, "load path rejected \xe2\x80\x94 canonical path not under any allowed root");
  ASSERT_NE(warned[0].field("event"), nullptr);
  EXPECT_EQ(*warned[0].field("event"), "path.rejected");
  // The event has a single field, its own name, so the rejected path is not among the logged
  // fields.
  EXPECT_EQ(warned[0].fields.size(), 1u);

  EXPECT_EQ(refusal(PathPolicy::check(one, at("models/../other/o.gguf"))),
            "path not allowed: canonical path is not contained in any allowed root");
  // The root lies within itself, so containment is not the problem here; it is refused for being a
  // directory.
  EXPECT_EQ(refusal(PathPolicy::check(one, at("models"))),
            "path not allowed: only regular files are accepted on the load path");

  // The link and its target are both inside the root and the path is still refused: a link as the
  // last component is not accepted, wherever it points.
  fs::create_symlink(base_ / "models" / "m.gguf", base_ / "models" / "alias.gguf");
  EXPECT_EQ(refusal(PathPolicy::check(one, at("models/alias.gguf"))),
            "path not allowed: symlinks are rejected on the load path");
  EXPECT_TRUE(refusal(PathPolicy::check(one, at("models/absent.gguf")))
                  .starts_with("path not allowed: path metadata unavailable (symlink check): "));
  // Only the containment refusal emits an event.
  EXPECT_EQ(diag.events_for(kPathPolicyTarget).size(), 2u);
}

TEST_F(PathPolicyTest, LinkedParentsAndLaterRootsPass) {
  fs::create_directory_symlink(base_ / "models", base_ / "via");
  auto one = std::optional<PathPolicy>(policy({at("models")}));
  // A link among the parent directories is allowed, because the resolved file lies in the root.
  // Only the last component must not be a link.
  EXPECT_EQ(PathPolicy::check(one, at("via/m.gguf")).value(), fs::canonical(at("models/m.gguf")));

  // The matching root comes second, so the search must go on after the first one fails to contain
  // the path.
  auto two = std::optional<PathPolicy>(policy({at("other"), at("models")}));
  EXPECT_EQ(PathPolicy::check(two, at("models/m.gguf")).value(), fs::canonical(at("models/m.gguf")));

  // No policy at all differs from a policy without roots: the path comes back unchanged, and it
  // need not even exist.
  EXPECT_EQ(PathPolicy::check(std::nullopt, "/does/not/exist.gguf").value(), fs::path("/does/not/exist.gguf"));
}

}  // namespace
}  // namespace verided::align_serving

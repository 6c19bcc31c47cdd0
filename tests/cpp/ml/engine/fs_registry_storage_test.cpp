/*
 * Tests a model registry kept as files: a directory for each model, holding an artefact and a JSON
 * metadata file for each numbered version. Every fixture test gets a fresh temporary directory,
 * and helpers read, write and list files below the registry root, so a test can compare the
 * registry's answers with the disk or plant damaged files first. Two tests fork processes: one
 * checks that concurrent writers lose neither numbers nor tags, the other that what a killed
 * writer leaves behind still loads.
 */
#include "ml/engine/fs_registry_storage.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/event_capture.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

// Tests tell versions apart by the algorithm name. The payload is filler whose size can be raised
// to make a write take longer.
core::ModelArtifact stored(std::string algorithm, std::size_t bytes = 3) {
  core::ModelArtifact a;
  a.algorithm_name = std::move(algorithm);
  a.metadata.n_samples = 5;
  a.metadata.n_features = 2;
  a.model_bytes.assign(bytes, 7);
  return a;
}

std::string msg(const MlError& e) { return e.message(); }

class FsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "verided-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Neither "models" nor "nested" exists yet, so opening has to create both. The extra level
    // also keeps "../escape" inside the temporary directory, where a test can look for it.
    root_ = (dir_ / "models" / "nested").string();
    auto r = open_model_registry(root_);
    ASSERT_TRUE(r.has_value()) << msg(r.error());
    reg_.emplace(std::move(*r));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Replaces the whole content of an existing file. It creates no directories, so the model's
  // directory must exist first.
  void write(const std::string& rel, std::string_view bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, the same as an empty file.
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> entries(const std::string& rel) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(path(rel))) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  std::string root_;
  std::optional<ModelRegistry> reg_;
};

TEST_F(FsRegistryTest, FilesNumberingAndReuseOfDeletedHighest) {
  ModelRegistry& reg = *reg_;
  for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(*reg.register_model("m", stored("A")), i);
  EXPECT_EQ(read("m/1.meta.json"), "{\n  \"stage\": \"Development\",\n  \"tags\": []\n}");
  EXPECT_EQ(*core::ModelArtifact::load(path("m/2.zmdl")), stored("A"));
  // Numbers come from the highest version still present: with 3 deleted, the next registration
  // gets 3 again, now holding "B".
  ASSERT_TRUE(reg.delete_version("m", 3).has_value());
  // Both files of version 3 are gone, and the exact set also rules out leftover temporary or lock
  // files.
  EXPECT_EQ(entries("m"), (std::set<std::string>{"1.zmdl", "1.meta.json", "2.zmdl", "2.meta.json"}));
  EXPECT_EQ(reg.get("m")->version, 2u);
  EXPECT_EQ(*reg.register_model("m", stored("B")), 3u);
  EXPECT_EQ(reg.get("m")->artifact.algorithm_name, "B");
  EXPECT_EQ(msg(reg.delete_version("m", 9).error()), "invalid input: model 'm' version 9 not found");

  // Survives the storage object: a second registry over the same root sees everything.
  auto again = open_model_registry(root_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->list_models(), (std::vector<std::pair<std::string, std::uint32_t>>{{"m", 3}}));
}

TEST_F(FsRegistryTest, ListingSkipsForeignNames) {
  fs::create_directories(path("m"));
  // The files are empty because listing goes by name alone. "+7" counts as 7, while a minus sign,
  // a missing number, another case or a further suffix disqualifies a name. 4294967296 is 2^32,
  // one more than a 32-bit version can hold.
  for (const char* f : {"3.zmdl", "10.zmdl", "x.zmdl", "4.ZMDL", "5.zmdl.bak", "3.meta.json",
                        "+7.zmdl", "-3.zmdl", ".zmdl", "4294967296.zmdl"}) {
    write(std::string("m/") + f, "");
  }
  // Sorted as numbers; as text, 10 would come first.
  EXPECT_EQ(*reg_->list_versions("m"), (std::vector<std::uint32_t>{3, 7, 10}));
  fs::create_directories(path("empty"));
  EXPECT_TRUE(reg_->list_versions("empty")->empty());
  EXPECT_EQ(msg(reg_->get("empty").error()), "invalid input: model 'empty' has no versions");
  // The number beside a name is its highest version, not a count: three versions, but 10. A
  // directory without versions is left out.
  EXPECT_EQ(reg_->list_models(), (std::vector<std::pair<std::string, std::uint32_t>>{{"m", 10}}));
}

// Operations on a whole model say that the model is unknown. Those on one version name the
// version, even when the model itself is missing.
TEST_F(FsRegistryTest, UnknownModelTextsDifferByOperation) {
  const std::string no_model = "invalid input: model 'x' not found in registry";
  const std::string no_version = "invalid input: model 'x' version 1 not found";
  EXPECT_EQ(msg(reg_->get("x").error()), no_model);
  EXPECT_EQ(msg(reg_->list_versions("x").error()), no_model);
  EXPECT_EQ(msg(reg_->get_by_stage("x", ModelStage::Staging).error()), no_model);
  EXPECT_EQ(msg(reg_->delete_version("x", 1).error()), no_version);
  EXPECT_EQ(msg(reg_->set_stage("x", 1, ModelStage::Staging).error()), no_version);
  EXPECT_EQ(msg(reg_->add_tag("x", 1, "t").error()), no_version);
  EXPECT_EQ(msg(reg_->remove_tag("x", 1, "t").error()), no_version);
}

TEST_F(FsRegistryTest, UnsafeNamesTouchNothing) {
  // The explicit length keeps the null byte inside the last name; built from the literal alone,
  // the string would end after "a".
  for (const std::string& name : std::vector<std::string>{"..", ".", "a/b", "../escape", "a\\b", std::string("a\0b", 3)}) {
    auto r = reg_->register_model(name, stored("A"));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().template is<MlError::InvalidInput>()) << name;
    EXPECT_FALSE(reg_->get(name).has_value());
  }
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_TRUE(fs::exists(dir_ / "models"));
  // Seen from the root, "../escape" would be this directory.
  EXPECT_FALSE(fs::exists(dir_ / "models" / "escape"));
}

TEST_F(FsRegistryTest, MetadataFallbacksStagesAndTags) {
  ModelRegistry& reg = *reg_;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reg.register_model("m", stored("A")).has_value());
  ASSERT_TRUE(reg.set_stage("m", 1, ModelStage::Staging).has_value());
  ASSERT_TRUE(reg.set_stage("m", 1, ModelStage::Production).has_value());
  EXPECT_EQ(read("m/1.meta.json"), "{\n  \"stage\": \"Production\",\n  \"tags\": []\n}");

  // Missing or damaged metadata reads as Development without tags, is reported and left alone.
  const struct {
    const char* content;  // nullptr: file removed
    ModelStage stage;
    // Expected without duplicates and in sorted order: "b", "a", "b" comes back as "a", "b".
    std::vector<std::string> tags;
  } files[] = {
      {nullptr, ModelStage::Development, {}},
      {R"({"stage": "Staging"})", ModelStage::Development, {}},
      {R"({"stage": "production", "tags": ["b", "a", "b"], "x": {}})", ModelStage::Production, {"a", "b"}},
      {R"(["Archived", ["t"]])", ModelStage::Archived, {"t"}},
      {R"(["Archived", ["t"], 1])", ModelStage::Development, {}},
      {"{\"stage\": \"Staging\", \"tags\": []} x", ModelStage::Development, {}},
      {"\xff", ModelStage::Development, {}},
      {R"({"stage": "beta", "tags": ["k"]})", ModelStage::Development, {"k"}},
  };
  // Metadata that does not parse or lacks a field is dropped as a whole: a "Staging" without tags
  // reads as Development. An unknown stage text costs only the stage, so "beta" keeps its tag "k".
  // Unknown keys are ignored, and a plain array works only with exactly two elements.
  for (const auto& f : files) {
    if (f.content) {
      write("m/2.meta.json", f.content);
    } else {
      fs::remove(path("m/2.meta.json"));
    }
    const std::string before = f.content ? f.content : "";
    testing::DiagCapture capture;
    auto v = reg.get("m", 2);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->stage, f.stage) << before;
    EXPECT_EQ(std::vector<std::string>(v->tags.begin(), v->tags.end()), f.tags) << before;
    // Reading must neither create a missing file nor repair a damaged one.
    EXPECT_EQ(fs::exists(path("m/2.meta.json")), f.content != nullptr);
    if (f.content) EXPECT_EQ(read("m/2.meta.json"), before);
  }
  // A stage text that names no stage matches no stage when searching by stage.
  EXPECT_EQ((*reg.get_by_stage("m", ModelStage::Development))->version, 3u);
  write("m/3.meta.json", "{");
  {
    testing::DiagCapture capture;
    // Finding no version in a stage is a success with an empty optional, whereas an unknown model
    // is an error.
    EXPECT_FALSE(reg.get_by_stage("m", ModelStage::Archived)->has_value());
    EXPECT_FALSE(capture.with_message("model_registry.metadata_fallback").empty());
  }
  // Without its file version 1 reads as Development, and from there it may move to Staging.
  fs::remove(path("m/1.meta.json"));
  ASSERT_TRUE(reg.set_stage("m", 1, ModelStage::Staging).has_value());

  // Adding "b", "a", "b" leaves two tags. The file keeps the order in which they were first added,
  // unlike the sorted tags of a fetched version.
  ASSERT_TRUE(reg.add_tag("m", 1, "b").has_value());
  ASSERT_TRUE(reg.add_tag("m", 1, "a").has_value());
  ASSERT_TRUE(reg.add_tag("m", 1, "b").has_value());
  EXPECT_EQ(read("m/1.meta.json"),
            "{\n  \"stage\": \"Staging\",\n  \"tags\": [\n    \"b\",\n    \"a\"\n  ]\n}");
  ASSERT_TRUE(reg.remove_tag("m", 1, "b").has_value());
  // Removing a tag that is not there succeeds and changes nothing.
  ASSERT_TRUE(reg.remove_tag("m", 1, "absent").has_value());
  EXPECT_EQ(read("m/1.meta.json"), "{\n  \"stage\": \"Staging\",\n  \"tags\": [\n    \"a\"\n  ]\n}");
  // Moving a version to the stage it already has is refused.
  auto refused = reg.set_stage("m", 1, ModelStage::Staging);
  EXPECT_FALSE(refused.has_value());

  // A damaged artefact fails the fetch with the artefact reader's error.
  write("m/2.zmdl", "NOPE....");
  EXPECT_FALSE(reg.get("m", 2).has_value());
  // One unreadable artefact fails the comparison of the whole model.
  EXPECT_FALSE(reg.compare_versions("m").has_value());
}

TEST_F(FsRegistryTest, UnreadableRootListsNothing) {
  // The root disappears under an open registry, which then answers with an empty list instead of
  // an error.
  fs::remove_all(root_);
  EXPECT_TRUE(reg_->list_models().empty());
  // Registering creates the root again.
  EXPECT_EQ(*reg_->register_model("m", stored("A")), 1u);
}

// Two processes registering into one model directory: distinct numbers, nothing lost.
TEST_F(FsRegistryTest, ConcurrentProcessesGetDistinctVersions) {
  constexpr int kEach = 20;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own registry, so numbering has to be settled through the shared
      // directory and not by a lock inside one object.
      auto reg = open_model_registry(root_);
      // Test assertions in a child would not reach the parent, so failures are counted and passed
      // on as the exit status.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        if (!reg || !reg->register_model("m", stored(c == 0 ? "A" : "B")).has_value()) ++failures;
        // Both children tag version 1, which exists by now whichever of them registered it, so
        // they compete for one metadata file. Tags such as "c0-7" are unique, which makes a lost
        // one show in the count.
        if (!reg || !reg->add_tag("m", 1, "c" + std::to_string(c) + "-" + std::to_string(i))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto numbers = reg_->list_versions("m");
  ASSERT_EQ(numbers->size(), 2u * kEach);
  // Forty versions with 40 as the highest leave no gap: the numbers are 1 to 40.
  EXPECT_EQ(numbers->back(), 2u * kEach);
  // Every tag of both writers survived the concurrent rewrites of version 1's metadata.
  EXPECT_EQ(reg_->get("m", 1)->tags.size(), 2u * kEach);
}

// A writer killed mid-write leaves whole files only: every listed version loads.
TEST_F(FsRegistryTest, KilledWriterLeavesWholeFiles) {
  // Registered before the fork, so the child has the metadata of version 1 to rewrite from its
  // first round.
  ASSERT_TRUE(reg_->register_model("m", stored("A")).has_value());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto reg = open_model_registry(root_);
    // Each round writes a payload of 1 << 20 = 1,048,576 bytes and then one more tag, which gives
    // the kill long writes to interrupt. The loop has no other end.
    for (int i = 0;; ++i) {
      (void)reg->register_model("m", stored("B", 1 << 20));
      (void)reg->add_tag("m", 1, "t" + std::to_string(i));
    }
  }
  // Wait until the child has written something, then kill it wherever it is.
  while (reg_->list_versions("m")->size() < 3) ::usleep(1000);
  ::kill(pid, SIGKILL);
  // Three versions were listed before the kill, so the child had registered 2, added "t0" and
  // begun on 3. That is why version 1 must have a tag at the end.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const auto versions = reg_->list_versions("m");
  ASSERT_TRUE(versions.has_value());
  for (const std::uint32_t v : *versions) {
    auto got = reg_->get("m", v);
    // The message is built only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(got.has_value()) << v << ": " << msg(got.error());
  }
  // Version 1's metadata was being rewritten when the kill came: it still parses, tags and all.
  EXPECT_FALSE(reg_->get("m", 1)->tags.empty());
}

}  // namespace
}  // namespace verided::ml::engine

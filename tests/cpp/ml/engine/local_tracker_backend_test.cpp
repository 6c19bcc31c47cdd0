/*
 * Exercises the tracker backend that keeps runs as JSON files in a directory, using a real
 * temporary directory for each test. The tests cover how run ids continue from the files found,
 * what a second backend reads back, and where artefact writes may land. The last two fork child
 * processes that write to the same directory, so they check what holds between processes and after
 * a sudden kill. Most results are read through a newly opened backend or straight from disk, not
 * from the writer's memory.
 */
#include "ml/engine/local_tracker_backend.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "ml/engine/run_file.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

class LocalTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so it needs a mutable buffer, and base_ can be taken
    // from the pattern only after the call.
    std::string pattern = (fs::temp_directory_path() / "verided-tracker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // Two levels below the new directory, and neither exists yet: tests that open the backend
    // straight away rely on open creating both. Keeping root_ under base_ also leaves room for
    // files outside the tracker that TearDown still removes.
    root_ = base_ + "/tracker/a";
  }
  void TearDown() override { fs::remove_all(base_); }
  void put(const std::string& rel, std::string_view text) const {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  std::string get(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is recorded
  // with EXPECT and gives back a null pointer.
  std::unique_ptr<LocalTrackerBackend> open() const {
    auto b = LocalTrackerBackend::open(root_);
    EXPECT_TRUE(b.has_value());
    return b ? std::move(*b) : nullptr;
  }
  std::string base_, root_;
};

TEST_F(LocalTrackerTest, CounterContinuesAfterHighestRunFile) {
  // The next number comes from file names, since the contents are just {}. Numbers compare as
  // integers, so run-10 beats run-3 and gives run-11. In the last case run-+4 counts as 4, the
  // name whose number does not fit 64 bits is ignored along with the non-numeric ones, and the
  // result is run-5.
  const struct {
    std::vector<std::string> files;
    const char* next;
  } cases[] = {
      {{}, "run-1"},
      {{"run-3.json", "run-10.json"}, "run-11"},
      {{"run-.json", "run-x.json", "notes.json", "run-+4.json", "run-99999999999999999999.json"}, "run-5"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& f : c.files) put(f, "{}");
    auto b = open();
    EXPECT_EQ(*b->start_run("r"), c.next);
  }
}

TEST_F(LocalTrackerTest, RunsSurviveTheBackendAndStrayFilesList) {
  {
    auto b = open();
    const std::string id = *b->start_run_in_experiment("exp", "first");
    ASSERT_TRUE(b->log_params(id, {{"alpha", 0.5}}).has_value());
    ASSERT_TRUE(b->log_metric(id, "loss", 0.5).has_value());
    ASSERT_TRUE(b->log_metric(id, "loss", 0.25).has_value());
    ASSERT_TRUE(b->set_tag(id, "k", "v").has_value());
    ASSERT_TRUE(b->end_run(id).has_value());
  }
  // The first backend is gone by now, so everything checked from here on was read from the files
  // it left.
  auto b = open();
  auto run = b->get_run("run-1");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->experiment_name, "exp");
  EXPECT_EQ(run->metrics.at("loss").size(), 2u);
  EXPECT_EQ(run->status, RunStatus::Completed);
  // Steps are numbered from 0 within a metric, so the second logged loss has step 1.
  EXPECT_EQ(b->get_metric_history("run-1", "loss")->at(1).step, 1u);
  EXPECT_EQ(*b->start_run("second"), "run-2");

  // A valid run stored under a file name unlike its id is still listed, by the id inside the file.
  // A file that does not parse is left out without failing the whole listing.
  RunRecord stray = *run;
  stray.run_id = "stray-id";
  put("other.json", run_file_text(stray));
  put("broken.json", "not json");
  std::set<std::string> listed;
  for (const auto& r : b->list_runs()) listed.insert(r.run_id);
  EXPECT_EQ(listed, (std::set<std::string>{"run-1", "run-2", "stray-id"}));

  EXPECT_EQ(b->end_run("run-9").error().message(), "invalid input: run 'run-9' not found");
  EXPECT_FALSE(fs::exists(root_ + "/run-9.json"));
}

TEST_F(LocalTrackerTest, ArtifactsStayInsideTheirDirectory) {
  auto b = open();
  const std::string id = *b->start_run("r");
  const std::string dir = root_ + "/" + id + "_artifacts";
  ASSERT_TRUE(b->log_artifact(id, "model.bin", "12345").has_value());
  // Logging the same name again replaces the file but adds a second record, so the run keeps both
  // sizes, 5 and 2, while the disk holds only "ab".
  ASSERT_TRUE(b->log_artifact(id, "model.bin", "ab").has_value());
  EXPECT_EQ(get(dir + "/model.bin"), "ab");
  auto run = *b->get_run(id);
  ASSERT_EQ(run.artifacts.size(), 2u);
  EXPECT_EQ(run.artifacts[0].size_bytes, 5u);
  EXPECT_EQ(run.artifacts[1].size_bytes, 2u);

  // Subdirectories are not created on demand: the same write fails with an I/O error until plots
  // exists.
  auto missing_sub = b->log_artifact(id, "plots/loss.svg", "x");
  ASSERT_FALSE(missing_sub.has_value());
  EXPECT_TRUE(missing_sub.error().is<MlError::Io>());
  fs::create_directories(dir + "/plots");
  ASSERT_TRUE(b->log_artifact(id, "plots/loss.svg", "svg").has_value());
  EXPECT_EQ(get(dir + "/plots/loss.svg"), "svg");

  // A link planted inside the artefact directory is not followed, wherever it points.
  fs::create_directories(base_ + "/outside");
  fs::create_symlink(base_ + "/outside", dir + "/link");
  fs::create_symlink(base_ + "/outside/target", dir + "/file-link");
  // "link/x" contains no climbing path, so it is refused for another reason than the rest, and its
  // message is not compared.
  for (const std::string name : {"../escape", "/etc/absolute", "a/../../escape", "..", "link/x"}) {
    auto r = b->log_artifact(id, name, "x");
    ASSERT_FALSE(r.has_value()) << name;
    if (name != "link/x") {
      EXPECT_EQ(r.error().message(),
                "invalid input: artifact path '" + name + "' escapes artifact directory");
    }
  }
  // A link as the last path component is replaced by a regular file instead of being written
  // through, so its target outside never appears.
  ASSERT_TRUE(b->log_artifact(id, "file-link", "replaced").has_value());
  EXPECT_FALSE(fs::exists(base_ + "/outside/target"));
  EXPECT_FALSE(fs::is_symlink(dir + "/file-link"));
  EXPECT_TRUE(fs::is_empty(base_ + "/outside"));
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
  // Four records: model.bin twice, plots/loss.svg and file-link. The refused writes left none.
  EXPECT_EQ(b->get_run(id)->artifacts.size(), 4u);
  EXPECT_EQ(b->log_artifact("run-9", "x", "x").error().message(), "invalid input: run 'run-9' not found");
  EXPECT_FALSE(fs::exists(root_ + "/run-9_artifacts"));
}

// Two processes on one directory: distinct ids and no metric lost on a shared run.
TEST_F(LocalTrackerTest, TwoProcessesShareOneDirectory) {
  ASSERT_TRUE(open()->start_run("shared").has_value());
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own backend after the fork, so nothing but the directory is shared
      // between the two.
      auto b = LocalTrackerBackend::open(root_);
      int failures = b ? 0 : 1;
      for (int i = 0; b && i < kEach; ++i) {
        if (!(*b)->start_run("c").has_value()) ++failures;
        if (!(*b)->log_metric("run-1", "m" + std::to_string(c), i).has_value()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    // Only the parent gets here: the child leaves through _exit, which skips the rest of the test
    // and the TearDown that would delete the directory under the other process.
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto b = open();
  // The shared run plus 15 from each child makes 31. Two runs given the same id would share one
  // file and lower the count.
  EXPECT_EQ(b->list_runs().size(), 1u + 2 * kEach);
  const auto run = *b->get_run("run-1");
  // Both children rewrite the same run-1, so an update based on a stale read would drop values
  // from m0 or m1.
  EXPECT_EQ(run.metrics.at("m0").size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(run.metrics.at("m1").size(), static_cast<std::size_t>(kEach));
}

// A writer killed wherever it is leaves every run file whole.
TEST_F(LocalTrackerTest, KilledWriterLeavesWholeRunFiles) {
  ASSERT_TRUE(open()->start_run("r").has_value());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto b = LocalTrackerBackend::open(root_);
    // The loop has no end: the child stops only when it is killed. Starting a run every tenth pass
    // mixes the creation of new files with rewrites of run-1.
    for (int i = 0;; ++i) {
      (void)(*b)->log_metric("run-1", "loss", i);
      if (i % 10 == 0) (void)(*b)->start_run("more");
    }
  }
  auto b = open();
  // Waiting for 20 values makes sure that the child is well into its writing when the kill lands.
  // Before the first value the history may be an error, which counts as empty.
  while (b->get_metric_history("run-1", "loss").value_or(std::vector<MetricEntry>{}).size() < 20) {
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  // The child must be reaped before the directory is scanned, so that nothing is still writing.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (const auto& e : fs::directory_iterator(root_)) {
    const std::string file = e.path().filename().string();
    if (!file.ends_with(".json") || file.starts_with(".")) continue;
    // Dropping the five characters of ".json" turns the file name into the run id that load_run
    // takes, so run-1.json is loaded as run-1.
    auto run = load_run(*ConfinedDir::open(root_), file.substr(0, file.size() - 5));
    EXPECT_TRUE(run.has_value()) << file << ": " << run.error().message();
  }
}

}  // namespace
}  // namespace verided::ml::engine

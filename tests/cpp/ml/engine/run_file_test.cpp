/*
 * Checks that run records are written as JSON files named after the run id, and which deviations
 * are accepted when such files are read back. The fixture's write and read go straight to the
 * temporary directory, past the code under test, so the tests can pin exact bytes and plant
 * hand-made documents. Saving and loading share nothing but that directory, since store opens it
 * anew for each call.
 */
#include "ml/engine/run_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class RunFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "verided-runs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The unnamed stream closes at the end of the statement, so the text is on disk when this
  // returns.
  void write(const std::string& name, std::string_view text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ConfinedDir store() const { return *ConfinedDir::open(dir_); }
  std::string dir_;
};

// Holds parameters of several kinds and two values that do not survive a save unchanged: the NaN
// in bad and the start time of 1500 microseconds. Experiment name and end time stay unset.
RunRecord sample_run() {
  RunRecord r;
  r.run_id = "run-3";
  r.name = "fit";
  r.params = {{"alpha", 3.0}, {"bad", std::nan("")}, {"k", std::int64_t{-3}},
              {"kind", std::string("rbf")}, {"none", core::ParamNone{}}, {"on", true}};
  r.metrics["loss"] = {{0, 0.5, TimePoint(milliseconds(10))}, {1, 0.25, TimePoint(milliseconds(20))}};
  r.tags = {{"team", "ml"}};
  r.artifacts = {{"model.bin", 5, TimePoint(milliseconds(30))}};
  r.status = RunStatus::Running;
  r.start_time = TimePoint(std::chrono::microseconds(1500));
  return r;
}

TEST_F(RunFileTest, WrittenFormAndRoundTrip) {
  RunRecord run = sample_run();
  ASSERT_TRUE(save_run(store(), run).has_value());
  // An unset experiment name is left out, but an unset end time is written as null. The NaN
  // becomes 0 and 1500 microseconds are cut to 1 ms, while 3.0 keeps its decimal point and so
  // comes back as a double.
  EXPECT_EQ(read("run-3.json"),
            "{\n"
            "  \"run_id\": \"run-3\",\n"
            "  \"name\": \"fit\",\n"
            "  \"params\": {\n"
            "    \"alpha\": 3.0,\n"
            "    \"bad\": 0,\n"
            "    \"k\": -3,\n"
            "    \"kind\": \"rbf\",\n"
            "    \"none\": null,\n"
            "    \"on\": true\n"
            "  },\n"
            "  \"metrics\": {\n"
            "    \"loss\": [\n"
            "      {\n"
            "        \"step\": 0,\n"
            "        \"value\": 0.5,\n"
            "        \"timestamp_ms\": 10\n"
            "      },\n"
            "      {\n"
            "        \"step\": 1,\n"
            "        \"value\": 0.25,\n"
            "        \"timestamp_ms\": 20\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"tags\": {\n"
            "    \"team\": \"ml\"\n"
            "  },\n"
            "  \"artifacts\": [\n"
            "    {\n"
            "      \"name\": \"model.bin\",\n"
            "      \"size_bytes\": 5,\n"
            "      \"timestamp_ms\": 30\n"
            "    }\n"
            "  ],\n"
            "  \"status\": \"RUNNING\",\n"
            "  \"start_time_ms\": 1,\n"
            "  \"end_time_ms\": null\n"
            "}");
  auto back = load_run(store(), "run-3");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Only the two lossy values are adjusted. The type matters as well: a 0 without a decimal point
  // is read back as an integer.
  RunRecord expected = run;
  expected.params["bad"] = std::int64_t{0};
  expected.start_time = TimePoint(milliseconds(1));
  EXPECT_EQ(*back, expected);

  run.experiment_name = "exp";
  run.status = RunStatus::Killed;
  run.end_time = TimePoint(milliseconds(99));
  // With whole milliseconds and no NaN parameter, the record must now come back exactly as it was
  // saved.
  run.start_time = TimePoint(milliseconds(1));
  run.params.clear();
  run.metrics.clear();
  run.tags.clear();
  run.artifacts.clear();
  ASSERT_TRUE(save_run(store(), run).has_value());
  EXPECT_EQ(read("run-3.json"),
            "{\n  \"run_id\": \"run-3\",\n  \"name\": \"fit\",\n  \"experiment_name\": \"exp\",\n"
            "  \"params\": {},\n  \"metrics\": {},\n  \"tags\": {},\n  \"artifacts\": [],\n"
            "  \"status\": \"KILLED\",\n  \"start_time_ms\": 1,\n  \"end_time_ms\": 99\n}");
  EXPECT_EQ(*load_run(store(), "run-3"), run);
}

TEST_F(RunFileTest, ReadingRules) {
  // The braces and the status are left out so that the object cases can add their own ending.
  // Tags, artifacts and end time are absent too, which shows that they are optional.
  const std::string base = R"("run_id": "run-7", "name": "n", "params": {}, "metrics": {}, "start_time_ms": 5)";
  const struct {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {"{" + base + R"(, "status": "completed", "experiment_name": null, "extra": [1]})", ""},
      {"  \n{" + base + R"(, "status": "PAUSED"} )" "\n\n", ""},
      {R"(["run-7", "n", null, {}, {}, {}, [], "RUNNING", 5, null])", ""},
      {R"(["run-7", "n", null, {}, {}, {}, [], "RUNNING", 5])",
       "invalid length 9, expected struct LocalRunRecord with 10 elements"},
      {"{" + base + R"(, "status": "A", "status": "B"})", "duplicate field `status`"},
      {"{" + base + "}", "missing field `status`"},
      {"{" + base + R"(, "status": "A"} x)", "trailing characters"},
      {R"({"run_id": "run-7", "name": "n", "params": {}, "status": "A", "start_time_ms": 5,)"
       R"( "metrics": {"m": [{"step": 0, "value": null}]}})",
       "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    write("run-7.json", c.text);
    auto r = load_run(store(), "run-7");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      const std::string m = r.error().message();
      // rfind with start 0 is a prefix test. The position after the prefix is only checked for
      // being there.
      EXPECT_EQ(m.rfind("invalid input: failed to deserialize run 'run-7': " + c.error, 0), 0u) << m;
      EXPECT_NE(m.find(" at line "), std::string::npos) << m;
    }
  }
  // Lower-case completed is understood, and an unknown status such as PAUSED turns into Running
  // instead of failing the load.
  write("run-7.json", "{" + base + R"(, "status": "completed"})");
  EXPECT_EQ(load_run(store(), "run-7")->status, RunStatus::Completed);
  write("run-7.json", "{" + base + R"(, "status": "PAUSED"})");
  EXPECT_EQ(load_run(store(), "run-7")->status, RunStatus::Running);

  // Entries: positional with the time left out, odd parameter values, the member's own id.
  write("run-7.json", R"({"run_id": "other", "name": "n", "status": "FAILED", "start_time_ms": 5,
    "params": {"list": [1, 2], "obj": {"b": 1, "a": [true]}, "big": 18446744073709551615, "d": 1, "d": 2},
    "metrics": {"m": [[4, 1], {"value": 2, "step": 9, "zzz": {}}]}, "artifacts": [["f", 3]]})");
  auto r = load_run(store(), "run-7");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The id inside the document is kept, even though the file was found as run-7.
  EXPECT_EQ(r->run_id, "other");
  // Lists and objects have no parameter type of their own, so they are kept as compact JSON text,
  // with object keys sorted.
  EXPECT_EQ(r->params.at("list"), core::ParamValue(std::string("[1,2]")));
  EXPECT_EQ(r->params.at("obj"), core::ParamValue(std::string(R"({"a":[true],"b":1})")));
  // The largest unsigned 64-bit value does not fit a signed integer, so it becomes a double.
  EXPECT_EQ(r->params.at("big"), core::ParamValue(18446744073709551615.0));
  // Inside params a repeated key is allowed and the later value wins, although a repeated
  // top-level field is an error.
  EXPECT_EQ(r->params.at("d"), core::ParamValue(std::int64_t{2}));
  ASSERT_EQ(r->metrics.at("m").size(), 2u);
  // The positional entry gave only step and value, so its time is the default one, the epoch.
  EXPECT_EQ(r->metrics.at("m")[0], (MetricEntry{4, 1.0, TimePoint{}}));
  EXPECT_EQ(r->metrics.at("m")[1].step, 9u);
  EXPECT_EQ(r->artifacts.at(0), (ArtifactEntry{"f", 3, TimePoint{}}));
  EXPECT_FALSE(r->end_time.has_value());

  // The same number was readable as a parameter, but as an end time it is refused rather than
  // wrapped into some other moment.
  write("run-7.json", "{" + base + R"(, "status": "A", "end_time_ms": 18446744073709551615})");
  EXPECT_FALSE(load_run(store(), "run-7").has_value());
}

TEST_F(RunFileTest, IdsThatNameNoFileAndMissingFiles) {
  fs::create_directories(dir_ + "/sub");
  // x.json really exists below sub, so sub/x is refused for its separator and not for a missing
  // file. Likewise dir.json exists, but as a directory.
  write("sub/x.json", "{}");
  fs::create_directories(dir_ + "/dir.json");
  for (const std::string id : {"..", ".", "sub/x", "a\\b", "c:d", "missing", "dir"}) {
    auto r = load_run(store(), id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().message(), "invalid input: run '" + id + "' not found");
  }
  // Bytes that are not valid UTF-8 are reported as a missing run, not as a parse error with a
  // position.
  write("bad.json", "\xff\xfe");
  EXPECT_EQ(load_run(store(), "bad").error().message(), "invalid input: run 'bad' not found");
  RunRecord run = sample_run();
  run.run_id = "../escape";
  // From sub, this id would lead to escape.json one level up, which is where the next check looks.
  EXPECT_EQ(save_run(*ConfinedDir::open(dir_ + "/sub"), run).error().message(),
            "invalid input: run '../escape' not found");
  EXPECT_FALSE(fs::exists(dir_ + "/escape.json"));
  // A well-formed id again, so that the failure below comes from the directory and not from the
  // name.
  run.run_id = "run-1";
  // A root replaced behind the store's back by a plain file cannot be made again: Io.
  const ConfinedDir absent = *ConfinedDir::open(dir_ + "/absent");
  fs::remove(dir_ + "/absent");
  write("absent", "x");
  auto failed = save_run(absent, run);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<MlError::Io>());
}

}  // namespace
}  // namespace verided::ml::engine

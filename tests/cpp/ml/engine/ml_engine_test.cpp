/*
 * Runs the whole model workflow against a small in-memory data set: build checks the inputs,
 * cross-validation picks parameters, the winner is refitted, and the result is optionally tracked
 * and then registered. The tests fix the order of these stages by making one fail and looking at
 * what the earlier ones left in the engine's tracker and registry. A final test builds engines
 * directly, to check which registry storage is chosen and when building fails.
 */
#include "ml/engine/ml_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ml/engine/fs_registry_storage.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;
using core::ParamValue;

// Predicts NaN for every row: its scores are NaN whatever the scorer.
class NanModel final : public core::FittedModel {
 public:
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override {
    return std::vector<double>(x.rows, std::nan(""));
  }
};
// Fits successfully whatever the data and hands out a NanModel, so a workflow using it gets
// through the search and fails only once the score is used.
class NanEstimator final : public core::Estimator {
 public:
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(core::MatrixView, core::VectorView,
                                                          const core::FitOptions&) const override {
    return std::unique_ptr<core::FittedModel>(std::make_unique<NanModel>());
  }
  core::ParamMap params() const override { return {}; }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(const core::ParamMap&) const override {
    return clone_box();
  }
  std::unique_ptr<core::Estimator> clone_box() const override { return std::make_unique<NanEstimator>(); }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Regressor; }
};

// Holds 20 rows of two features and a fresh engine per test, so run ids start at run-1 and
// versions at 1. The first feature is 0 to 9 for class 0 and 30 to 39 for class 1, so one split is
// enough to classify every row.
class MlWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 20; ++i) {
      // A wide gap between the classes: any fold's split point separates them.
      x_.push_back(i < 10 ? i : i + 20);
      // Cycles through 0, 1, 2 in both classes, so this feature cannot separate them.
      x_.push_back(i % 3);
      y_.push_back(i < 10 ? 0.0 : 1.0);
    }
    engine_ = std::make_unique<MlEngine>(std::move(*MlEngineBuilder{}.build()));
  }
  // The view points into x_ without owning it, so x_ must not grow or be destroyed while a
  // workflow uses it.
  core::MatrixView x() const { return core::MatrixView::row_major(x_.data(), 20, 2); }
  // Offers depths 1 and 3 over four folds with a fixed seed. Tests adjust the returned builder by
  // calling a setter again, and the later value replaces this one, as with cv(1).
  MlWorkflowBuilder tree_workflow() const {
    return MlWorkflowBuilder()
        .estimator(std::make_unique<tree::DecisionTreeClassifier>())
        .data(x(), y_)
        .param_grid({{"max_depth", {ParamValue(std::int64_t{1}), ParamValue(std::int64_t{3})}}})
        .cv(4)
        .cv_seed(7);
  }
  // Takes the builder by value because building and running both consume their object. A build
  // failure is converted to the error type of run, so callers check a single result type.
  Result<MlWorkflowResult, selection::SelectionError> run(MlWorkflowBuilder b) const {
    auto w = std::move(b).build();
    if (!w) return std::unexpected(w.error());
    return std::move(*w).run(*engine_);
  }
  std::vector<double> x_, y_;
  std::unique_ptr<MlEngine> engine_;
};

TEST_F(MlWorkflowTest, BuildChecksDataThenEstimatorThenShapes) {
  const double three_rows[] = {1, 2, 3};
  const std::vector<double> four{0, 1, 0, 1};
  // The table is not const because build moves the builder out of its row. The first row lacks
  // both data and estimator and must report the data, which fixes the order of the checks. The
  // last has 3 rows against 4 labels, and its null text means that only the error type is
  // compared.
  struct {
    MlWorkflowBuilder builder;
    const char* text;
  } cases[] = {
      {MlWorkflowBuilder(), "invalid input: data not set — call .data(x, y) on the workflow builder"},
      {MlWorkflowBuilder().data(x(), y_), "invalid input: estimator not set — call .estimator(...) on the workflow builder"},
      {MlWorkflowBuilder()
           .estimator(std::make_unique<tree::DecisionTreeClassifier>())
           .data(core::MatrixView::row_major(three_rows, 3, 1), four),
       nullptr},
  };
  for (auto& c : cases) {
    auto built = std::move(c.builder).build();
    ASSERT_FALSE(built.has_value());
    if (c.text) {
      EXPECT_EQ(built.error().message(), c.text);
    } else {
      EXPECT_TRUE(built.error().is<MlError::ShapeMismatch>()) << built.error().message();
    }
  }
}

TEST_F(MlWorkflowTest, RunTracksThenRegistersAndKeepsTheRefittedModel) {
  auto r = run(tree_workflow().track_experiment("exp").register_as("clf"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The workflow names no scorer, so accuracy is what a classifier gets by default.
  EXPECT_EQ(r->scoring, "accuracy");
  // One split already separates the classes, so both depths score 1.0, and the tie goes to 1, the
  // first value in the grid.
  EXPECT_EQ(r->best_params.at("max_depth"), ParamValue(std::int64_t{1}));
  EXPECT_DOUBLE_EQ(r->best_score, 1.0);
  // The returned model is fitted and reproduces all 20 labels.
  EXPECT_EQ(*r->best_model->predict(x()), y_);
  ASSERT_EQ(r->tracker_run_id, "run-1");
  const RunRecord run_record = *engine_->tracker().get_run("run-1");
  // The text given to track_experiment becomes the name of the run; its experiment_name stays
  // unset.
  EXPECT_EQ(run_record.name, "exp");
  EXPECT_FALSE(run_record.experiment_name.has_value());
  EXPECT_EQ(run_record.status, RunStatus::Completed);
  EXPECT_EQ(run_record.params, r->best_params);
  ASSERT_EQ(run_record.metrics.at("accuracy").size(), 1u);
  EXPECT_EQ(run_record.metrics.at("accuracy")[0].step, 0u);
  EXPECT_EQ(r->registered_model_name, "clf");
  EXPECT_EQ(r->registered_version, 1u);
  const ModelVersion v = *engine_->registry().get("clf", 1);
  // The registered version carries the metadata of the fit but no serialised model; the usable
  // model is the one in the result.
  EXPECT_TRUE(v.artifact.model_bytes.empty());
  EXPECT_EQ(v.artifact.metadata.n_samples, 20u);
  EXPECT_EQ(v.artifact.metadata.n_features, 2u);
  EXPECT_EQ(v.stage, ModelStage::Development);
  // The same declaration again registers the next version.
  EXPECT_EQ(run(tree_workflow().register_as("clf"))->registered_version, 2u);
}

TEST_F(MlWorkflowTest, NothingAskedForNothingInvented) {
  // With no grid and no fold count the workflow still runs on the estimator as given, and the
  // result has no best parameters.
  auto r = run(MlWorkflowBuilder().estimator(std::make_unique<tree::DecisionTreeClassifier>()).data(x(), y_));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->best_params.empty());
  EXPECT_FALSE(r->tracker_run_id || r->registered_model_name || r->registered_version);
  EXPECT_TRUE(engine_->tracker().list_runs().empty());
  EXPECT_TRUE(engine_->registry().list_models().empty());
}

TEST_F(MlWorkflowTest, FailuresKeepWhatWasWrittenBefore) {
  // Fewer than two folds: refused by the splitter before anything is tracked.
  const auto one_fold = run(tree_workflow().cv(1).track_experiment("t"));
  // This error comes from the splitter as a fault, and its message lacks the "invalid input"
  // prefix of the others.
  EXPECT_TRUE(one_fold.error().is_fault());
  EXPECT_EQ(one_fold.error().message(), "n_splits must be >= 2, got 1");
  // A parameter with no values yields no combination to try, so the grid counts as empty although
  // it has a key.
  EXPECT_EQ(run(tree_workflow().param_grid({{"max_depth", {}}})).error().message(),
            "invalid input: param_grid is empty");
  // Tracking comes before registration, so the refused run name also keeps "m" out of the
  // registry.
  EXPECT_EQ(run(tree_workflow().track_experiment("").register_as("m")).error().message(),
            "invalid input: run name must not be empty");
  EXPECT_TRUE(engine_->tracker().list_runs().empty());
  EXPECT_TRUE(engine_->registry().list_models().empty());
  // Tracking done, registration refused: the completed run stays.
  EXPECT_EQ(run(tree_workflow().track_experiment("t").register_as("")).error().message(),
            "invalid input: model name must not be empty");
  ASSERT_EQ(engine_->tracker().list_runs().size(), 1u);
  EXPECT_EQ(engine_->tracker().list_runs()[0].status, RunStatus::Completed);
  // A NaN best score fails the tracker's check and leaves the run open.
  auto nan = run(MlWorkflowBuilder().estimator(std::make_unique<NanEstimator>()).data(x(), y_).scoring("r2").track_experiment("n"));
  EXPECT_EQ(nan.error().message(), "invalid input: metric value must be finite, got NaN for 'r2'");
  // The run is started before its metric is logged and ended only afterwards, so the refused NaN
  // leaves it Running. It is run-2 because the failed registration above had already completed
  // run-1.
  EXPECT_EQ(engine_->tracker().get_run("run-2")->status, RunStatus::Running);
  EXPECT_TRUE(engine_->registry().list_models().empty());
}

TEST(MlEngineBuild, RegistryDirectoryIsCreatedOrTheBuildFails) {
  std::string base = (fs::temp_directory_path() / "verided-engine-XXXXXX").string();
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  // Neither a nor b exists, so the build has to create the whole path.
  auto engine = MlEngineBuilder{base + "/a/b", nullptr, nullptr}.build();
  ASSERT_TRUE(engine.has_value());
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_NE(dynamic_cast<FsRegistryStorage*>(&engine->registry()), nullptr);
  // A regular file in the middle of the path makes creating the directory impossible, even for a
  // privileged user, so the failure does not depend on permissions.
  std::ofstream(base + "/file") << "x";
  auto below_file = MlEngineBuilder{base + "/file/sub", nullptr, nullptr}.build();
  ASSERT_FALSE(below_file.has_value());
  EXPECT_TRUE(below_file.error().is<MlError::Io>());
  fs::remove_all(base);
  // Without a directory the engine falls back to in-memory storage.
  auto memory = MlEngineBuilder{}.build();
  EXPECT_NE(dynamic_cast<InMemoryRegistryStorage*>(&memory->registry()), nullptr);
}

}  // namespace
}  // namespace verided::ml::engine

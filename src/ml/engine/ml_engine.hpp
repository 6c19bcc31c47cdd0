// MlEngine composes one model registry storage and one experiment tracker backend, fixed when
// it is built; its evaluations log into that tracker. MlWorkflow is a declared grid search
// with k-fold cross-validation that, in one run against an engine, also records the result
// as a tracked run and registers a model version. The engine adds no locking: its storages
// protect themselves. A workflow runs on the calling thread and is consumed by its run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/model_registry.hpp"
#include "ml/engine/tracker_backend.hpp"
#include "ml/engine/visualizer.hpp"
#include "ml/selection/search.hpp"
#include "ml/selection/selection_error.hpp"

namespace verided::ml::engine {

// A search failure as the engine reports it: the MlError as it stands, a splitter's fault
// as an invalid input carrying the fault's text.
MlError to_ml_error(const selection::SelectionError& error);

class MlEngine;

struct MlEngineBuilder {
  std::optional<std::string> model_dir;
  std::unique_ptr<RegistryStorage> registry;
  std::unique_ptr<TrackerBackend> tracker;

  // A storage given is used; otherwise the registry is in memory without `model_dir` and
  // in files under it (created with its parents; Io when that fails), and the tracker is a
  // fresh in-memory backend.
  Result<MlEngine, MlError> build() &&;
};

class MlEngine {
 public:
  const std::optional<std::string>& model_dir() const { return model_dir_; }
  RegistryStorage& registry() const { return *registry_; }
  TrackerBackend& tracker() const { return *tracker_; }

  Result<ClassificationEvaluation, MlError> evaluate_classification(
      core::VectorView y_true, core::VectorView y_pred, const std::vector<double>& labels,
      std::optional<core::VectorView> y_scores = std::nullopt,
      const std::optional<NamedImportances>& importances = std::nullopt,
      const std::optional<std::string>& run_id = std::nullopt) const;
  Result<RegressionEvaluation, MlError> evaluate_regression(
      core::VectorView y_true, core::VectorView y_pred, std::size_t n_bins,
      const std::optional<NamedImportances>& importances = std::nullopt,
      const std::optional<std::string>& run_id = std::nullopt) const;

 private:
  friend struct MlEngineBuilder;
  MlEngine(std::optional<std::string> model_dir, std::unique_ptr<RegistryStorage> registry,
           std::unique_ptr<TrackerBackend> tracker)
      : model_dir_(std::move(model_dir)), registry_(std::move(registry)), tracker_(std::move(tracker)) {}

  std::optional<std::string> model_dir_;
  std::unique_ptr<RegistryStorage> registry_;
  std::unique_ptr<TrackerBackend> tracker_;
};

struct MlWorkflowResult {
  core::ParamMap best_params;
  double best_score = 0.0;
  std::string scoring;
  std::optional<std::string> tracker_run_id;
  std::optional<std::string> registered_model_name;
  std::optional<std::uint32_t> registered_version;
  std::unique_ptr<core::FittedModel> best_model;
};

class MlWorkflow;

class MlWorkflowBuilder {
 public:
  MlWorkflowBuilder() = default;

  MlWorkflowBuilder estimator(std::unique_ptr<core::Estimator> estimator) &&;
  // Copies both arrays, samples in row order whatever the views' strides.
  MlWorkflowBuilder data(core::MatrixView x, core::VectorView y) &&;
  MlWorkflowBuilder param_grid(selection::ParamGrid grid) &&;
  MlWorkflowBuilder scoring(std::string name) &&;
  MlWorkflowBuilder cv(std::size_t folds) &&;
  MlWorkflowBuilder cv_shuffle(bool shuffle) &&;
  MlWorkflowBuilder cv_seed(std::optional<std::uint64_t> seed) &&;
  MlWorkflowBuilder register_as(std::optional<std::string> name) &&;
  MlWorkflowBuilder track_experiment(std::optional<std::string> name) &&;

  // Checks, in order: data present, estimator present, check_x_y; no scorer is "accuracy".
  Result<MlWorkflow, MlError> build() &&;

 private:
  std::unique_ptr<core::Estimator> estimator_;
  std::optional<core::Matrix> x_;
  std::optional<std::vector<double>> y_;
  selection::ParamGrid grid_;
  std::optional<std::string> scoring_;
  std::size_t cv_ = 5;
  bool cv_shuffle_ = true;
  std::optional<std::uint64_t> cv_seed_;
  std::optional<std::string> register_as_;
  std::optional<std::string> track_experiment_;
};

class MlWorkflow {
 public:
  // Search, then track (when asked), then register (when asked); the first error ends the
  // run and what was written before it stays. A fold count the splitter cannot honour is
  // its fault, kept apart from the MlErrors so callers can report it as a bad argument.
  Result<MlWorkflowResult, selection::SelectionError> run(const MlEngine& engine) &&;

 private:
  friend class MlWorkflowBuilder;
  MlWorkflow() = default;
  Result<void, MlError> track(const MlEngine& engine, MlWorkflowResult& result) const;
  Result<void, MlError> register_version(const MlEngine& engine, MlWorkflowResult& result) const;

  std::unique_ptr<core::Estimator> estimator_;
  core::Matrix x_;
  std::vector<double> y_;
  selection::ParamGrid grid_;
  std::string scoring_;
  std::size_t cv_ = 5;
  bool cv_shuffle_ = true;
  std::optional<std::uint64_t> cv_seed_;
  std::optional<std::string> register_as_;
  std::optional<std::string> track_experiment_;
};

}  // namespace verided::ml::engine

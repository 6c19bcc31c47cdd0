/*
 * Assembles an engine from a registry storage and a tracker backend, and carries a configured grid
 * search from its builder through to a recorded result. The workflow builder collects settings by
 * moving itself along a call chain, and its build checks the data before handing everything to the
 * workflow. The run then searches, tracks and registers in that order, passing one result object
 * through the steps so that each fills in its own fields. Evaluations are passed on to the
 * visualizer together with the engine's tracker.
 */
#include "ml/engine/ml_engine.hpp"

#include "ml/core/checks.hpp"
#include "ml/engine/fs_registry_storage.hpp"
#include "ml/selection/splitters.hpp"

namespace verided::ml::engine {

// The fault case is tested first, so ml_error() is read only when the error does not report a
// fault.
MlError to_ml_error(const selection::SelectionError& error) {
  if (error.is_fault()) return MlError::invalid_input(error.message());
  return error.ml_error();
}

Result<MlEngine, MlError> MlEngineBuilder::build() && {
  // A storage set by the caller wins even when model_dir is set too: the directory is then kept in
  // the engine but not opened here.
  std::unique_ptr<RegistryStorage> reg = std::move(registry);
  if (!reg && !model_dir) reg = std::make_unique<InMemoryRegistryStorage>();
  if (!reg) {
    // Reaching this point means model_dir has a value, because the branch above filled reg when it
    // was empty. The directory must be opened before model_dir is moved into the engine below.
    auto fs = FsRegistryStorage::open(*model_dir);
    if (!fs) return std::unexpected(fs.error());
    reg = std::move(*fs);
  }
  std::unique_ptr<TrackerBackend> trk = std::move(tracker);
  if (!trk) trk = std::make_unique<InMemoryTrackerBackend>();
  return MlEngine(std::move(model_dir), std::move(reg), std::move(trk));
}

Result<ClassificationEvaluation, MlError> MlEngine::evaluate_classification(
    core::VectorView y_true, core::VectorView y_pred, const std::vector<double>& labels,
    std::optional<core::VectorView> y_scores, const std::optional<NamedImportances>& importances,
    const std::optional<std::string>& run_id) const {
  // The tracker goes along by reference, so a run_id given here has to belong to this engine's
  // tracker.
  return visualizer::evaluate_classification(y_true, y_pred, labels, y_scores, importances, run_id, *tracker_);
}

Result<RegressionEvaluation, MlError> MlEngine::evaluate_regression(
    core::VectorView y_true, core::VectorView y_pred, std::size_t n_bins,
    const std::optional<NamedImportances>& importances, const std::optional<std::string>& run_id) const {
  return visualizer::evaluate_regression(y_true, y_pred, n_bins, importances, run_id, *tracker_);
}

// ---- builder ----

MlWorkflowBuilder MlWorkflowBuilder::estimator(std::unique_ptr<core::Estimator> e) && {
  // Each setter works on an rvalue and returns a new builder moved from this one. A chain must
  // therefore continue from the returned value; a named builder needs std::move and is left
  // moved-from.
  estimator_ = std::move(e);
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::data(core::MatrixView x, core::VectorView y) && {
  // The workflow owns its samples from here on, so the caller's arrays may change or go away
  // before the run.
  x_ = core::Matrix::copy_of(x);
  y_ = y.to_vector();
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::param_grid(selection::ParamGrid grid) && {
  grid_ = std::move(grid);
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::scoring(std::string name) && {
  scoring_ = std::move(name);
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::cv(std::size_t folds) && {
  cv_ = folds;
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::cv_shuffle(bool shuffle) && {
  cv_shuffle_ = shuffle;
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::cv_seed(std::optional<std::uint64_t> seed) && {
  cv_seed_ = seed;
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::register_as(std::optional<std::string> name) && {
  register_as_ = std::move(name);
  return std::move(*this);
}
MlWorkflowBuilder MlWorkflowBuilder::track_experiment(std::optional<std::string> name) && {
  track_experiment_ = std::move(name);
  return std::move(*this);
}

Result<MlWorkflow, MlError> MlWorkflowBuilder::build() && {
  // The checks come before any member is moved out, and x_ and y_ must be known to be present
  // before check_x_y dereferences them.
  if (!x_ || !y_) {
    return std::unexpected(MlError::invalid_input("data not set — call .data(x, y) on the workflow builder"));
  }
  if (!estimator_) {
    return std::unexpected(
        MlError::invalid_input("estimator not set — call .estimator(...) on the workflow builder"));
  }
  if (auto ok = core::check_x_y(*x_, *y_); !ok) return std::unexpected(ok.error());
  MlWorkflow w;
  w.estimator_ = std::move(estimator_);
  w.x_ = std::move(*x_);
  w.y_ = std::move(*y_);
  w.grid_ = std::move(grid_);
  // Only a missing name gets the default; the name itself is not checked here.
  w.scoring_ = scoring_ ? std::move(*scoring_) : std::string("accuracy");
  w.cv_ = cv_;
  w.cv_shuffle_ = cv_shuffle_;
  w.cv_seed_ = cv_seed_;
  w.register_as_ = std::move(register_as_);
  w.track_experiment_ = std::move(track_experiment_);
  return w;
}

// ---- run ----

Result<MlWorkflowResult, selection::SelectionError> MlWorkflow::run(const MlEngine& engine) && {
  // The estimator is moved into the search, which is why a run consumes the workflow. scoring_ is
  // passed as it stands because it is needed again below, for the result and as the metric's name.
  selection::GridSearchCV search(std::move(estimator_), grid_, scoring_,
                                 std::make_unique<selection::KFold>(cv_, cv_shuffle_, cv_seed_), true);
  auto found = search.fit(x_, y_);
  if (!found) return std::unexpected(found.error());
  MlWorkflowResult result;
  // The model and its parameters are moved out of the search result, so found must not be used for
  // them afterwards.
  result.best_params = std::move(found->best_params);
  result.best_score = found->best_score;
  result.scoring = scoring_;
  result.best_model = std::move(found->best_estimator);
  if (track_experiment_) {
    // A tracking error ends the run before registration, so no model version is created for a run
    // that could not be recorded.
    if (auto ok = track(engine, result); !ok) return std::unexpected(ok.error());
  }
  if (register_as_) {
    if (auto ok = register_version(engine, result); !ok) return std::unexpected(ok.error());
  }
  return result;
}

Result<void, MlError> MlWorkflow::track(const MlEngine& engine, MlWorkflowResult& result) const {
  // The optional is dereferenced without a test, so this may only be called when track_experiment_
  // is set, as run() ensures.
  if (track_experiment_->empty()) return std::unexpected(MlError::invalid_input("run name must not be empty"));
  TrackerBackend& tracker = engine.tracker();
  auto run_id = tracker.start_run(*track_experiment_);
  if (!run_id) return std::unexpected(run_id.error());
  if (auto ok = tracker.log_params(*run_id, result.best_params); !ok) return ok;
  // The score is checked after the parameters are logged, so a score refused here leaves a started
  // run that holds parameters but no metric.
  if (auto ok = check_metric_finite(scoring_, result.best_score); !ok) return ok;
  if (auto ok = tracker.log_metric(*run_id, scoring_, result.best_score); !ok) return ok;
  if (auto ok = tracker.end_run(*run_id); !ok) return ok;
  // The id is moved out last because the calls above need it. The result therefore carries a run
  // id only when the run was also ended.
  result.tracker_run_id = std::move(*run_id);
  return {};
}

Result<void, MlError> MlWorkflow::register_version(const MlEngine& engine, MlWorkflowResult& result) const {
  // The engine hands out the bare storage, so the empty-name check made by ModelRegistry does not
  // apply on this path and is done here.
  if (register_as_->empty()) return std::unexpected(MlError::invalid_input("model name must not be empty"));
  // A registered workflow version records what was trained on; it carries no model bytes.
  core::ModelArtifact artifact;
  artifact.algorithm_name = *register_as_;
  // This number is fixed and separate from the one the registry assigns. With the in-memory
  // storage, a second registration under the same name still stores 1 here while
  // registered_version becomes 2.
  artifact.version = 1;
  artifact.metadata.n_samples = x_.rows();
  artifact.metadata.n_features = x_.cols();
  artifact.metadata.fit_time_secs = 0.0;
  auto version = engine.registry().register_model(*register_as_, artifact);
  if (!version) return std::unexpected(version.error());
  // Both fields are set only once registration has succeeded, so they are either both present or
  // both absent.
  result.registered_version = *version;
  result.registered_model_name = *register_as_;
  return {};
}

}  // namespace verided::ml::engine

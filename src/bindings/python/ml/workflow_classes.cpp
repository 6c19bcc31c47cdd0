/*
 * Runs a configured grid search on an engine for Python and serves predictions from the model it
 * finds. make_workflow turns the Python arguments into an owned configuration with an empty model
 * slot. workflow_run loads the labels, hands a copy of the configuration to run_on_engine, turns
 * the outcome into a dict and puts the best model in the slot. workflow_predict and workflow_repr
 * read that slot under the same lock, so predictions need an earlier successful run, while the
 * text form works at any time.
 */
#include "bindings/python/ml/workflow_classes.hpp"

#include <fmt/format.h>

#include <utility>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/engine_classes.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/grid_search.hpp"
#include "core/text_forms.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/engine/ml_engine.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {

namespace mlengine = ::verided::ml::engine;

// Converts the estimator first and the grid second, so a call with both wrong reports the
// estimator. No data is touched and no search starts here; a fold count the splitter refuses
// surfaces only when the workflow runs.
PyResult<PyMlWorkflow> make_workflow(const PyMlEngine&, PyRef estimator, DictArg param_grid, std::string scoring,
                                     CountArg<std::uint64_t> cv, BoolArg cv_shuffle,
                                     std::optional<CountArg<std::uint64_t>> cv_seed,
                                     std::optional<std::string> register_as,
                                     std::optional<std::string> track_experiment) {
  auto adapted = py_to_dyn_estimator(estimator.get());
  if (!adapted) return std::unexpected(adapted.error());
  auto grid = py_to_param_grid(param_grid.dict.get());
  if (!grid) return std::unexpected(grid.error());
  PyMlWorkflow made;
  made.scoring = std::move(scoring);
  made.cv = cv;
  made.cv_shuffle = cv_shuffle;
  made.cv_seed = cv_seed;
  made.register_as = std::move(register_as);
  made.track_experiment = std::move(track_experiment);
  made.estimator = std::move(adapted->estimator);
  // Remembered from the conversion because run_on_engine must know, before it starts, whether
  // candidates have to stay on the calling thread.
  made.calls_python = adapted->calls_python;
  made.param_grid = std::move(*grid);
  // The slot starts with a null model, which is how predict and repr recognise a workflow that has
  // not run. The lock itself must exist from the start, since the methods dereference this pointer
  // without a check. Holding it by pointer also lets methods that take a const handle replace the
  // model.
  made.best_model = std::make_unique<core::PoisonMutex<std::unique_ptr<lib::FittedModel>>>();
  return made;
}

namespace workflow_classes {

// Builds a fresh engine workflow for each call, cloning the estimator and passing the other
// settings from the const handle, so the same handle can run again. The data goes in as views of x
// and y, so both arrays must stay alive until the run returns.
Result<mlengine::MlWorkflowResult, ::verided::ml::selection::SelectionError> run_on_engine(const PyMlWorkflow& self, const F64Array<2>& x,
                                                               const F64Array<1>& y, const mlengine::MlEngine& engine) {
  auto built = mlengine::MlWorkflowBuilder{}
                   .data(matrix_view(x), vector_view(y))
                   .estimator(self.estimator->clone_box())
                   .param_grid(self.param_grid)
                   .scoring(self.scoring)
                   .cv(static_cast<std::size_t>(self.cv))
                   .cv_shuffle(self.cv_shuffle)
                   .cv_seed(self.cv_seed)
                   .register_as(self.register_as)
                   .track_experiment(self.track_experiment)
                   .build();
  if (!built) return std::unexpected(built.error());
  if (!self.calls_python) return std::move(*built).run(engine);
  // Candidates of a registered class call Python, which only this thread may enter.
  ::verided::ml::core::SequentialScope sequential;
  // The sequential scope above lasts until this call has returned, so it covers the whole search.
  return std::move(*built).run(engine);
}

// Returns the summary dict and keeps the model. The label check looks at the array as the caller
// gave it, so it has to come before the load into float64: there 9007199254740993 would already
// have become 9007199254740992.
PyResult<PyRef> workflow_run(const PyMlWorkflow& self, const F64Array<2>& x, const GivenLabels& given,
                             const PyMlEngine& engine) {
  // A classifier's registered model and predictions keep the labels as float64.
  if (self.estimator->kind() == lib::EstimatorKind::Classifier)
    if (auto exact = refuse_inexact_labels(given.array(), "y"); !exact) return std::unexpected(exact.error());
  F64Array<1> y;
  if (!y.load(given.array())) return std::unexpected(pending_error());
  auto outcome = run_on_engine(self, x, y, engine.engine);
  // A fold count the splitter refuses is a bad argument (ValueError); MlErrors are RuntimeErrors.
  if (!outcome) return std::unexpected(selection_error_to_pyerr(outcome.error()));
  PyRef best_params = PyRef::steal(params_to_pydict(outcome->best_params));
  if (!best_params) return std::unexpected(pending_error());
  // Stays empty when nothing was registered, which the caller sees as None rather than as a
  // made-up number.
  std::optional<std::int64_t> version;
  if (outcome->registered_version) version = *outcome->registered_version;
  PyRef result = DictBuilder{}
                     .add("best_params", std::move(best_params))
                     .add("best_score", outcome->best_score)
                     .add("scoring", outcome->scoring)
                     .add("registered_model_name", outcome->registered_model_name)
                     .add("registered_version", version)
                     .add("tracker_run_id", outcome->tracker_run_id)
                     .finish();
  // The dict is finished before the slot is touched, so a failure up to this point leaves the
  // model of an earlier run available to predict.
  if (!result) return std::unexpected(pending_error());
  auto stored = self.best_model->with(
      [&](std::unique_ptr<lib::FittedModel>& slot) { slot = std::move(outcome->best_model); });
  if (!stored) return std::unexpected(runtime_error(kPoisoned));
  return result;
}

// The lock is held for the whole prediction, so a concurrent run cannot replace the model while it
// is in use, and predictions on one handle take turns. Two results are nested: the outer one
// reports a poisoned lock, the inner one a missing model or a failed prediction.
PyResult<F64Vector> workflow_predict(const PyMlWorkflow& self, const F64Array<2>& x) {
  auto done = self.best_model->with([&](std::unique_ptr<lib::FittedModel>& slot) -> PyResult<F64Vector> {
    if (!slot) return std::unexpected(runtime_error("MlWorkflow has not been run yet -- call run(x, y, engine) first"));
    auto predicted = slot->predict(matrix_view(x));
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return F64Vector{std::move(*predicted)};
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Tests whether a value is present, not what it contains, so only an absent name prints as None.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? ::verided::core::text_forms::some_debug(::verided::core::text_forms::string_debug(*text)) : "None";
}

// Takes the lock just long enough to see whether a model is stored. With accuracy scoring, five
// folds, no registration or tracking and no run yet, the text is MlWorkflow(scoring='accuracy',
// cv=5, register=None, track=None, not-run).
PyResult<std::string> workflow_repr(const PyMlWorkflow& self) {
  auto run = self.best_model->with([](std::unique_ptr<lib::FittedModel>& slot) { return slot != nullptr; });
  if (!run) return std::unexpected(runtime_error(kPoisoned));
  return fmt::format("MlWorkflow(scoring='{}', cv={}, register={}, track={}, {})", self.scoring, self.cv,
                     optional_text(self.register_as), optional_text(self.track_experiment),
                     *run ? "run" : "not-run");
}

constexpr const char kWorkflowDoc[] =
    "A configured, declarative ML workflow produced by `MlEngine.workflow`.\n"
    "\n"
    "Composes hyperparameter grid search, cross-validation, optional model registration and\n"
    "optional experiment tracking into a single `.run(x, y, engine)` call. The fitted best\n"
    "model is retained inside the handle so that `.predict(x)` works after `.run(...)`.";
constexpr const char kRunDoc[] =
    "Execute the workflow against `x`/`y` using `engine`'s registry +\n"
    "experiment tracker.\n"
    "\n"
    "Returns a dict with keys:\n"
    "    best_params (dict), best_score (float), scoring (str),\n"
    "    registered_model_name (str or None), registered_version (int or None),\n"
    "    tracker_run_id (str or None).\n"
    "\n"
    "The fitted best model is retained for `predict`.";
constexpr const char kPredictDoc[] =
    "Predict with the best model found by `run`.\n"
    "\n"
    "Raises `RuntimeError` if `run` has not yet been called.";

}  // namespace workflow_classes

// A const array at namespace scope has internal linkage by default; the extern declaration in the
// header is what makes this one visible to other source files.
const char kWorkflowMethodDoc[] =
    "Build a declarative ML workflow: grid-search -> evaluate -> optionally\n"
    "register & track.\n"
    "\n"
    "`estimator` is a live estimator object: the same surface `GridSearchCV` accepts (built-in\n"
    "estimators or a class registered via `verided.ml.register_estimator`). `param_grid` maps\n"
    "each hyperparameter name to a list of candidate values. Returns an `MlWorkflow` handle on\n"
    "which `.run(x, y, engine)` executes.\n"
    "\n"
    "`register_as` and `track_experiment` enable auto-registration and experiment tracking;\n"
    "left `None` (the default), the result's `registered_version` and `tracker_run_id` are\n"
    "`None` (fail-closed, no fabricated id).\n"
    "\n"
    "`scoring` defaults to `\"accuracy\"` to match the engine's workflow builder (whereas\n"
    "`GridSearchCV` defaults to `\"r2\"`). For a regression estimator pass `scoring=\"r2\"` (or\n"
    "another regression metric) explicitly: the `\"accuracy\"` default scores continuous\n"
    "predictions by exact float equality and yields meaningless scores near 0 across the grid\n"
    "rather than raising.";

}  // namespace ml

// Python cannot construct this class itself: a handle has to come from make_workflow, which fills
// the estimator and the lock that the methods rely on. The argument names listed for each method
// follow the order of its C++ parameters after self.
ClassDef<ml::PyMlWorkflow> PyClass<ml::PyMlWorkflow>::define() {
  using namespace ml::workflow_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyMlWorkflow>("verided.ml.MlWorkflow", kWorkflowDoc)
      .not_instantiable()
      .method<&workflow_run>("run", kRunDoc, {"x", "y", "engine"})
      .method<&workflow_predict>("predict", kPredictDoc, {"x"})
      .repr<&workflow_repr>();
}

}  // namespace verided::py

/*
 * Exposes the library's ML engine to Python with two evaluators, a workflow factory and a view of
 * its model directory. make_engine builds the engine that the object then holds together with its
 * registry and tracker. An evaluator converts its arguments to C++ values, calls the engine, and
 * sends the outcome through evaluation_to_json and as_dict, so Python receives a plain dictionary.
 * Bad arguments are refused before the engine is called, and so before an evaluation can log to a
 * run.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/ml/engine_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/workflow_classes.hpp"
#include "ml/engine/evaluation_json.hpp"

namespace verided::py {

namespace ml {

namespace engine = ::verided::ml::engine;  // NOLINT

namespace {

PyResult<PyMlEngine> make_engine(std::optional<PathArg> model_dir) {
  engine::MlEngineBuilder builder;
  builder.model_dir = path_texts(std::move(model_dir));
  // build consumes the builder, hence the std::move; the builder must not be used afterwards. A
  // build error is raised from the constructor, so Python never gets an object without a working
  // engine.
  auto built = std::move(builder).build();
  if (!built) return std::unexpected(ml_error_to_pyerr(built.error()));
  return PyMlEngine{std::move(*built)};
}

// None, or a tuple (importances, names); conversion failures carry the parameter's note.
PyResult<std::optional<engine::NamedImportances>> importances_arg(const std::optional<PyRef>& given) {
  // An omitted argument and an explicit None both end here. The result is a success that holds an
  // empty optional, which callers must not confuse with the error case.
  if (!given || given->get() == Py_None) return std::optional<engine::NamedImportances>{};
  PyObject* pair = given->get();
  // A note can only be added to an exception that is pending in the interpreter. The error value
  // is therefore raised first, given its note, and then fetched back as a value.
  auto noted = [](ErrorValue error) {
    error.raise();
    add_note_to_pending("while processing 'feature_importances'");
    return std::unexpected(pending_error());
  };
  // Only a tuple or a subclass of it is accepted; a list holding the same two items is refused.
  // The error is already pending after raise_type_mismatch, so the note is added directly.
  if (!PyTuple_Check(pair)) {
    raise_type_mismatch(pair, "tuple");
    add_note_to_pending("while processing 'feature_importances'");
    return std::unexpected(pending_error());
  }
  // The length is checked before the items are read, so both indexes below are valid. Three items
  // give "expected tuple of length 2, but got tuple of length 3".
  if (PyTuple_Size(pair) != 2)
    return noted(value_error(fmt::format("expected tuple of length 2, but got tuple of length {}", PyTuple_Size(pair))));
  Loader<std::vector<double>> values;
  Loader<std::vector<std::string>> names;
  // If the values fail to load, the names are not tried, so the first error stays the pending one.
  // PyTuple_GetItem returns borrowed references, which the caller's tuple keeps alive and which
  // must not be released here. The lengths of the two lists are not compared at this point.
  if (!values.load(PyTuple_GetItem(pair, 0)) || !names.load(PyTuple_GetItem(pair, 1))) {
    add_note_to_pending("while processing 'feature_importances'");
    return std::unexpected(pending_error());
  }
  return std::optional<engine::NamedImportances>(engine::NamedImportances{values.get(), names.get()});
}

PyResult<PyRef> as_dict(const ::verided::core::json::Json& value) {
  // An empty reference means the conversion left a Python exception pending, which is picked up
  // here and returned as a value.
  PyRef converted = json_to_py(value);
  if (!converted) return std::unexpected(pending_error());
  // The evaluators promise a dictionary, so JSON with a list or a number at the top level becomes
  // a RuntimeError.
  if (!PyDict_Check(converted.get())) return std::unexpected(runtime_error("evaluation did not serialize to a dict"));
  return converted;
}

PyResult<PyRef> evaluate_classification(const PyMlEngine& self, const MeasuredLabels& y_true, const MeasuredLabels& y_pred,
                                        std::vector<double> labels, std::optional<F64ArrayAnyValue<1>> y_scores,
                                        std::optional<PyRef> feature_importances,
                                        std::optional<std::string> tracker_run_id) {
  // The report holds the labels as float64 numbers.
  if (auto exact = refuse_inexact_labels(y_true.array(), "y_true"); !exact) return std::unexpected(exact.error());
  // An integer label above 2^53 may have no exact float64: 9007199254740993 would become
  // 9007199254740992, and two classes would merge without notice. Such labels are refused before
  // the conversion.
  if (auto exact = refuse_inexact_labels(y_pred.array(), "y_pred"); !exact) return std::unexpected(exact.error());
  auto importances = importances_arg(feature_importances);
  if (!importances) return std::unexpected(importances.error());
  // The engine works on these copies and not on the NumPy buffers, so the layout of the caller's
  // arrays does not matter to it.
  std::vector<double> truth = vector_view(y_true.values()).to_vector(),
                      predicted = vector_view(y_pred.values()).to_vector();
  // scores owns the numbers that scores_view points into, so it has to live in this scope until
  // the engine call returns. When y_scores is absent both stay empty, and no ROC data is asked
  // for.
  std::optional<std::vector<double>> scores;
  if (y_scores) scores = vector_view(*y_scores).to_vector();
  std::optional<lib::VectorView> scores_view;
  if (scores) scores_view = lib::VectorView(*scores);
  auto evaluation = self.engine.evaluate_classification(truth, predicted, labels, scores_view, *importances, tracker_run_id);
  if (!evaluation) return std::unexpected(ml_error_to_pyerr(evaluation.error()));
  return as_dict(engine::evaluation_to_json(*evaluation));
}

PyResult<PyRef> evaluate_regression(const PyMlEngine& self, const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_pred,
                                    std::uint64_t n_bins, std::optional<PyRef> feature_importances,
                                    std::optional<std::string> tracker_run_id) {
  // The importances are converted first, so a malformed tuple is reported before the arrays are
  // copied. No exactness check is needed here, since regression targets are numbers and not class
  // labels.
  auto importances = importances_arg(feature_importances);
  if (!importances) return std::unexpected(importances.error());
  std::vector<double> truth = vector_view(y_true).to_vector(), predicted = vector_view(y_pred).to_vector();
  // n_bins is passed on as given, zero included; this function sets no limits on it.
  auto evaluation = self.engine.evaluate_regression(truth, predicted, static_cast<std::size_t>(n_bins), *importances,
                                                    tracker_run_id);
  if (!evaluation) return std::unexpected(ml_error_to_pyerr(evaluation.error()));
  return as_dict(engine::evaluation_to_json(*evaluation));
}

// An in-memory engine has no directory and gives an empty optional, which Python sees as None.
std::optional<std::string> engine_model_dir(const PyMlEngine& self) { return self.engine.model_dir(); }

// The directory between double quotes, backslashes, quotes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // The loop variable must be unsigned. With a signed char the bytes of a non-ASCII UTF-8
  // character would be negative, pass the c < 0x20 test and be escaped, where now they are copied
  // unchanged.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string engine_repr(const PyMlEngine& self) {
  const auto& dir = self.engine.model_dir();
  // The counts come from listing the registry and the tracker on each call, so they follow later
  // changes. An engine on /models with two models and no runs prints as
  // MlEngine(model_dir=Some("/models"), models=2, runs=0).
  return fmt::format("MlEngine(model_dir={}, models={}, runs={})", dir ? "Some(" + quoted(*dir) + ")" : "None",
                     self.engine.registry().list_models().size(), self.engine.tracker().list_runs().size());
}

constexpr const char kMlEngineDoc[] =
    "High-level ML environment composing a model registry + experiment tracker.\n"
    "\n"
    "`model_dir=None` gives an in-memory registry; `model_dir=<path>` a filesystem-backed\n"
    "registry rooted there. The two structured evaluators return the same JSON-shaped\n"
    "dictionaries that the engine's foreign-function interface emits and, when a\n"
    "`tracker_run_id` is given, log headline metrics to the engine's experiment tracker.\n"
    "The declarative `workflow(estimator, param_grid, ...)` factory returns an `MlWorkflow`\n"
    "handle (grid-search, evaluate, optionally register and track) and accepts the same live\n"
    "estimator objects that `GridSearchCV` takes: built-in estimators and classes registered\n"
    "through `verided.ml.register_estimator`. `MlWorkflow` is registered next to this class.";

// The keys named here come from evaluation_to_json, so a change of its output has to be followed
// in this text.
constexpr const char kEvaluateClassificationDoc[] =
    "Full classification evaluation: `{confusion_matrix,\n"
    "classification_report, roc_curve, auc, feature_importance}`.\n"
    "\n"
    "`y_scores` (probabilities) enables ROC/AUC. A non-existent `tracker_run_id` raises\n"
    "(fail-closed).";

constexpr const char kEvaluateRegressionDoc[] =
    "Full regression evaluation: `{prediction_scatter, residual_distribution,\n"
    "feature_importance}`.\n"
    "\n"
    "`n_bins` controls the residual histogram.";

}  // namespace
}  // namespace ml

ClassDef<ml::PyMlEngine> PyClass<ml::PyMlEngine>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // The argument names are part of the Python interface, and importances_arg repeats
  // 'feature_importances' in its notes, so a rename must reach both. model_dir is bound as a
  // method with no arguments, not as a getter, so Python code has to call it.
  return ClassDef<PyMlEngine>("verided.ml.MlEngine", kMlEngineDoc)
      .constructor<&make_engine>({arg("model_dir", none)})
      .text_signature("MlEngine(model_dir=None)")
      .method<&evaluate_classification>("evaluate_classification", kEvaluateClassificationDoc,
                                        {"y_true", "y_pred", "labels", arg("y_scores", none),
                                         arg("feature_importances", none), arg("tracker_run_id", none)})
      .method<&evaluate_regression>("evaluate_regression", kEvaluateRegressionDoc,
                                    {"y_true", "y_pred", arg("n_bins", 16), arg("feature_importances", none),
                                     arg("tracker_run_id", none)})
      .method<&make_workflow>("workflow", kWorkflowMethodDoc,
                              {"estimator", "param_grid", arg("scoring", "accuracy"), arg("cv", 5),
                               arg("cv_shuffle", true), arg("cv_seed", none), arg("register_as", none),
                               arg("track_experiment", none)})
      .method<&engine_model_dir>("model_dir", "The filesystem model directory, or `None` for an in-memory engine.", {})
      .repr<&engine_repr>();
}

}  // namespace verided::py

/*
 * Exposes the engine's model evaluation functions to Python as static methods returning plain
 * dicts and lists. Each call follows one path: array arguments become views, the engine computes a
 * record, visualized turns an engine error into a Python one, and a DictBuilder lays the record
 * out under fixed keys. Records that hold a sequence of structs go through list_of, which makes
 * one dict per struct. No state is kept between calls, so they can come in any order and need no
 * instance.
 */
#include "bindings/python/ml/model_visualizer_class.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/engine/visualizer.hpp"

namespace verided::py {

namespace ml {
namespace model_visualizer_ops {

namespace mlengine = ::verided::ml::engine;
namespace visualizer = ::verided::ml::engine::visualizer;

// Takes the result by value so that its payload can be moved out; the vectors in a record are then
// handed on without a copy. An engine failure becomes a RuntimeError with the engine's own
// message.
template <class T>
PyResult<T> visualized(Result<T, ::verided::ml::core::MlError> result) {
  if (!result) return std::unexpected(ml_error_to_pyerr(result.error()));
  return std::move(*result);
}

// A new list of the built items, or the interpreter's error with the partial list released.
template <class Item, class Build>
PyResult<PyRef> list_of(const std::vector<Item>& items, Build build) {
  // Starts empty and appends, where a list made at full size would hold null slots until filled.
  // Whenever a build fails, the list has only complete items and can simply be released. An empty
  // input gives an empty list, not an error.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const Item& item : items) {
    PyRef built = build(item);
    // The null test has to come first, since PyList_Append must not be given a null item. Append
    // takes a reference of its own, and built drops its one at the end of the turn, which leaves
    // the list as the owner. In both failing cases the Python error is already set, and
    // pending_error picks it up.
    if (!built || PyList_Append(list.get(), built.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Guards the dict that finish() returns: a null one means that an insertion or allocation failed
// with the Python error set. Without this step the null would travel on as a success. Items built
// for list_of skip it because list_of makes the same test.
PyResult<PyRef> checked(PyRef built) {
  if (!built) return std::unexpected(pending_error());
  return built;
}

// Lets Python code write ModelVisualizer(), though the object holds nothing and the static methods
// can be called on the class itself.
PyModelVisualizer make_visualizer() { return {}; }

// Lengths and label values are not checked here; what the engine refuses comes back through
// visualized. The labels in the dict are those of the returned record, not the argument.
PyResult<PyRef> confusion_matrix(const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_pred, std::vector<double> labels) {
  auto made = visualized(visualizer::confusion_matrix(vector_view(y_true), vector_view(y_pred), labels));
  if (!made) return std::unexpected(made.error());
  return checked(DictBuilder{}.add("matrix", std::move(made->matrix)).add("labels", std::move(made->labels)).finish());
}

PyResult<PyRef> roc_curve(const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_scores) {
  auto curve = visualized(visualizer::roc_curve(vector_view(y_true), vector_view(y_scores)));
  if (!curve) return std::unexpected(curve.error());
  // Has to run before the dict is built: the chain below moves fpr, tpr and thresholds out of the
  // curve, and an area computed after that would read emptied vectors.
  const double auc = visualizer::roc_auc(*curve);
  return checked(DictBuilder{}
                     .add("fpr", std::move(curve->fpr))
                     .add("tpr", std::move(curve->tpr))
                     .add("thresholds", std::move(curve->thresholds))
                     .add("auc", auc)
                     .finish());
}

PyResult<PyRef> feature_importance(std::vector<double> importances, std::vector<std::string> feature_names) {
  auto ranked = visualized(visualizer::feature_importance(importances, feature_names));
  if (!ranked) return std::unexpected(ranked.error());
  // Keeps the order of the engine's ranking, so the list position and the rank field come from the
  // same source. The list is returned without checked, as list_of already reports a failed item or
  // list.
  return list_of(*ranked, [](const mlengine::FeatureImportanceEntry& entry) {
    return DictBuilder{}
        .add("feature", entry.feature)
        .add("importance", entry.importance)
        .add("rank", static_cast<std::uint64_t>(entry.rank))
        .finish();
  });
}

PyResult<PyRef> classification_report(const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_pred,
                                      std::vector<double> labels) {
  // One engine call supplies both the per-class rows and the aggregates, so the two parts of the
  // dict describe the same computation.
  auto report = visualized(visualizer::classification_report(vector_view(y_true), vector_view(y_pred), labels));
  if (!report) return std::unexpected(report.error());
  // The nested list is built ahead of the outer dict because it can fail by itself; its error then
  // returns before any of the outer dict exists.
  auto classes = list_of(report->classes, [](const mlengine::ClassMetrics& metrics) {
    return DictBuilder{}
        .add("label", metrics.label)
        .add("precision", metrics.precision)
        .add("recall", metrics.recall)
        .add("f1_score", metrics.f1_score)
        .add("support", metrics.support)
        .finish();
  });
  if (!classes) return std::unexpected(classes.error());
  // Only the class list is moved in, being a Python object already. The averages and the total
  // support are read from the report, which stays alive until the chain ends.
  return checked(DictBuilder{}
                     .add("classes", std::move(*classes))
                     .add("macro_precision", report->macro_precision)
                     .add("macro_recall", report->macro_recall)
                     .add("macro_f1", report->macro_f1)
                     .add("weighted_precision", report->weighted_precision)
                     .add("weighted_recall", report->weighted_recall)
                     .add("weighted_f1", report->weighted_f1)
                     .add("accuracy", report->accuracy)
                     .add("total_support", report->total_support)
                     .finish());
}

// The y_true and y_pred in the dict are the record's vectors moved out, not the caller's arrays
// handed back.
PyResult<PyRef> prediction_scatter(const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_pred) {
  auto scatter = visualized(visualizer::prediction_scatter(vector_view(y_true), vector_view(y_pred)));
  if (!scatter) return std::unexpected(scatter.error());
  return checked(DictBuilder{}
                     .add("y_true", std::move(scatter->y_true))
                     .add("y_pred", std::move(scatter->y_pred))
                     .add("r_squared", scatter->r_squared)
                     .add("rmse", scatter->rmse)
                     .finish());
}

PyResult<PyRef> residual_distribution(const F64ArrayAnyValue<1>& y_true, const F64ArrayAnyValue<1>& y_pred, std::uint64_t n_bins) {
  // n_bins goes to the engine without a test for zero, though the doc asks for more than 0. The
  // cast changes nothing where size_t has 64 bits.
  auto residuals = visualized(
      visualizer::residual_distribution(vector_view(y_true), vector_view(y_pred), static_cast<std::size_t>(n_bins)));
  if (!residuals) return std::unexpected(residuals.error());
  // Each bin becomes a dict with its two edges and its count. As in classification_report, this
  // list is finished and tested before the outer dict is started.
  auto bins = list_of(residuals->bins, [](const mlengine::HistogramBin& bin) {
    return DictBuilder{}.add("left", bin.left).add("right", bin.right).add("count", bin.count).finish();
  });
  if (!bins) return std::unexpected(bins.error());
  return checked(DictBuilder{}
                     .add("bins", std::move(*bins))
                     .add("mean", residuals->mean)
                     .add("std_dev", residuals->std_dev)
                     .add("min", residuals->min)
                     .add("max", residuals->max)
                     .finish());
}

constexpr const char kVisualizerDoc[] =
    "Pure-data model evaluation visualizer.\n"
    "\n"
    "Produces structured, JSON-serializable dictionaries for confusion matrices,\n"
    "ROC curves, and feature importance \u2014 the rendering of those structures into\n"
    "charts (PNG / SVG / interactive plots) is the responsibility of consumers\n"
    "(e.g. plotly, matplotlib in the user's notebook). Cross-language ONNX-style\n"
    "downstream serving consumes the same byte-shape.\n"
    "\n"
    "All methods are static (no instance state); pass numpy arrays as input.";
// This text and the ones after it name the dict keys by hand. Nothing ties them to the strings in
// the add() calls, so renaming a key means changing both.
constexpr const char kConfusionDoc[] =
    "Compute a confusion matrix (rows = actual, columns = predicted).\n"
    "\n"
    "Args:\n"
    "    y_true: 1D numpy array of ground-truth labels (float64).\n"
    "    y_pred: 1D numpy array of predicted labels (float64).\n"
    "    labels: Sequence of label values (ordered).\n"
    "\n"
    "Returns:\n"
    "    Dict with keys ``matrix`` (2D list of int counts), ``labels`` (list of float).";
constexpr const char kRocDoc[] =
    "Compute ROC curve points + AUC for binary classification.\n"
    "\n"
    "Args:\n"
    "    y_true: 1D numpy array of binary ground-truth labels (0.0 or 1.0).\n"
    "    y_scores: 1D numpy array of decision scores or probabilities.\n"
    "\n"
    "Returns:\n"
    "    Dict with keys ``fpr`` (list of float), ``tpr`` (list of float),\n"
    "    ``thresholds`` (list of float), ``auc`` (float).";
constexpr const char kImportanceDoc[] =
    "Rank features by importance, sorted descending.\n"
    "\n"
    "Args:\n"
    "    importances: List/array of importance scores.\n"
    "    feature_names: List of feature names matching ``importances``.\n"
    "\n"
    "Returns:\n"
    "    List of dicts with keys ``feature`` (str), ``importance`` (float),\n"
    "    ``rank`` (int, 1-indexed).";
constexpr const char kReportDoc[] =
    "Per-class precision / recall / F1 plus macro / weighted aggregates.\n"
    "\n"
    "Args:\n"
    "    y_true: 1D numpy array of ground-truth labels.\n"
    "    y_pred: 1D numpy array of predicted labels.\n"
    "    labels: Sequence of label values (ordered).\n"
    "\n"
    "Returns:\n"
    "    Dict with ``classes`` (list of per-class dicts: label / precision /\n"
    "    recall / f1_score / support), ``accuracy``, ``macro_precision``,\n"
    "    ``macro_recall``, ``macro_f1``, ``weighted_precision``,\n"
    "    ``weighted_recall``, ``weighted_f1``, ``total_support``.";
constexpr const char kScatterDoc[] =
    "Predicted-vs-actual scatter + R\u00b2 + RMSE for regression evaluation.\n"
    "\n"
    "Args:\n"
    "    y_true: 1D numpy array of ground-truth values.\n"
    "    y_pred: 1D numpy array of predicted values.\n"
    "\n"
    "Returns:\n"
    "    Dict with ``y_true`` (list), ``y_pred`` (list), ``r_squared`` (float),\n"
    "    ``rmse`` (float).";
// The sign is actual minus predicted: a true value of 5 with a prediction of 3 is a residual of 2,
// so positive values mean the model predicted too low.
constexpr const char kResidualDoc[] =
    "Histogram + summary statistics of residuals (y_true - y_pred).\n"
    "\n"
    "Args:\n"
    "    y_true: 1D numpy array of ground-truth values.\n"
    "    y_pred: 1D numpy array of predicted values.\n"
    "    n_bins: Number of histogram bins (must be > 0).\n"
    "\n"
    "Returns:\n"
    "    Dict with ``bins`` (list of {left, right, count}), ``mean``, ``std_dev``,\n"
    "    ``min``, ``max``.";

}  // namespace model_visualizer_ops
}  // namespace ml

ClassDef<ml::PyModelVisualizer> PyClass<ml::PyModelVisualizer>::define() {
  using namespace ml::model_visualizer_ops;  // NOLINT: scoped to this definition
  // Each name list has to follow the order and number of the C++ function's parameters, as Python
  // keywords are matched through it. No argument has a default, so n_bins must be given too. The
  // module part of the dotted name is not "verided.ml", so is_module_object does not count this
  // class among the estimators.
  return ClassDef<ml::PyModelVisualizer>("verided._verided.ModelVisualizer", kVisualizerDoc)
      .constructor<&make_visualizer>({})
      .text_signature("ModelVisualizer()")
      .static_method<&confusion_matrix>("confusion_matrix", kConfusionDoc, {"y_true", "y_pred", "labels"})
      .static_method<&roc_curve>("roc_curve", kRocDoc, {"y_true", "y_scores"})
      .static_method<&feature_importance>("feature_importance", kImportanceDoc, {"importances", "feature_names"})
      .static_method<&classification_report>("classification_report", kReportDoc, {"y_true", "y_pred", "labels"})
      .static_method<&prediction_scatter>("prediction_scatter", kScatterDoc, {"y_true", "y_pred"})
      .static_method<&residual_distribution>("residual_distribution", kResidualDoc, {"y_true", "y_pred", "n_bins"});
}

}  // namespace verided::py

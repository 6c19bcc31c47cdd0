#include "bindings/python/ml/metric_functions.hpp"

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/curves.hpp"
#include "ml/metrics/regression.hpp"
#include "ml/selection/train_test_split.hpp"

namespace verided::py::ml {

namespace metrics = ::verided::ml::metrics;
namespace selection = ::verided::ml::selection;
using ::verided::ml::core::MlError;
using ::verided::ml::core::VectorView;

namespace {

using MetricVec = F64ArrayAnyValue<1>;

PyResult<double> metric_result(const Result<double, MlError>& r) {
  if (!r) return std::unexpected(ml_error_to_pyerr(r.error()));
  return *r;
}

// A library metric of (y_true, second array) that may refuse its input.
template <Result<double, MlError> (*Metric)(VectorView, VectorView)>
PyResult<double> checked_metric(const MetricVec& y_true, const MetricVec& second) {
  return metric_result(Metric(vector_view(y_true), vector_view(second)));
}

// A label set other than 0 and 1 is the caller's mistake: ValueError with the labels found.
PyResult<void> refuse_non_binary(std::string_view measure, const MetricVec& y_true, const MetricVec& y_pred) {
  auto ok = metrics::check_binary_labels(measure, vector_view(y_true), vector_view(y_pred));
  if (!ok) return std::unexpected(value_error(std::get<MlError::InvalidInput>(ok.error().detail).message));
  return {};
}

// A binary measure: arrays of different lengths are refused first, as by every other measure.
PyResult<double> binary_metric(std::string_view measure, Result<double, MlError> (*metric)(VectorView, VectorView),
                               const MetricVec& y_true, const MetricVec& y_pred) {
  if (auto ok = metrics::check_consistent_length(y_true.shape(0), y_pred.shape(0)); !ok)
    return std::unexpected(ml_error_to_pyerr(ok.error()));
  if (auto ok = refuse_non_binary(measure, y_true, y_pred); !ok) return std::unexpected(ok.error());
  return metric_result(metric(vector_view(y_true), vector_view(y_pred)));
}

PyResult<double> binary_precision(const MetricVec& y_true, const MetricVec& y_pred) {
  return binary_metric("precision_score", &metrics::precision_score, y_true, y_pred);
}
PyResult<double> binary_recall(const MetricVec& y_true, const MetricVec& y_pred) {
  return binary_metric("recall_score", &metrics::recall_score, y_true, y_pred);
}
PyResult<double> binary_f1(const MetricVec& y_true, const MetricVec& y_pred) {
  return binary_metric("f1_score", &metrics::f1_score, y_true, y_pred);
}

PyResult<double> binary_jaccard(const MetricVec& y_true, const MetricVec& y_pred) {
  if (auto ok = metrics::check_consistent_length(y_true.shape(0), y_pred.shape(0)); !ok)
    return std::unexpected(ml_error_to_pyerr(ok.error()));
  if (auto ok = refuse_non_binary("jaccard_score", y_true, y_pred); !ok) return std::unexpected(ok.error());
  return metric_result(
      metrics::jaccard_score(vector_view(y_true), vector_view(y_pred), metrics::JaccardAverage::Binary));
}

PyResult<double> mean_class_recall(const MetricVec& y_true, const MetricVec& y_pred, BoolArg adjusted) {
  return metric_result(metrics::balanced_accuracy_score(vector_view(y_true), vector_view(y_pred), adjusted.value));
}

PyResult<double> unweighted_kappa(const MetricVec& y_true, const MetricVec& y_pred) {
  return metric_result(metrics::cohen_kappa_score(vector_view(y_true), vector_view(y_pred)));
}

// The counts over the labels found in both arrays, as float64.
PyResult<F64Matrix> confusion_counts(const MetricVec& y_true, const MetricVec& y_pred) {
  auto m = metrics::confusion_matrix(vector_view(y_true), vector_view(y_pred));
  if (!m) return std::unexpected(ml_error_to_pyerr(m.error()));
  const std::size_t l = m->labels.size();
  return F64Matrix{std::vector<double>(m->counts.begin(), m->counts.end()), l, l};
}

using SplitParts = std::tuple<F64Matrix, F64Matrix, F64Vector, F64Vector>;

PyResult<SplitParts> split_rows(const F64Array<2>& x, const MetricVec& y, double test_size, std::optional<std::uint64_t> random_state,
                      BoolArg shuffle) {
  auto parts = selection::train_test_split(matrix_view(x), vector_view(y), test_size, random_state, shuffle.value);
  if (!parts) return std::unexpected(ml_error_to_pyerr(parts.error()));
  return SplitParts{matrix_result(std::move(parts->x_train)), matrix_result(std::move(parts->x_test)),
               F64Vector{std::move(parts->y_train)}, F64Vector{std::move(parts->y_test)}};
}

template <auto F>
PyMethodDef* metric_pair_def(const char* name, const char* doc, const char* second) {
  return function_def<F>(name, doc, {"y_true", second});
}

#define VERIDED_ML_METRIC(fn_name, body, second, doc) \
  PyMethodDef* fn_name##_def() { return metric_pair_def<body>(#fn_name, doc, second); }

VERIDED_ML_METRIC(root_mean_squared_error, &checked_metric<&metrics::root_mean_squared_error>, "y_pred",
                  "Root mean squared error (RMSE).")
VERIDED_ML_METRIC(mean_squared_error, &checked_metric<&metrics::mean_squared_error>, "y_pred",
                  "Mean squared error.")
VERIDED_ML_METRIC(mean_absolute_error, &checked_metric<&metrics::mean_absolute_error>, "y_pred",
                  "Mean absolute error.")
VERIDED_ML_METRIC(max_error, &checked_metric<&metrics::max_error>, "y_pred",
                  "Max absolute error between true and predicted values.")
VERIDED_ML_METRIC(median_absolute_error, &checked_metric<&metrics::median_absolute_error>, "y_pred",
                  "Median absolute error.")
VERIDED_ML_METRIC(mean_squared_log_error, &checked_metric<&metrics::mean_squared_log_error>, "y_pred",
                  "Mean squared log error.")
VERIDED_ML_METRIC(mean_absolute_percentage_error, &checked_metric<&metrics::mean_absolute_percentage_error>,
                  "y_pred", "Mean absolute percentage error.")
VERIDED_ML_METRIC(explained_variance_score, &checked_metric<&metrics::explained_variance_score>, "y_pred",
                  "Explained variance score.")
VERIDED_ML_METRIC(r2_score, &checked_metric<&metrics::r2_score>, "y_pred",
                  "R^2 (coefficient of determination) score.")
VERIDED_ML_METRIC(accuracy_score, &checked_metric<&metrics::accuracy_score>, "y_pred",
                  "Accuracy: fraction of correct predictions.")
VERIDED_ML_METRIC(zero_one_loss, &checked_metric<&metrics::zero_one_loss>, "y_pred",
                  "Zero-one loss: fraction of misclassifications.")
VERIDED_ML_METRIC(hamming_loss, &checked_metric<&metrics::hamming_loss>, "y_pred",
                  "Hamming loss: fraction of labels that are incorrectly predicted.")
VERIDED_ML_METRIC(precision_score, &binary_precision, "y_pred",
                  "Precision: tp / (tp + fp).")
VERIDED_ML_METRIC(recall_score, &binary_recall, "y_pred", "Recall: tp / (tp + fn).")
VERIDED_ML_METRIC(f1_score, &binary_f1, "y_pred",
                  "F1 score: harmonic mean of precision and recall.")
VERIDED_ML_METRIC(jaccard_score, &binary_jaccard, "y_pred", "Jaccard similarity score (binary average by default).")
VERIDED_ML_METRIC(cohen_kappa_score, &unweighted_kappa, "y_pred", "Cohen's Kappa score.")
VERIDED_ML_METRIC(matthews_corrcoef, &checked_metric<&metrics::matthews_corrcoef>, "y_pred",
                  "Matthews correlation coefficient (MCC).")
VERIDED_ML_METRIC(confusion_matrix, &confusion_counts, "y_pred",
                  "Confusion matrix for classification.\n"
                  "\n"
                  "Returns:\n"
                  "    2D numpy array of shape (n_classes, n_classes) with u64 counts cast to f64.")
VERIDED_ML_METRIC(log_loss, &checked_metric<&metrics::log_loss>, "y_prob", "Log loss (cross-entropy loss).")
VERIDED_ML_METRIC(brier_score_loss, &checked_metric<&metrics::brier_score_loss>, "y_prob",
                  "Brier score loss for probability calibration.")
VERIDED_ML_METRIC(hinge_loss, &checked_metric<&metrics::hinge_loss>, "y_decision",
                  "Hinge loss (for SVM decision functions).")
VERIDED_ML_METRIC(roc_auc_score, &checked_metric<&metrics::roc_auc_score>, "y_score",
                  "ROC AUC score for binary classification.")
VERIDED_ML_METRIC(average_precision_score, &checked_metric<&metrics::average_precision_score>, "y_score",
                  "Average precision score (area under precision-recall curve).")

#undef VERIDED_ML_METRIC

PyMethodDef* balanced_accuracy_score_def() {
  return function_def<&mean_class_recall>("balanced_accuracy_score",
                                          "Balanced accuracy score (mean per-class recall).",
                                          {"y_true", "y_pred", arg("adjusted", false)});
}

constexpr const char kTrainTestSplitDoc[] =
    "Split arrays into random train and test subsets.\n"
    "\n"
    "Args:\n"
    "    X: Feature matrix (n_samples, n_features).\n"
    "    y: Target vector (n_samples,).\n"
    "    test_size: Fraction of data to use for testing (0.0 to 1.0).\n"
    "    random_state: Optional random seed for reproducibility.\n"
    "    shuffle: Whether to shuffle before splitting (default True).\n"
    "\n"
    "Returns:\n"
    "    Tuple of (X_train, X_test, y_train, y_test) as numpy arrays.";

constexpr Provided kMetricEntries[]{
    fn<&accuracy_score_def>(),         fn<&precision_score_def>(),
    fn<&recall_score_def>(),           fn<&f1_score_def>(),
    fn<&r2_score_def>(),               fn<&mean_squared_error_def>(),
    fn<&mean_absolute_error_def>(),    fn<&root_mean_squared_error_def>(),
    fn<&median_absolute_error_def>(),  fn<&explained_variance_score_def>(),
    fn<&max_error_def>(),              fn<&mean_absolute_percentage_error_def>(),
    fn<&mean_squared_log_error_def>(), fn<&confusion_matrix_def>(),
    fn<&matthews_corrcoef_def>(),      fn<&cohen_kappa_score_def>(),
    fn<&log_loss_def>(),               fn<&hamming_loss_def>(),
    fn<&jaccard_score_def>(),          fn<&hinge_loss_def>(),
    fn<&brier_score_loss_def>(),       fn<&zero_one_loss_def>(),
    fn<&balanced_accuracy_score_def>(), fn<&roc_auc_score_def>(),
    fn<&average_precision_score_def>(),
};

}  // namespace

std::span<const Provided> metric_function_entries() { return kMetricEntries; }

PyMethodDef* train_test_split_def() {
  return function_def<&split_rows>(
      "train_test_split", kTrainTestSplitDoc,
      {"x", "y", arg("test_size", 0.2), arg("random_state", none), arg("shuffle", true)});
}

}  // namespace verided::py::ml

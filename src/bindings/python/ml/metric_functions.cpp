/*
 * Exposes the library's metrics and its train/test split as Python functions. A call passes
 * through a thin wrapper that turns the NumPy arguments into views, runs the library function and
 * converts its error into a Python one. Class labels first go through KeyedLabels, which gives the
 * float arrays the library works on, while scores, probabilities and regression targets are viewed
 * directly. The macros lower down pair each wrapper with its Python name, argument names and doc
 * text, and kMetricEntries lists the resulting definitions for registration.
 */
#include "bindings/python/ml/metric_functions.hpp"

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/class_labels.hpp"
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

// The common exit of the wrappers that return one number: a library error becomes a Python error
// value here, so the wrappers need no error handling of their own after the metric has run.
PyResult<double> metric_result(const Result<double, MlError>& r) {
  if (!r) return std::unexpected(ml_error_to_pyerr(r.error()));
  return *r;
}

// A library metric of (y_true, second array) that may refuse its input.
template <Result<double, MlError> (*Metric)(VectorView, VectorView)>
PyResult<double> checked_metric(const MetricVec& y_true, const MetricVec& second) {
  // Metric is a template argument, not a runtime one, so each instantiation is a plain function of
  // two arrays that function_def can bind. No lengths are compared here; a mismatch is left to
  // Metric.
  return metric_result(Metric(vector_view(y_true), vector_view(second)));
}

// Per-sample weights: None, or one per sample.
using Weights = std::optional<MetricVec>;
// The returned view points into `weights` and owns nothing, so the array must outlive the metric
// call. The wrappers ensure this by holding sample_weight as a parameter of their own. None from
// Python arrives as an empty optional and is passed on as nullopt, not as a vector of ones.
metrics::SampleWeight weight_view(const Weights& weights) {
  if (!weights) return std::nullopt;
  return vector_view(*weights);
}

template <Result<double, MlError> (*Metric)(VectorView, VectorView, const metrics::SampleWeight&)>
PyResult<double> weighted_metric(const MetricVec& y_true, const MetricVec& second,
                                 Weights sample_weight) {
  // The three views are temporaries of this one expression, and the arrays behind them are
  // parameters, so they stay alive until Metric has returned.
  return metric_result(
      Metric(vector_view(y_true), vector_view(second), weight_view(sample_weight)));
}

// A measure of two label arrays (weighted): the labels as KeyedLabels reads them.
template <Result<double, MlError> (*Metric)(VectorView, VectorView, const metrics::SampleWeight&)>
PyResult<double> weighted_label_metric(const MeasuredLabels& y_true, const MeasuredLabels& second,
                                       Weights sample_weight) {
  // `keyed` owns the arrays that the views below point into, so it must stay in scope until the
  // metric is done. Both label arrays go into one read call, and keyed[0] and keyed[1] follow the
  // order of that list. A failed read already holds a Python error and is passed on without
  // ml_error_to_pyerr.
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true, &second}); !read) return std::unexpected(read.error());
  return metric_result(Metric(vector_view(keyed[0]), vector_view(keyed[1]), weight_view(sample_weight)));
}

// A measure of true labels and scores or probabilities (weighted): the labels keyed alone.
template <Result<double, MlError> (*Metric)(VectorView, VectorView, const metrics::SampleWeight&)>
PyResult<double> weighted_scored_labels(const MeasuredLabels& y_true, const MetricVec& second,
                                        Weights sample_weight) {
  // The second array holds numbers to compute with, not class names, so it is left out of the read
  // and reaches Metric with its values unchanged. Keying it would replace the scores by label
  // keys.
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true}); !read) return std::unexpected(read.error());
  return metric_result(Metric(vector_view(keyed[0]), vector_view(second), weight_view(sample_weight)));
}

// The unweighted form of weighted_label_metric, for library functions that have no sample weight
// parameter.
template <Result<double, MlError> (*Metric)(VectorView, VectorView)>
PyResult<double> label_metric(const MeasuredLabels& y_true, const MeasuredLabels& second) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true, &second}); !read) return std::unexpected(read.error());
  return metric_result(Metric(vector_view(keyed[0]), vector_view(keyed[1])));
}

using BinaryMeasure = Result<double, MlError> (*)(VectorView, VectorView, double,
                                                  const metrics::SampleWeight&);

// A binary measure of the class `pos_label`: arrays of different lengths are refused first,
// as by every other measure, then a label set that is not two classes holding `pos_label`,
// the caller's mistake: ValueError naming the labels found.
PyResult<double> binary_metric(std::string_view measure, BinaryMeasure metric,
                               const MeasuredLabels& given_true, const MeasuredLabels& given_pred,
                               PyObject* given_positive, const Weights& sample_weight) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&given_true, &given_pred}); !read) return std::unexpected(read.error());
  // Measured on the arrays as given and before binary_refusal, so 3 true labels against 4
  // predictions report the length mismatch even when the labels are not binary either.
  if (auto ok = metrics::check_consistent_length(given_true.values().shape(0), given_pred.values().shape(0)); !ok)
    return std::unexpected(ml_error_to_pyerr(ok.error()));
  // binary_refusal works the other way round from the checks around it: it returns an error when
  // there is something to refuse and nothing when the labels are acceptable.
  if (auto refused = keyed.binary_refusal(measure, given_positive)) return std::unexpected(std::move(*refused));
  // pos_label is still a Python object at this point. It has to be translated by the same
  // KeyedLabels that read the arrays, since the library compares it with the keyed values and not
  // with the caller's labels.
  auto positive = keyed.label(given_positive);
  if (!positive) return std::unexpected(positive.error());
  const double pos_label = *positive;
  const F64Array<1>& y_true = keyed[0];
  const F64Array<1>& y_pred = keyed[1];
  if (auto ok = metrics::check_consistent_length(y_true.shape(0), y_pred.shape(0)); !ok)
    return std::unexpected(ml_error_to_pyerr(ok.error()));
  // Repeats the two-class question in the library's own terms, on the keyed arrays and the keyed
  // positive class, so that `metric` below can count on both.
  auto labels =
      metrics::check_binary_labels(measure, vector_view(y_true), vector_view(y_pred), pos_label);
  // This error skips ml_error_to_pyerr on purpose, so that its message reaches Python as a
  // ValueError. std::get relies on check_binary_labels failing with InvalidInput alone; another
  // kind of error would throw std::bad_variant_access here.
  if (!labels)
    return std::unexpected(
        value_error(std::get<MlError::InvalidInput>(labels.error().detail).message));
  // From here on all the arguments are in keyed form, and the weights are the one array that comes
  // straight from the caller.
  return metric_result(
      metric(vector_view(y_true), vector_view(y_pred), pos_label, weight_view(sample_weight)));
}

// The string is the name the refusal messages use, so it should stay the same as the Python
// function name given in the registration below. pos_label is held as a reference for the whole
// call, and binary_metric borrows the pointer.
PyResult<double> binary_precision(const MeasuredLabels& y_true, const MeasuredLabels& y_pred,
                                  PyRef pos_label, Weights sample_weight) {
  return binary_metric("precision_score", &metrics::precision_score, y_true, y_pred, pos_label.get(),
                       sample_weight);
}
// Differs from binary_precision just in the name and the library function; the checks and their
// order come from binary_metric.
PyResult<double> binary_recall(const MeasuredLabels& y_true, const MeasuredLabels& y_pred, PyRef pos_label,
                               Weights sample_weight) {
  return binary_metric("recall_score", &metrics::recall_score, y_true, y_pred, pos_label.get(),
                       sample_weight);
}
PyResult<double> binary_f1(const MeasuredLabels& y_true, const MeasuredLabels& y_pred, PyRef pos_label,
                           Weights sample_weight) {
  return binary_metric("f1_score", &metrics::f1_score, y_true, y_pred, pos_label.get(), sample_weight);
}
// The library calls this binary_jaccard_score, but the name passed for messages is the one a
// Python caller sees.
PyResult<double> binary_jaccard(const MeasuredLabels& y_true, const MeasuredLabels& y_pred, PyRef pos_label,
                                Weights sample_weight) {
  return binary_metric("jaccard_score", &metrics::binary_jaccard_score, y_true, y_pred, pos_label.get(),
                       sample_weight);
}

// Does not go through binary_metric, because the second array holds scores: there are no predicted
// labels to key or to check against the two classes. The positive class is translated by the same
// KeyedLabels as y_true, so both are in the same keyed form.
PyResult<double> positive_average_precision(const MeasuredLabels& y_true, const MetricVec& y_score,
                                            PyRef pos_label, Weights sample_weight) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true}); !read) return std::unexpected(read.error());
  auto positive = keyed.label(pos_label.get());
  if (!positive) return std::unexpected(positive.error());
  return metric_result(metrics::average_precision_score(vector_view(keyed[0]), vector_view(y_score),
                                                        *positive, weight_view(sample_weight)));
}

// BoolArg is the argument type for a Python flag, and its `value` is the plain bool the library
// takes. This measure accepts no sample weights.
PyResult<double> mean_class_recall(const MeasuredLabels& y_true, const MeasuredLabels& y_pred, BoolArg adjusted) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true, &y_pred}); !read) return std::unexpected(read.error());
  return metric_result(metrics::balanced_accuracy_score(vector_view(keyed[0]), vector_view(keyed[1]), adjusted.value));
}

// Both raters' labels are keyed in one read, as for the other label measures, and absent weights
// reach the library as nullopt.
PyResult<double> unweighted_kappa(const MeasuredLabels& y_true, const MeasuredLabels& y_pred,
                                  Weights sample_weight) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&y_true, &y_pred}); !read) return std::unexpected(read.error());
  return metric_result(metrics::cohen_kappa_score(vector_view(keyed[0]), vector_view(keyed[1]),
                                                  weight_view(sample_weight)));
}

// The counts over the labels found in both arrays, as float64.
PyResult<F64Matrix> confusion_counts(const MeasuredLabels& given_true, const MeasuredLabels& given_pred) {
  KeyedLabels keyed;
  if (auto read = keyed.read({&given_true, &given_pred}); !read) return std::unexpected(read.error());
  // The result is a struct and not a number, so metric_result does not apply and the error is
  // converted here.
  auto m = metrics::confusion_matrix(vector_view(keyed[0]), vector_view(keyed[1]));
  if (!m) return std::unexpected(ml_error_to_pyerr(m.error()));
  // The matrix is square with one row and one column per label: three labels give nine counts and
  // a 3 by 3 result. Turning the counts into doubles is exact up to 2^53.
  const std::size_t l = m->labels.size();
  return F64Matrix{std::vector<double>(m->counts.begin(), m->counts.end()), l, l};
}

using SplitParts = std::tuple<F64Matrix, F64Matrix, PyRef, PyRef>;

// The rows of y at the positions the cut gave, as y holds them (int64 labels stay exact).
PyResult<PyRef> rows_of(const MeasuredLabels& y, std::vector<double> positions) {
  // Read before the move on the next line, which leaves `positions` without a size to rely on.
  const std::size_t n = positions.size();
  // Each step runs just when the one before it gave an object, so the first failure leaves its
  // Python exception pending and the single test at the end picks it up. The cast to intp is
  // needed because NumPy's take does not accept float64 indices.
  PyRef at = PyRef::steal(f64_array_from(std::move(positions), n));
  PyRef index = at ? PyRef::steal(PyObject_CallMethod(at.get(), "astype", "s", "intp")) : PyRef();
  // Taken from the caller's own array, so the dtype of y is kept: string labels stay strings, and
  // large integers are not rounded through float64.
  PyRef rows = index ? PyRef::steal(PyObject_CallMethod(y.array(), "take", "O", index.get())) : PyRef();
  if (!rows) return std::unexpected(pending_error());
  return rows;
}

// The library cuts the row positions, which y's own rows are then taken at.
PyResult<SplitParts> split_rows(const F64Array<2>& x, const MeasuredLabels& y, double test_size,
                                std::optional<std::uint64_t> random_state, BoolArg shuffle) {
  // The split is run on row numbers in place of targets. For five rows the vector is 0, 1, 2, 3,
  // 4, and whatever lands in y_test names the rows of y that belong there: 3 and 1 would mean y[3]
  // and y[1]. Row numbers are exact as doubles up to 2^53.
  std::vector<double> positions(y.values().shape(0));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<double>(i);
  // X is cut by the library in the same call that cuts the positions, which is what keeps the rows
  // of X and y paired after a shuffle.
  auto parts = selection::train_test_split(matrix_view(x), VectorView(positions.data(), positions.size(), 1),
                                           test_size, random_state, shuffle.value);
  if (!parts) return std::unexpected(ml_error_to_pyerr(parts.error()));
  // Both parts of y are taken before the result is built, so a NumPy failure returns its error and
  // no half-filled tuple.
  auto train = rows_of(y, std::move(parts->y_train));
  if (!train) return std::unexpected(train.error());
  auto test = rows_of(y, std::move(parts->y_test));
  if (!test) return std::unexpected(test.error());
  // The order is part of the Python interface: callers unpack X_train, X_test, y_train, y_test.
  return SplitParts{matrix_result(std::move(parts->x_train)), matrix_result(std::move(parts->x_test)),
                    std::move(*train), std::move(*test)};
}

// The names are matched to the parameters of F by position, so "y_true" must be its first
// parameter and `second` its next.
template <auto F>
PyMethodDef* metric_pair_def(const char* name, const char* doc, const char* second) {
  return function_def<F>(name, doc, {"y_true", second});
}

// The macro makes both the C++ function fn_name_def and the Python name from one token, so the two
// cannot drift apart. A body must not contain a comma outside parentheses, or the preprocessor
// would split it into two arguments; the wrappers used here have one template argument each.
#define VERIDED_ML_METRIC(fn_name, body, second, doc) \
  PyMethodDef* fn_name##_def() { return metric_pair_def<body>(#fn_name, doc, second); }
// A measure that also takes per-sample weights.
#define VERIDED_ML_WEIGHTED(fn_name, body, second, doc)                                       \
  PyMethodDef* fn_name##_def() {                                                              \
    return function_def<body>(#fn_name, doc, {"y_true", second, arg("sample_weight", none)}); \
  }
// A measure of one positive class that also takes per-sample weights.
#define VERIDED_ML_POSITIVE(fn_name, body, second, doc)                                        \
  PyMethodDef* fn_name##_def() {                                                               \
    return function_def<body>(                                                                 \
        #fn_name, doc, {"y_true", second, arg("pos_label", 1.0), arg("sample_weight", none)}); \
  }

// The wrapper chosen decides how y_true is read: weighted_metric and checked_metric view it as
// numbers, weighted_label_metric and label_metric key both arrays, and weighted_scored_labels keys
// y_true alone. The string after it is the keyword Python callers use for the second array, so
// changing it breaks calls that pass it by name.
VERIDED_ML_WEIGHTED(root_mean_squared_error, &weighted_metric<&metrics::root_mean_squared_error>,
                    "y_pred", "Root mean squared error (RMSE).")
VERIDED_ML_WEIGHTED(mean_squared_error, &weighted_metric<&metrics::mean_squared_error>, "y_pred",
                    "Mean squared error.")
VERIDED_ML_WEIGHTED(mean_absolute_error, &weighted_metric<&metrics::mean_absolute_error>, "y_pred",
                    "Mean absolute error.")
VERIDED_ML_METRIC(max_error, &checked_metric<&metrics::max_error>, "y_pred",
                  "Max absolute error between true and predicted values.")
VERIDED_ML_METRIC(median_absolute_error, &checked_metric<&metrics::median_absolute_error>, "y_pred",
                  "Median absolute error.")
VERIDED_ML_WEIGHTED(mean_squared_log_error, &weighted_metric<&metrics::mean_squared_log_error>,
                    "y_pred", "Mean squared log error.")
VERIDED_ML_WEIGHTED(mean_absolute_percentage_error,
                    &weighted_metric<&metrics::mean_absolute_percentage_error>, "y_pred",
                    "Mean absolute percentage error.")
VERIDED_ML_WEIGHTED(explained_variance_score, &weighted_metric<&metrics::explained_variance_score>,
                    "y_pred", "Explained variance score.")
VERIDED_ML_WEIGHTED(r2_score, &weighted_metric<&metrics::r2_score>, "y_pred",
                    "R^2 (coefficient of determination) score.")
VERIDED_ML_WEIGHTED(accuracy_score, &weighted_label_metric<&metrics::accuracy_score>, "y_pred",
                    "Accuracy: fraction of correct predictions.")
VERIDED_ML_WEIGHTED(zero_one_loss, &weighted_label_metric<&metrics::zero_one_loss>, "y_pred",
                    "Zero-one loss: fraction of misclassifications.")
VERIDED_ML_WEIGHTED(hamming_loss, &weighted_label_metric<&metrics::hamming_loss>, "y_pred",
                    "Hamming loss: fraction of labels that are incorrectly predicted.")
VERIDED_ML_POSITIVE(precision_score, &binary_precision, "y_pred",
                    "Precision of the class pos_label: tp / (tp + fp).")
VERIDED_ML_POSITIVE(recall_score, &binary_recall, "y_pred",
                    "Recall of the class pos_label: tp / (tp + fn).")
VERIDED_ML_POSITIVE(f1_score, &binary_f1, "y_pred",
                    "F1 score of the class pos_label: harmonic mean of precision and recall.")
VERIDED_ML_POSITIVE(jaccard_score, &binary_jaccard, "y_pred",
                    "Jaccard similarity score of the class pos_label.")
VERIDED_ML_WEIGHTED(cohen_kappa_score, &unweighted_kappa, "y_pred", "Cohen's Kappa score.")
VERIDED_ML_METRIC(matthews_corrcoef, &label_metric<&metrics::matthews_corrcoef>, "y_pred",
                  "Matthews correlation coefficient (MCC).")
VERIDED_ML_METRIC(confusion_matrix, &confusion_counts, "y_pred",
                  "Confusion matrix for classification.\n"
                  "\n"
                  "Returns:\n"
                  "    2D numpy array of shape (n_classes, n_classes) with u64 counts cast to f64.")
VERIDED_ML_WEIGHTED(log_loss, &weighted_scored_labels<&metrics::log_loss>, "y_prob",
                    "Log loss (cross-entropy loss).")
VERIDED_ML_WEIGHTED(brier_score_loss, &weighted_scored_labels<&metrics::brier_score_loss>, "y_prob",
                    "Brier score loss for probability calibration.")
VERIDED_ML_WEIGHTED(hinge_loss, &weighted_metric<&metrics::hinge_loss>, "y_decision",
                    "Hinge loss (for SVM decision functions).")
VERIDED_ML_WEIGHTED(roc_auc_score, &weighted_scored_labels<&metrics::roc_auc_score>, "y_score",
                    "ROC AUC score for binary classification.")
VERIDED_ML_POSITIVE(
    average_precision_score, &positive_average_precision, "y_score",
    "Average precision score of the class pos_label (area under precision-recall curve).")

#undef VERIDED_ML_METRIC
#undef VERIDED_ML_WEIGHTED
#undef VERIDED_ML_POSITIVE

PyMethodDef* balanced_accuracy_score_def() {
  // Written out by hand because its third argument, `adjusted`, fits none of the three macros.
  return function_def<&mean_class_recall>("balanced_accuracy_score",
                                          "Balanced accuracy score (mean per-class recall).",
                                          {"y_true", "y_pred", arg("adjusted", false)});
}

// Kept as a named constant because of its length; the metrics pass their doc text inline through
// the macros.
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

// Defining a metric above is not enough to expose it: it must also be listed here. The order of
// the entries is the order of registration, so moving one changes that order. train_test_split is
// left out because it has an accessor of its own.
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

// The span points at a constexpr array with static storage, so it stays valid for the whole run
// and callers need not copy it.
std::span<const Provided> metric_function_entries() { return kMetricEntries; }

// The defaults follow the parameters of split_rows: a fifth of the rows for testing, no seed, and
// shuffling on. None for random_state arrives there as an empty optional and is handed to the
// library unchanged.
PyMethodDef* train_test_split_def() {
  return function_def<&split_rows>(
      "train_test_split", kTrainTestSplitDoc,
      {"x", "y", arg("test_size", 0.2), arg("random_state", none), arg("shuffle", true)});
}

}  // namespace verided::py::ml

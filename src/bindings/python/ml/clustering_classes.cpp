/*
 * Holds the functions behind four Python classes, which the define() bodies at the end register as
 * constructors, methods, getters and reprs. A constructor only fills a configuration. A fit of the
 * three estimators turns that configuration and a matrix view into a fitted record, which goes
 * into the object's FittedSlot once the computation has succeeded. The fitted attributes then read
 * from that slot, handing it a not-fitted error and the class name for use before a fit, and
 * return copies. GroupKFold has no slot: each split builds a splitter from n_splits and converts
 * its folds for Python.
 */
#include "bindings/python/ml/clustering_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/selection/splitters.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace clustering_classes {

namespace cluster = ::verided::ml::cluster;
namespace misc = ::verided::ml::misc;
namespace selection = ::verided::ml::selection;

// The slot's answer has two layers. An error means the state could not be read and is passed on,
// while the value inside says whether a record is there. Testing `!fitted` alone therefore finds
// errors, not unfitted objects.
template <class Fitted>
PyResult<std::string> state_repr(const FittedSlot<Fitted>& slot, std::string_view name) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({})", name, *fitted ? "fitted" : "unfitted");
}

// Row order is kept, so element i is the cluster of row i, and an empty input gives an empty
// vector. A double holds every integer up to 2^53 exactly, so cluster numbers below that survive
// the cast: labels 0, 2, 1 become 0.0, 2.0, 1.0.
F64Vector labels_as_floats(const std::vector<std::size_t>& labels) {
  F64Vector out;
  out.values.reserve(labels.size());
  for (std::size_t label : labels) out.values.push_back(static_cast<double>(label));
  return out;
}

// MeanShift

PyMeanShift make_mean_shift(std::optional<double> bandwidth, CountArg<std::uint64_t> max_iter) {
  // An absent bandwidth stays absent in the configuration, which is how the library learns that it
  // must estimate one from the data.
  PyMeanShift made;
  made.config.bandwidth = bandwidth;
  // The count arrives unsigned but the configuration holds it signed, so it is capped before the
  // cast. A request of 2^63 becomes 2^63 - 1; without the cap the cast would turn it into a
  // negative limit. Ordinary values such as 300 pass unchanged.
  made.config.max_iter =
      static_cast<std::int64_t>(std::min<std::uint64_t>(max_iter, std::numeric_limits<std::int64_t>::max()));
  // The tolerance is fixed here and is no constructor argument, so a Python caller cannot choose
  // it through the constructor.
  made.config.tol = 1e-5;
  return made;
}
// The fit works on a view of x and on the object's own configuration, both captured by reference,
// so both must stay alive and unchanged until interruptible_fit returns. The slot is touched only
// after that, so a failed or interrupted fit leaves an earlier record in place.
PyResult<void> mean_shift_fit(const PyMeanShift& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}
// Runs the same fit as mean_shift_fit but answers from the record it has just computed instead of
// reading the slot again, so a fit by another thread in between cannot change the labels returned.
PyResult<F64Vector> mean_shift_fit_predict(const PyMeanShift& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // The labels must be copied out before the store, because the store takes the record by move and
  // `learned` may not be read for its labels afterwards.
  F64Vector labels = labels_as_floats(learned->labels);
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}
// Builds a new float vector on each access, so changing the returned labels in Python does not
// reach the fitted record.
PyResult<F64Vector> mean_shift_labels(const PyMeanShift& self) {
  return self.fitted.apply(
      [](const cluster::FittedMeanShift& f) -> PyResult<F64Vector> { return labels_as_floats(f.labels); },
      not_fitted_yet, "MeanShift");
}
// Reads the configuration and not the slot, so the parameters are available before a fit and a fit
// does not alter them.
PyResult<PyRef> mean_shift_params(const PyMeanShift& self) { return params_dict(self.config.params()); }
PyResult<std::string> mean_shift_repr(const PyMeanShift& self) { return state_repr(self.fitted, "MeanShift"); }

// LedoitWolf and MinCovDet share their fitted fields' names.

PyLedoitWolf make_ledoit_wolf(BoolArg assume_centered, CountArg<std::uint64_t> block_size) {
  PyLedoitWolf made;
  made.config.assume_centered = assume_centered;
  made.config.block_size = block_size;
  return made;
}
// The library call is an argument of store_result, so the fit has finished before the slot is
// involved. store_result receives the whole result, error or record, which is why no separate
// error check stands here as in the other fits.
PyResult<void> ledoit_wolf_fit(const PyLedoitWolf& self, const F64Array<2>& x) {
  return self.fitted.store_result(misc::fit_ledoit_wolf(self.config, matrix_view(x)));
}
PyResult<double> ledoit_wolf_shrinkage(const PyLedoitWolf& self) {
  return self.fitted.apply([](const misc::FittedLedoitWolf& f) -> PyResult<double> { return f.shrinkage; },
                           not_fitted_yet, "LedoitWolf");
}
PyResult<PyRef> ledoit_wolf_params(const PyLedoitWolf& self) { return params_dict(self.config.params()); }
PyResult<std::string> ledoit_wolf_repr(const PyLedoitWolf& self) { return state_repr(self.fitted, "LedoitWolf"); }

PyMinCovDet make_min_cov_det(std::optional<double> support_fraction, std::optional<CountArg<std::uint64_t>> random_state,
                             BoolArg assume_centered) {
  PyMinCovDet made;
  made.config.support_fraction = support_fraction;
  made.config.random_state = random_state;
  made.config.assume_centered = assume_centered;
  return made;
}
// A long search on large rows: off the interpreter lock, so that Ctrl-C reaches the flag
// its starts and C-steps read.
PyResult<void> min_cov_det_fit(const PyMinCovDet& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return misc::fit_min_cov_det(self.config, matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}
// The dict is spelled out key by key, and both get_params and __sklearn_clone__ are built on it.
// Its keys must stay the constructor's argument names, so an argument added to the constructor
// needs an entry here too.
PyResult<PyRef> min_cov_det_params(const PyMinCovDet& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("support_fraction", c.support_fraction), keyword("random_state", c.random_state),
                      keyword("assume_centered", c.assume_centered));
}
PyResult<std::string> min_cov_det_repr(const PyMinCovDet& self) { return state_repr(self.fitted, "MinCovDet"); }
PyResult<std::vector<bool>> min_cov_det_support(const PyMinCovDet& self) {
  return self.fitted.apply(
      [](const misc::FittedMinCovDet& f) -> PyResult<std::vector<bool>> { return f.support; },
      not_fitted_yet, "MinCovDet");
}
PyResult<std::vector<bool>> min_cov_det_raw_support(const PyMinCovDet& self) {
  return self.fitted.apply(
      [](const misc::FittedMinCovDet& f) -> PyResult<std::vector<bool>> { return f.raw_support; },
      not_fitted_yet, "MinCovDet");
}
// The record is seen through a const reference, so the braces copy the vector. The caller's array
// stays valid and unchanged when a later fit replaces the record.
PyResult<F64Vector> min_cov_det_raw_location(const PyMinCovDet& self) {
  return self.fitted.apply(
      [](const misc::FittedMinCovDet& f) -> PyResult<F64Vector> { return F64Vector{f.raw_location}; },
      not_fitted_yet, "MinCovDet");
}
PyResult<F64Matrix> min_cov_det_raw_covariance(const PyMinCovDet& self) {
  return self.fitted.apply(
      [](const misc::FittedMinCovDet& f) -> PyResult<F64Matrix> { return matrix_copy(f.raw_covariance); },
      not_fitted_yet, "MinCovDet");
}
PyResult<F64Vector> min_cov_det_dist(const PyMinCovDet& self) {
  return self.fitted.apply(
      [](const misc::FittedMinCovDet& f) -> PyResult<F64Vector> { return F64Vector{f.dist}; },
      not_fitted_yet, "MinCovDet");
}

// Gives the shared getters below the class name for their not-fitted error. The general template
// has no definition, so using a getter with a class that has no specialization fails to compile
// instead of reporting a wrong name.
template <class Object>
struct CovarianceNames;
template <>
struct CovarianceNames<PyLedoitWolf> {
  static constexpr const char* kName = "LedoitWolf";
};
template <>
struct CovarianceNames<PyMinCovDet> {
  static constexpr const char* kName = "MinCovDet";
};

// One body serves both estimators: the generic lambda accepts either fitted record as long as it
// has a `covariance` field. Renaming that field in one record breaks the build for that class
// only. The two getters below rely on `precision` and `location` in the same way.
template <class Object>
PyResult<F64Matrix> covariance_of(const Object& self) {
  return self.fitted.apply([](const auto& f) -> PyResult<F64Matrix> { return matrix_copy(f.covariance); },
                           not_fitted_yet, CovarianceNames<Object>::kName);
}
template <class Object>
PyResult<F64Matrix> precision_of(const Object& self) {
  return self.fitted.apply([](const auto& f) -> PyResult<F64Matrix> { return matrix_copy(f.precision); },
                           not_fitted_yet, CovarianceNames<Object>::kName);
}
template <class Object>
PyResult<F64Vector> location_of(const Object& self) {
  return self.fitted.apply([](const auto& f) -> PyResult<F64Vector> { return F64Vector{f.location}; },
                           not_fitted_yet, CovarianceNames<Object>::kName);
}

// GroupKFold

using IndexSplit = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;

// The number of folds is stored as given, without a range check at this point; the splitter
// receives it when split is called.
PyGroupKFold make_group_k_fold(CountArg<std::uint64_t> n_splits) { return PyGroupKFold{static_cast<std::size_t>(n_splits)}; }

// A precondition the splitter cannot honour is the caller's mistake: ValueError with the
// splitter's text.
PyResult<std::vector<IndexSplit>> group_k_fold_split(const PyGroupKFold& self, std::uint64_t n_samples,
                                                     std::vector<std::int64_t> groups) {
  // The splitter lives for one call and nothing is written back to the object, so splits on one
  // object do not affect each other.
  const selection::GroupKFold splitter{self.n_splits};
  auto folds = splitter.split(static_cast<std::size_t>(n_samples), groups);
  if (!folds) return std::unexpected(value_error(folds.error().message));
  std::vector<IndexSplit> out;
  out.reserve(folds->size());
  // Each fold becomes a pair with the training positions first and the test positions second, the
  // order the method's help text promises. The positions are copied because the Python side takes
  // 64-bit unsigned integers, whatever the width of size_t.
  for (auto& fold : *folds) {
    out.emplace_back(std::vector<std::uint64_t>(fold.train.begin(), fold.train.end()),
                     std::vector<std::uint64_t>(fold.test.begin(), fold.test.end()));
  }
  return out;
}
std::string group_k_fold_repr(const PyGroupKFold& self) { return fmt::format("GroupKFold(n_splits={})", self.n_splits); }

// The divisor matters most on small samples. With 101 rows the sample covariance here is 101/100 =
// 1.01 times the one divided by n; with 11 rows it is 1.1 times.
constexpr const char kLedoitWolfDoc[] =
    "Ledoit-Wolf shrinkage covariance estimator.\n"
    "\n"
    "Args:\n"
    "    assume_centered: If True, data is not centered (default False).\n"
    "    block_size: Block size for large-p algorithm (default 1000).\n"
    "\n"
    "The sample covariance it shrinks divides by n - 1, where scikit-learn divides by n, so\n"
    "the shrinkage and the covariance differ from scikit-learn's slightly.";
// Since dist_ is squared, it compares with a chi-square quantile directly and not with its root:
// with one feature, a variance of 1 and a row 3 away from the location, the entry is 9.
constexpr const char kMinCovDetDoc[] =
    "Minimum Covariance Determinant (robust covariance).\n"
    "\n"
    "Args:\n"
    "    support_fraction: Fraction of samples in support (None = auto).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "    assume_centered: If True, data is not centered (default False).\n"
    "\n"
    "raw_location_ and raw_covariance_ are the mean and the covariance (divided by h) of the\n"
    "h rows (raw_support_) whose covariance has the smallest determinant found. The rows\n"
    "whose raw distance, rescaled to the chi-square median, lies below the chi-square 97.5%\n"
    "quantile are support_; location_ and covariance_ are their mean and covariance, scaled\n"
    "for consistency at the normal model, and dist_ holds the squared Mahalanobis distance of\n"
    "every row under them. support_ and raw_support_ are lists of bools.";
// For example, groups 7, 7, 7, 3, 3, 5 in two folds: group 7 (three rows) goes to fold 0, group 3
// (two rows) to the empty fold 1, and group 5 to fold 1 as well, which has 2 rows against 3. Both
// folds end with three rows.
constexpr const char kGroupKFoldDoc[] =
    "Group K-Fold: no group appears in both train and test.\n"
    "\n"
    "Args:\n"
    "    n_splits: Number of folds (default 5).\n"
    "\n"
    "Against scikit-learn: groups, largest first (equal sizes in ascending label order), go\n"
    "to the fold with the fewest rows so far, the lowest-numbered on ties; the fold sizes\n"
    "match scikit-learn's, the groups in a fold may not.";

// With a bandwidth of 2 the joining distance is 1: a seed that stops 0.9 from an earlier mode
// takes that mode's cluster, and one that stops 1.1 from every earlier mode starts a new cluster.
constexpr const char kMeanShiftDoc[] =
    "Mean shift: every sample is a seed moved to the mean of the samples within bandwidth\n"
    "(a flat kernel) until it stops moving.\n"
    "\n"
    "Args:\n"
    "    bandwidth: Kernel radius (None = estimated from the data).\n"
    "    max_iter: Maximum shifts per seed (default 300).\n"
    "\n"
    "Against scikit-learn's MeanShift: a seed joins the first earlier mode less than half a\n"
    "bandwidth away, and its label is that mode's cluster; scikit-learn drops modes within a\n"
    "bandwidth of a denser one and labels every sample by its nearest remaining centre. A\n"
    "seed that converges apart (an outlier) therefore keeps a cluster of its own here.";

}  // namespace clustering_classes
}  // namespace ml

// The names in the constructor's braces pair by position with make_mean_shift's parameters, so the
// two must change together. The defaults stand again in the text signature and the class help,
// which do not follow a change made here.
ClassDef<ml::PyMeanShift> PyClass<ml::PyMeanShift>::define() {
  using namespace ml::clustering_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyMeanShift>("verided.ml.MeanShift", kMeanShiftDoc)
      .constructor<&make_mean_shift>({arg("bandwidth", none), arg("max_iter", 300)})
      .text_signature("MeanShift(bandwidth=None, max_iter=300)")
      .method<&mean_shift_fit>("fit", "", {"x"})
      .method<&mean_shift_fit_predict>("fit_predict", "", {"x"})
      .getter<&mean_shift_labels>("labels_")
      .method<&ml::form::reported_params<&mean_shift_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&mean_shift_params>>("__sklearn_clone__", "", {})
      .repr<&mean_shift_repr>();
}
// The covariance, precision and location getters are the shared templates, instantiated for this
// class; only the shrinkage has a getter of its own.
ClassDef<ml::PyLedoitWolf> PyClass<ml::PyLedoitWolf>::define() {
  using namespace ml::clustering_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyLedoitWolf>("verided.ml.LedoitWolf", kLedoitWolfDoc)
      .constructor<&make_ledoit_wolf>({arg("assume_centered", false), arg("block_size", 1000)})
      .text_signature("LedoitWolf(assume_centered=False, block_size=1000)")
      .method<&ledoit_wolf_fit>("fit", "", {"x"})
      .getter<&covariance_of<ml::PyLedoitWolf>>("covariance_")
      .getter<&precision_of<ml::PyLedoitWolf>>("precision_")
      .getter<&location_of<ml::PyLedoitWolf>>("location_")
      .getter<&ledoit_wolf_shrinkage>("shrinkage_")
      .method<&ml::form::reported_params<&ledoit_wolf_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&ledoit_wolf_params>>("__sklearn_clone__", "", {})
      .repr<&ledoit_wolf_repr>();
}
// The raw_ attributes describe the subset search and the plain ones the reweighted estimate. All
// are read from the one record a fit stores, so they belong to the same fit.
ClassDef<ml::PyMinCovDet> PyClass<ml::PyMinCovDet>::define() {
  using namespace ml::clustering_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyMinCovDet>("verided.ml.MinCovDet", kMinCovDetDoc)
      .constructor<&make_min_cov_det>(
          {arg("support_fraction", none), arg("random_state", none), arg("assume_centered", false)})
      .text_signature("MinCovDet(support_fraction=None, random_state=None, assume_centered=False)")
      .method<&min_cov_det_fit>("fit", "", {"x"})
      .getter<&covariance_of<ml::PyMinCovDet>>("covariance_")
      .getter<&precision_of<ml::PyMinCovDet>>("precision_")
      .getter<&location_of<ml::PyMinCovDet>>("location_")
      .getter<&min_cov_det_support>("support_")
      .getter<&min_cov_det_raw_support>("raw_support_")
      .getter<&min_cov_det_raw_location>("raw_location_")
      .getter<&min_cov_det_raw_covariance>("raw_covariance_")
      .getter<&min_cov_det_dist>("dist_")
      .method<&ml::form::reported_params<&min_cov_det_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&min_cov_det_params>>("__sklearn_clone__", "", {})
      .repr<&min_cov_det_repr>();
}
// There is no fit and no fitted attribute to register. The caller passes the row count and the
// group labels to split directly, not a matrix.
ClassDef<ml::PyGroupKFold> PyClass<ml::PyGroupKFold>::define() {
  using namespace ml::clustering_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyGroupKFold>("verided.ml.GroupKFold", kGroupKFoldDoc)
      .constructor<&make_group_k_fold>({arg("n_splits", 5)})
      .text_signature("GroupKFold(n_splits=5)")
      .method<&group_k_fold_split>("split", "Generate (train, test) splits based on group labels.",
                                   {"n_samples", "groups"})
      .repr<&group_k_fold_repr>();
}

}  // namespace verided::py

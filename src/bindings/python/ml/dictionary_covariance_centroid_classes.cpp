#include "bindings/python/ml/dictionary_covariance_centroid_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"

namespace verided::py {

namespace ml {
namespace dictionary_covariance_centroid_ops {

namespace decomposition = ::verided::ml::decomposition;
namespace misc = ::verided::ml::misc;
namespace neighbors = ::verided::ml::neighbors;

template <class Fitted>
PyResult<std::string> flag_repr(const FittedSlot<Fitted>& slot, std::string_view head) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}{})", head, *fitted ? "fitted" : "unfitted");
}

// DictionaryLearning

PyDictionaryLearning make_dictionary_learning(std::uint64_t n_components, double alpha, std::uint64_t max_iter,
                                              std::optional<std::uint64_t> random_state) {
  PyDictionaryLearning made;
  made.config.n_components = static_cast<std::size_t>(n_components);
  made.config.alpha = alpha;
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.tol = 1e-8;
  made.config.random_state = random_state;
  made.config.transform_algorithm = decomposition::DictionaryTransformAlgorithm::LassoCd;
  return made;
}
PyResult<void> dictionary_fit(const PyDictionaryLearning& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}
// The new model is stored only when its codes of x could be computed too.
PyResult<F64Matrix> dictionary_fit_transform(const PyDictionaryLearning& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  auto codes = decomposition::DictionaryLearning::transform(*learned, matrix_view(x));
  if (!codes) return std::unexpected(ml_error_to_pyerr(codes.error()));
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return matrix_result(std::move(*codes));
}
PyResult<F64Matrix> dictionary_transform(const PyDictionaryLearning& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const decomposition::FittedDictionaryLearning& fitted) -> PyResult<F64Matrix> {
        auto codes = decomposition::DictionaryLearning::transform(fitted, matrix_view(x));
        if (!codes) return std::unexpected(ml_error_to_pyerr(codes.error()));
        return matrix_result(std::move(*codes));
      },
      &not_fitted, "DictionaryLearning");
}
PyResult<F64Matrix> dictionary_components(const PyDictionaryLearning& self) {
  return self.fitted.apply(
      [](const decomposition::FittedDictionaryLearning& fitted) -> PyResult<F64Matrix> {
        return matrix_copy(fitted.components);
      },
      &not_fitted_yet, "DictionaryLearning");
}
PyResult<PyRef> dictionary_params(const PyDictionaryLearning& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_components", c.n_components), keyword("alpha", c.alpha),
                      keyword("max_iter", c.max_iter), keyword("random_state", c.random_state));
}
PyResult<std::string> dictionary_repr(const PyDictionaryLearning& self) {
  return flag_repr(self.fitted, fmt::format("DictionaryLearning(n_components={}, ", self.config.n_components));
}

// EmpiricalCovariance

PyEmpiricalCovariance make_empirical_covariance(BoolArg assume_centered) {
  PyEmpiricalCovariance made;
  made.config.assume_centered = assume_centered;
  return made;
}
PyResult<void> covariance_fit(const PyEmpiricalCovariance& self, const F64Array<2>& x) {
  return self.fitted.store_result(misc::fit_empirical_covariance(self.config, matrix_view(x)));
}
PyResult<F64Matrix> covariance_matrix(const PyEmpiricalCovariance& self) {
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Matrix> { return matrix_copy(f.covariance); },
      &not_fitted_yet, "EmpiricalCovariance");
}
PyResult<F64Matrix> covariance_precision(const PyEmpiricalCovariance& self) {
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Matrix> { return matrix_copy(f.precision); },
      &not_fitted_yet, "EmpiricalCovariance");
}
PyResult<F64Vector> covariance_location(const PyEmpiricalCovariance& self) {
  return self.fitted.apply(
      [](const misc::FittedEmpiricalCovariance& f) -> PyResult<F64Vector> { return F64Vector{f.location}; },
      &not_fitted_yet, "EmpiricalCovariance");
}
PyResult<PyRef> covariance_params(const PyEmpiricalCovariance& self) { return params_dict(self.config.params()); }
PyResult<std::string> covariance_repr(const PyEmpiricalCovariance& self) {
  return flag_repr(self.fitted, "EmpiricalCovariance(");
}

// NearestCentroid

PyNearestCentroid make_nearest_centroid(std::optional<double> shrink_threshold) {
  PyNearestCentroid made;
  made.config.shrink_threshold = shrink_threshold;
  return made;
}
PyResult<void> centroid_fit(const PyNearestCentroid& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.store_result(neighbors::fit_nearest_centroid(self.config, matrix_view(x), vector_view(y)));
}
// The fitted model refuses another column count before measuring any distance.
PyResult<F64Vector> centroid_predict(const PyNearestCentroid& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const neighbors::FittedNearestCentroid& model) -> PyResult<F64Vector> {
        auto predicted = model.predict(matrix_view(x));
        if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
        return F64Vector{std::move(*predicted)};
      },
      &not_fitted, "NearestCentroid");
}
PyResult<double> centroid_score(const PyNearestCentroid& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.apply(
      [&](const neighbors::FittedNearestCentroid& model) -> PyResult<double> {
        auto score = model.score(matrix_view(x), vector_view(y));
        if (!score) return std::unexpected(ml_error_to_pyerr(score.error()));
        return *score;
      },
      &not_fitted, "NearestCentroid");
}
PyResult<PyRef> centroid_params(const PyNearestCentroid& self) { return params_dict(self.config.params()); }
PyResult<std::string> centroid_repr(const PyNearestCentroid& self) { return flag_repr(self.fitted, "NearestCentroid("); }

constexpr const char kDictionaryLearningDoc[] =
    "Dictionary Learning \u2014 learns a sparse dictionary of atoms.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of dictionary atoms (default 2).\n"
    "    alpha: Sparsity penalty (default 1.0).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "    random_state: Random seed.";
constexpr const char kEmpiricalCovarianceDoc[] =
    "Empirical covariance estimator.\n"
    "\n"
    "Args:\n"
    "    assume_centered: If True, data is not centered (default False).\n"
    "\n"
    "The covariance divides by n - 1 (the unbiased estimate); scikit-learn divides by n, so\n"
    "its covariance_ is ours times (n - 1) / n.";
constexpr const char kNearestCentroidDoc[] =
    "Nearest Centroid classifier.\n"
    "\n"
    "Args:\n"
    "    shrink_threshold: Optional centroid shrinkage threshold (None = no shrinkage).";

}  // namespace dictionary_covariance_centroid_ops
}  // namespace ml

ClassDef<ml::PyDictionaryLearning> PyClass<ml::PyDictionaryLearning>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyDictionaryLearning>("verided.ml.DictionaryLearning", kDictionaryLearningDoc)
      .constructor<&make_dictionary_learning>(
          {arg("n_components", 2), arg("alpha", 1.0), arg("max_iter", 1000), arg("random_state", none)})
      .text_signature("DictionaryLearning(n_components=2, alpha=1.0, max_iter=1000, random_state=None)")
      .method<&dictionary_fit>("fit", "", {"x"})
      .method<&dictionary_transform>("transform", "", {"x"})
      .method<&dictionary_fit_transform>("fit_transform", "", {"x"})
      .getter<&dictionary_components>("components_")
      .method<&ml::form::reported_params<&dictionary_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&dictionary_params>>("__sklearn_clone__", "", {})
      .repr<&dictionary_repr>();
}
ClassDef<ml::PyEmpiricalCovariance> PyClass<ml::PyEmpiricalCovariance>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyEmpiricalCovariance>("verided.ml.EmpiricalCovariance", kEmpiricalCovarianceDoc)
      .constructor<&make_empirical_covariance>({arg("assume_centered", false)})
      .text_signature("EmpiricalCovariance(assume_centered=False)")
      .method<&covariance_fit>("fit", "", {"x"})
      .getter<&covariance_matrix>("covariance_")
      .getter<&covariance_precision>("precision_")
      .getter<&covariance_location>("location_")
      .method<&ml::form::reported_params<&covariance_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&covariance_params>>("__sklearn_clone__", "", {})
      .repr<&covariance_repr>();
}
ClassDef<ml::PyNearestCentroid> PyClass<ml::PyNearestCentroid>::define() {
  using namespace ml::dictionary_covariance_centroid_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyNearestCentroid>("verided.ml.NearestCentroid", kNearestCentroidDoc)
      .constructor<&make_nearest_centroid>({arg("shrink_threshold", none)})
      .text_signature("NearestCentroid(shrink_threshold=None)")
      .method<&centroid_fit>("fit", "", {"x", "y"})
      .method<&centroid_predict>("predict", "", {"x"})
      .method<&centroid_score>("score", "", {"x", "y"})
      .method<&ml::form::reported_params<&centroid_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&centroid_params>>("__sklearn_clone__", "", {})
      .repr<&centroid_repr>();
}

}  // namespace verided::py

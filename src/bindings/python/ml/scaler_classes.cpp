/*
 * Exposes four column scalers to Python through one set of shared function templates. A fit reads
 * the object's configuration, learns a new scaler from the input matrix and puts it in the
 * object's FittedSlot; transform and the StandardScaler properties read it back through the slot's
 * apply, which is also given a callback for the unfitted case. Library errors become Python errors
 * at the call that produced them. Each define() chains a constructor, the shared methods and, for
 * the classes with settings, get_params and cloning built on the same parameter function.
 */
#include "bindings/python/ml/scaler_classes.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/params_methods.hpp"

namespace verided::py {

namespace ml {
namespace scaler_classes {

// Declared without a body, so instantiating the shared methods for a scaler that has no
// specialisation below fails to compile instead of giving an error or repr without a name.
template <class Object>
struct ScalerName;
template <>
struct ScalerName<PyStandardScaler> {
  static constexpr std::string_view kName = "StandardScaler";
};
template <>
struct ScalerName<PyRobustScaler> {
  static constexpr std::string_view kName = "RobustScaler";
};
template <>
struct ScalerName<PyMaxAbsScaler> {
  static constexpr std::string_view kName = "MaxAbsScaler";
};
template <>
struct ScalerName<PyMinMaxScaler> {
  static constexpr std::string_view kName = "MinMaxScaler";
};

// Gives scaler_transform a plain one-argument function whose address it can hand to apply along
// with the class name.
ErrorValue scaler_not_fitted(std::string_view name) { return not_fitted(name); }
// Fits without the lock; the new scaler replaces the stored one only on success.
template <class Object>
PyResult<void> scaler_fit(const Object& self, const F64Array<2>& x) {
  auto learned = self.config.fit(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  return self.fitted.store(std::move(*learned));
}

// The library returns a pair, the fitted scaler and the transformed matrix, so the data is passed
// in once and both halves come from the same fit.
template <class Object>
PyResult<F64Matrix> scaler_fit_transform(const Object& self, const F64Array<2>& x) {
  auto learned = self.config.fit_transform(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  // Only the first half of the pair is moved out here; the matrix in the second half stays usable
  // for the return below. Storing comes first, so a failed store returns its error and the caller
  // gets no matrix from a scaler the object does not hold.
  auto stored = self.fitted.store(std::move(learned->first));
  if (!stored) return std::unexpected(stored.error());
  return matrix_result(std::move(learned->second));
}

// The return type of the lambda is spelled out because its two returns, an unexpected error and a
// matrix result, have no common type to deduce. The fitted scaler arrives as a const reference, so
// a transform cannot change it.
template <class Object>
PyResult<F64Matrix> scaler_transform(const Object& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const auto& fitted) -> PyResult<F64Matrix> {
        auto out = fitted.transform(matrix_view(x));
        if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
        return matrix_result(std::move(*out));
      },
      &scaler_not_fitted, ScalerName<Object>::kName);
}

// Reads the configuration alone, so it answers the same before and after a fit. steal takes over
// the reference that params_to_pydict hands back.
template <class Object>
PyRef scaler_get_params(const Object& self) {
  return PyRef::steal(params_to_pydict(self.config.params()));
}

// Shows the state and not the settings, for example "RobustScaler(unfitted)". Asking the slot can
// itself fail, and that error is returned in place of a text.
template <class Object>
PyResult<std::string> scaler_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({})", ScalerName<Object>::kName, *fitted ? "fitted" : "unfitted");
}

// Goes through apply like transform does, but with not_fitted_yet as the callback, so reading the
// property before a fit takes a different error path from calling the method.
PyResult<F64Vector> standard_mean(const PyStandardScaler& self) {
  return self.fitted.apply(
      [](const scaling::FittedStandardScaler& f) -> PyResult<F64Vector> { return F64Vector{f.mean}; },
      &not_fitted_yet, "StandardScaler");
}
PyResult<F64Vector> standard_scale(const PyStandardScaler& self) {
  return self.fitted.apply(
      [](const scaling::FittedStandardScaler& f) -> PyResult<F64Vector> { return F64Vector{f.scale}; },
      &not_fitted_yet, "StandardScaler");
}

// Only the configuration is filled in; the fitted slot keeps its default state until a fit stores
// into it.
PyStandardScaler make_standard_scaler(BoolArg with_mean, BoolArg with_std) {
  PyStandardScaler made;
  made.config.with_mean = with_mean;
  made.config.with_std = with_std;
  return made;
}
// The quantile bounds are percentiles on a 0 to 100 scale, as the defaults 25.0 and 75.0 show, not
// fractions. They are copied as given, without a comparison of low and high.
PyRobustScaler make_robust_scaler(BoolArg with_centering, BoolArg with_scaling, double low, double high) {
  PyRobustScaler made;
  made.config.with_centering = with_centering;
  made.config.with_scaling = with_scaling;
  made.config.quantile_range_low = low;
  made.config.quantile_range_high = high;
  return made;
}
// Has no settings to fill in, but with_kept_settings needs a constructor function as its template
// argument.
PyMaxAbsScaler make_max_abs_scaler() { return PyMaxAbsScaler{}; }
PyMinMaxScaler make_min_max_scaler(double low, double high) {
  PyMinMaxScaler made;
  made.config.feature_range_min = low;
  made.config.feature_range_max = high;
  return made;
}

constexpr const char kStandardScalerDoc[] =
    "StandardScaler: zero mean, unit variance.\n"
    "\n"
    "Args:\n"
    "    with_mean: Whether to center data to zero mean (default True).\n"
    "    with_std: Whether to scale to unit variance (default True).";
constexpr const char kRobustScalerDoc[] =
    "RobustScaler: scales using median and interquartile range (IQR).\n"
    "\n"
    "Args:\n"
    "    with_centering: Center data by median (default True).\n"
    "    with_scaling: Scale data by IQR (default True).\n"
    "    quantile_range_low: Low percentile (default 25.0).\n"
    "    quantile_range_high: High percentile (default 75.0).";
constexpr const char kMaxAbsScalerDoc[] = "MaxAbsScaler: scales each feature by its maximum absolute value.";
constexpr const char kMinMaxScalerDoc[] =
    "MinMaxScaler: scales features to a given range.\n"
    "\n"
    "Args:\n"
    "    feature_range_min: Minimum of target range (default 0.0).\n"
    "    feature_range_max: Maximum of target range (default 1.0).";

// fit, transform and fit_transform with their docstrings (StandardScaler's alone carry a
// description), then the repr.
template <class Object>
ClassDef<Object> scaler_class(ClassDef<Object> def, bool described) {
  // The "template" keyword is required because the type of def depends on Object; without it the
  // "<" would parse as a comparison.
  return def.template method<&scaler_fit<Object>>("fit", described ? "Fit the scaler on training data." : "", {"x"})
      .template method<&scaler_transform<Object>>(
          "transform", described ? "Transform data using the fitted scaler." : "", {"x"})
      .template method<&scaler_fit_transform<Object>>("fit_transform",
                                                      described ? "Fit and transform in one step." : "", {"x"})
      .template repr<&scaler_repr<Object>>();
}

}  // namespace scaler_classes
}  // namespace ml

// The defaults appear in three places that must agree: the arg list that applies them, the text
// signature and the docstring. reported_params and fresh_clone wrap the same scaler_get_params, so
// a clone starts from the settings that get_params reports. scikit-learn's clone calls
// __sklearn_clone__ when an object has it.
ClassDef<ml::PyStandardScaler> PyClass<ml::PyStandardScaler>::define() {
  using namespace ml::scaler_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyStandardScaler;
  return scaler_class(ClassDef<Object>("verided.ml.StandardScaler", kStandardScalerDoc)
                          .constructor<&make_standard_scaler>({arg("with_mean", true), arg("with_std", true)})
                          .text_signature("StandardScaler(with_mean=True, with_std=True)"),
                      true)
      .method<&ml::form::reported_params<&scaler_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&scaler_get_params<Object>>>("__sklearn_clone__", "", {})
      .getter<&standard_mean>("mean_", "Per-feature means.")
      .getter<&standard_scale>("scale_", "Per-feature scale (std).");
}
// The arg order follows the parameters of make_robust_scaler: two flags, then the low and the high
// percentile. Swapping the last two would still compile, since both are doubles.
ClassDef<ml::PyRobustScaler> PyClass<ml::PyRobustScaler>::define() {
  using namespace ml::scaler_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyRobustScaler;
  return scaler_class(ClassDef<Object>("verided.ml.RobustScaler", kRobustScalerDoc)
                          .constructor<&make_robust_scaler>({arg("with_centering", true), arg("with_scaling", true),
                                                             arg("quantile_range_low", 25.0),
                                                             arg("quantile_range_high", 75.0)})
                          .text_signature("RobustScaler(with_centering=True, with_scaling=True, "
                                          "quantile_range_low=25.0, quantile_range_high=75.0)"),
                      false)
      .method<&ml::form::reported_params<&scaler_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&scaler_get_params<Object>>>("__sklearn_clone__", "", {});
}
// The constructor is registered through with_kept_settings with an empty argument list, and unlike
// the other three scalers no get_params or __sklearn_clone__ is chained on here.
ClassDef<ml::PyMaxAbsScaler> PyClass<ml::PyMaxAbsScaler>::define() {
  using namespace ml::scaler_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyMaxAbsScaler;
  ClassDef<Object> def("verided.ml.MaxAbsScaler", kMaxAbsScalerDoc);
  return scaler_class(ml::form::with_kept_settings<&make_max_abs_scaler>(def, {}).text_signature("MaxAbsScaler()"),
                      false);
}
ClassDef<ml::PyMinMaxScaler> PyClass<ml::PyMinMaxScaler>::define() {
  using namespace ml::scaler_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyMinMaxScaler;
  return scaler_class(ClassDef<Object>("verided.ml.MinMaxScaler", kMinMaxScalerDoc)
                          .constructor<&make_min_max_scaler>(
                              {arg("feature_range_min", 0.0), arg("feature_range_max", 1.0)})
                          .text_signature("MinMaxScaler(feature_range_min=0.0, feature_range_max=1.0)"),
                      false)
      .method<&ml::form::reported_params<&scaler_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&scaler_get_params<Object>>>("__sklearn_clone__", "", {});
}

}  // namespace verided::py

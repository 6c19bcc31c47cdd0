/*
 * Binds three scikit-learn style transformers to Python: polynomial expansion, power transform and
 * iterative imputation. A make function fills a library configuration once; fit then runs that
 * configuration on the input and puts what it learnt into the object's slot, and transform and
 * repr read the slot back. The transforms share one helper that runs the library call inside the
 * slot and turns its errors, and a failed allocation, into Python exceptions. Methods take self as
 * const, so a refit changes the slot and leaves the settings alone. The define functions at the
 * end tie these free functions to the Python names, defaults and signatures.
 */
#include "bindings/python/ml/polynomial_power_imputer_classes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/dense_result.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace polynomial_power_imputer_ops {

namespace pre = ::verided::ml::preprocessing;

// The library transform under the lock; its matrix becomes the result.
template <class Fitted, class Check>
PyResult<F64Matrix> transform_under_lock(const FittedSlot<Fitted>& slot, const F64Array<2>& x, std::string_view name,
                                         Check&& check) {
  // The callback gets the fitted value from the slot; not_fitted and name are passed along for the
  // case where there is none.
  return slot.apply(
      [&](const Fitted& fitted) -> PyResult<F64Matrix> {
        // The check needs the fitted value, so it runs in here, and it runs before the transform
        // so that its refusal comes ahead of the large allocation.
        if (auto fits = check(fitted); !fits) return std::unexpected(fits.error());
        try {
          auto out = fitted.transform(matrix_view(x));
          if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
          return matrix_result(std::move(*out));
        } catch (const std::bad_alloc&) {
          // Caught here so that a failed allocation reaches Python as a MemoryError naming the
          // class and the row count, not as a C++ exception leaving the callback.
          return std::unexpected(ErrorValue{{&PyExc_MemoryError},
                                            fmt::format("not enough memory for the {} result of {} rows", name,
                                                        x.shape(0))});
        }
      },
      &not_fitted, name);
}

// The prefix brings the class name, the open bracket and any settings; this adds the state and the
// closing bracket. "PowerTransformer(" becomes "PowerTransformer(unfitted)". A failure to read the
// slot is returned as the error, not shown as unfitted.
template <class Fitted>
PyResult<std::string> fitted_flag_repr(const FittedSlot<Fitted>& slot, std::string_view prefix) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}{})", prefix, *fitted ? "fitted" : "unfitted");
}

// For transformers with nothing to check up front: it accepts whatever fitted value it is given.
constexpr auto kNoCheck = [](const auto&) -> PyResult<void> { return {}; };

// PolynomialFeatures

PyPolynomialFeatures make_polynomial_features(CountArg<std::uint64_t> degree, BoolArg interaction_only, BoolArg include_bias) {
  // Only copies the settings: no degree is refused here, so an unusable one is left for fit to
  // report.
  PyPolynomialFeatures made;
  made.config.degree = static_cast<std::size_t>(degree);
  made.config.interaction_only = interaction_only;
  made.config.include_bias = include_bias;
  return made;
}
// The fit lists every output term, each a small list of (feature, power) pairs; a list that
// could not be held is a MemoryError before it is built (degree 6 on 60 features is 90
// million terms, about 12 GB).
PyResult<void> polynomial_terms_fit(const pre::PolynomialFeatures& config, std::size_t n_features) {
  // Empty when the library cannot give a count. That passes this check on purpose, so that the fit
  // that follows reports the reason in its own words.
  const auto count = pre::polynomial_output_count(n_features, config.degree, config.interaction_only,
                                                  config.include_bias);
  if (!count) return {};  // the library's own refusal of the count
  // Estimated bytes for one term: the term object, 16 for each pair it can hold, and 16 more. A
  // term has no more pairs than its degree, nor more than there are features, hence the min:
  // degree 6 on 60 features allows 6 pairs, so 16 * 6 + 16 = 112 bytes on top of the object.
  const std::uint64_t per_term = sizeof(pre::PolynomialTerm) + 16 * std::min(config.degree, n_features) + 16;
  const std::uint64_t available = available_memory_bytes();
  // Divides instead of multiplying, because count times per_term could overflow 64 bits and wrap
  // to a small number that passes. per_term is at least 16, so the division is defined. With
  // 8,000,000,000 bytes available and 136 per term the limit is 58,823,529 terms, and 90 million
  // are refused.
  if (*count <= available / per_term) return {};
  // The size in the message is computed in double, which does not wrap, and is given in units of
  // 10^9 bytes.
  return std::unexpected(ErrorValue{
      {&PyExc_MemoryError},
      fmt::format("PolynomialFeatures(degree={}) on {} features has {} output features, whose terms need {:.1f} GB, "
                  "more than the {:.1f} GB of memory available",
                  config.degree, n_features, *count, static_cast<double>(*count) * per_term / 1e9,
                  static_cast<double>(available) / 1e9)});
}
PyResult<void> polynomial_fit(const PyPolynomialFeatures& self, const F64Array<2>& x) {
  // Degree 0 skips the memory estimate and goes straight to the library's fit.
  if (self.config.degree >= 1)
    if (auto fits = polynomial_terms_fit(self.config, x.shape(1)); !fits) return fits;
  // The estimate above is rough and other allocations can use up the memory in the meantime, so
  // running out during the fit itself is still handled.
  try {
    return self.fitted.store_result(self.config.fit(matrix_view(x)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ErrorValue{
        {&PyExc_MemoryError},
        fmt::format("not enough memory for the output terms of PolynomialFeatures(degree={}) on {} features",
                    self.config.degree, x.shape(1))});
  }
}
// The expansion is rows × terms wide; that size is checked before the library allocates it.
PyResult<F64Matrix> polynomial_transform(const PyPolynomialFeatures& self, const F64Array<2>& x) {
  // The size check is passed as a callback because the output width is known only from the fitted
  // terms.
  return transform_under_lock(self.fitted, x, "PolynomialFeatures",
                              [&](const pre::FittedPolynomialFeatures& fitted) -> PyResult<void> {
                                if (x.shape(1) != fitted.n_features) return {};  // the library's mismatch text
                                // One output column for each term: three input columns at degree 2
                                // with the bias give 10 terms, so 1000 rows ask for a 1000 by 10
                                // result.
                                return check_dense_size(x.shape(0), fitted.terms.size());
                              });
}
// Shows the degree and the state only, as in "PolynomialFeatures(degree=2, unfitted)";
// interaction_only and include_bias are left out.
PyResult<std::string> polynomial_repr(const PyPolynomialFeatures& self) {
  return fitted_flag_repr(self.fitted, fmt::format("PolynomialFeatures(degree={}, ", self.config.degree));
}

// PowerTransformer

constexpr form::NamedValue<pre::PowerMethod> kPowerMethods[]{{"yeo-johnson", pre::PowerMethod::YeoJohnson},
                                                              {"box-cox", pre::PowerMethod::BoxCox}};

// The name is turned into the enum at construction, so an unknown one such as 'log' is a
// ValueError there and not a surprise in fit. The names in the message are written by hand and
// have to follow kPowerMethods.
PyResult<PyPowerTransformer> make_power_transformer(std::string method, BoolArg standardize) {
  const auto chosen = form::value_named(kPowerMethods, method);
  if (!chosen)
    return std::unexpected(value_error(fmt::format("Unknown method: '{}'. Use 'yeo-johnson' or 'box-cox'.", method)));
  PyPowerTransformer made;
  made.config.method = *chosen;
  made.config.standardize = standardize;
  return made;
}
// Looks the enum up in the table the constructor used, so Python reads back a spelling the
// constructor accepts.
std::string power_method(const PyPowerTransformer& self) { return std::string(option_name(kPowerMethods, self.config.method)); }
// The library's result goes to the slot whole, value or error, so store_result is where a failed
// fit is turned into the Python error.
PyResult<void> power_fit(const PyPowerTransformer& self, const F64Array<2>& x) {
  return self.fitted.store_result(self.config.fit(matrix_view(x)));
}
// No size is checked ahead of the library here; whatever it refuses comes back through the helper
// as a Python exception.
PyResult<F64Matrix> power_transform(const PyPowerTransformer& self, const F64Array<2>& x) {
  return transform_under_lock(self.fitted, x, "PowerTransformer", kNoCheck);
}
PyResult<std::string> power_repr(const PyPowerTransformer& self) {
  return fitted_flag_repr(self.fitted, "PowerTransformer(");
}

// IterativeImputer

PyIterativeImputer make_iterative_imputer(CountArg<std::uint64_t> max_iter, double tol) {
  PyIterativeImputer made;
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.tol = tol;
  // NaN as the missing marker and the column mean as the first fill are fixed here; the
  // constructor offers no argument for either.
  made.config.missing_value = std::nan("");
  made.config.initial_strategy = pre::InitialStrategy::Mean;
  return made;
}
// Fits, works out which columns were left out, stores the result, then warns about those columns.
// The input type admits NaN, since NaN marks the cells to fill.
PyResult<void> imputer_fit(const PyIterativeImputer& self, const F64ArrayWithNan<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  // The error is passed on as it is: interruptible_fit already returns a Python error, so no
  // ml_error_to_pyerr is needed.
  if (!learned) return std::unexpected(learned.error());
  std::vector<std::size_t> skipped;
  // One pass over the columns with k pointing at the next kept one; this relies on kept being in
  // ascending order. With 5 features and kept = {0, 2, 3}, columns 0, 2 and 3 advance k, column 1
  // does not match and is skipped, and column 4 is skipped because k has reached the end.
  for (std::size_t j = 0, k = 0; j < learned->n_features; ++j) {
    if (k < learned->kept.size() && learned->kept[k] == j) {
      ++k;
      continue;
    }
    skipped.push_back(j);
  }
  // The skipped list is built before this line because the store moves the learnt value away. The
  // warning comes last: Python filters can turn a warning into an exception, and the fitted value
  // is then already stored.
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return stored;
  return warn_skipped_features(skipped);
}
// Takes NaN in its input as fit does, unlike the other two transformers here, whose arrays are of
// the plain type.
PyResult<F64Matrix> imputer_transform(const PyIterativeImputer& self, const F64ArrayWithNan<2>& x) {
  return transform_under_lock(self.fitted, x, "IterativeImputer", kNoCheck);
}
PyResult<std::string> imputer_repr(const PyIterativeImputer& self) {
  return fitted_flag_repr(self.fitted, "IterativeImputer(");
}

// The defaults quoted in these texts are repeated in the arg lists and text signatures of the
// define functions below; a change to one has to be made in all three.
constexpr const char kPolynomialFeaturesDoc[] =
    "PolynomialFeatures: generates polynomial and interaction features.\n"
    "\n"
    "Args:\n"
    "    degree: Polynomial degree (default 2).\n"
    "    interaction_only: Only interaction features (default False).\n"
    "    include_bias: Include bias column of 1s (default True).\n"
    "\n"
    "Against scikit-learn: the same monomials in another column order, depth first: each\n"
    "first column, then its products with later columns, then its higher powers. For three\n"
    "columns and degree 2: 1, x0, x0*x1, x0*x2, x0^2, x1, x1*x2, x1^2, x2, x2^2.";
constexpr const char kPowerTransformerDoc[] =
    "PowerTransformer: makes data more Gaussian-like.\n"
    "\n"
    "Args:\n"
    "    method: \"yeo-johnson\" or \"box-cox\" (default \"yeo-johnson\").\n"
    "    standardize: Whether to standardize after transform (default True).\n"
    "\n"
    "Each column's lambda maximises the Gaussian log-likelihood of the transformed column,\n"
    "wherever it peaks (Brent's method inside a bracket, as scikit-learn finds it).";
constexpr const char kIterativeImputerDoc[] =
    "IterativeImputer: multivariate imputation using the MICE algorithm.\n"
    "\n"
    "Args:\n"
    "    max_iter: Maximum imputation rounds (default 10).\n"
    "    tol: Convergence tolerance (default 1e-3).\n"
    "\n"
    "Each round regresses every column with missing cells, fewest missing first, on the\n"
    "others with a BayesianRidge, as scikit-learn's default does; rounds stop once no cell\n"
    "changed by tol times the largest observed magnitude, and transform replays fit's rounds.\n"
    "Against scikit-learn: every imputed value is clipped to the range of its column's\n"
    "observed values (scikit-learn's min_value/max_value default to -inf/inf), so collinear\n"
    "columns cannot extrapolate far outside it; it fills what IterativeImputer(min_value=\n"
    "column minima, max_value=column maxima) fills. A column with no observed value is left\n"
    "out, with a UserWarning, as scikit-learn's keep_empty_features=False does.";

}  // namespace polynomial_power_imputer_ops
}  // namespace ml

// After the make function come the readers of the settings, in the same order as the arg list.
// They point at fields of the library configuration, not of the Python wrapper.
ClassDef<ml::PyPolynomialFeatures> PyClass<ml::PyPolynomialFeatures>::define() {
  using namespace ml::polynomial_power_imputer_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyPolynomialFeatures> def("verided.ml.PolynomialFeatures", kPolynomialFeaturesDoc);
  return ml::form::with_kept_settings<&make_polynomial_features, &pre::PolynomialFeatures::degree,
                                      &pre::PolynomialFeatures::interaction_only, &pre::PolynomialFeatures::include_bias>(
             def, {arg("degree", 2), arg("interaction_only", false), arg("include_bias", true)})
      .text_signature("PolynomialFeatures(degree=2, interaction_only=False, include_bias=True)")
      .method<&polynomial_fit>("fit", "", {"x"})
      .method<&polynomial_transform>("transform", "", {"x"})
      .repr<&polynomial_repr>();
}
// The method is read through power_method because the configuration holds an enum; standardize is
// a plain field and is read directly.
ClassDef<ml::PyPowerTransformer> PyClass<ml::PyPowerTransformer>::define() {
  using namespace ml::polynomial_power_imputer_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyPowerTransformer> def("verided.ml.PowerTransformer", kPowerTransformerDoc);
  return ml::form::with_kept_settings<&make_power_transformer, &power_method, &pre::PowerTransformer::standardize>(
             def, {arg("method", "yeo-johnson"), arg("standardize", true)})
      .text_signature("PowerTransformer(method=\"yeo-johnson\", standardize=True)")
      .method<&power_fit>("fit", "", {"x"})
      .method<&power_transform>("transform", "", {"x"})
      .repr<&power_repr>();
}
// Only max_iter and tol are offered; the 0.001 here and the 1e-3 in the signature are the same
// default and must stay so.
ClassDef<ml::PyIterativeImputer> PyClass<ml::PyIterativeImputer>::define() {
  using namespace ml::polynomial_power_imputer_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyIterativeImputer> def("verided.ml.IterativeImputer", kIterativeImputerDoc);
  return ml::form::with_kept_settings<&make_iterative_imputer, &pre::IterativeImputer::max_iter,
                                      &pre::IterativeImputer::tol>(def, {arg("max_iter", 10), arg("tol", 0.001)})
      .text_signature("IterativeImputer(max_iter=10, tol=1e-3)")
      .method<&imputer_fit>("fit", "", {"x"})
      .method<&imputer_transform>("transform", "", {"x"})
      .repr<&imputer_repr>();
}

}  // namespace verided::py

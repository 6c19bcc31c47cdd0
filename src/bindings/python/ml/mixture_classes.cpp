/*
 * Binds two estimators, a Gaussian mixture and a graphical lasso, to Python. A make function turns
 * the constructor arguments into a library config, fit runs the library on that config and stores
 * the result in the object's slot, and predict or the attribute getters read it back from there.
 * The object is passed as const and only its slot changes, so a refit replaces the model while the
 * settings stay as constructed. The settings are reported under the constructor's keyword names,
 * which copying an estimator relies on.
 */
#include "bindings/python/ml/mixture_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace mixture_classes {

namespace misc = ::verided::ml::misc;

// Gives the long text, ending in "call fit() first", to mixture_predict. The lasso getters pass
// not_fitted_yet instead, so their message stops at "is not fitted yet".
ErrorValue mixture_not_fitted(std::string_view name) { return not_fitted(name); }

// Read in both directions: parse_covariance_type goes from word to enum, mixture_get_params from
// enum to word. Sharing one table means a reported word is one the constructor accepts again.
constexpr std::pair<std::string_view, misc::CovarianceType> kCovarianceTypes[]{
    {"full", misc::CovarianceType::Full},
    {"tied", misc::CovarianceType::Tied},
    {"diag", misc::CovarianceType::Diag},
    {"spherical", misc::CovarianceType::Spherical},
};

// The match is exact and case-sensitive: "diag" gives Diag, while "Diag" or an empty string runs
// through the whole table and ends in the ValueError. The message spells the four words out by
// hand, so a new table row needs a change there too.
PyResult<misc::CovarianceType> parse_covariance_type(const std::string& given) {
  for (const auto& [word, type] : kCovarianceTypes)
    if (given == word) return type;
  return std::unexpected(value_error(
      fmt::format("Unknown covariance_type '{}': expected 'full', 'tied', 'diag', or 'spherical'", given)));
}

PyResult<void> mixture_fit(const PyGaussianMixture& self, const F64Array<2>& x) {
  auto model = interruptible_fit([&] { return misc::fit_gaussian_mixture(self.config, matrix_view(x)); });
  if (!model) return std::unexpected(model.error());
  // Reached only with a finished model; a failed fit returns above and leaves whatever the slot
  // held before.
  return self.fitted.store(std::move(*model));
}

// The new model is stored only once its labels are computed.
PyResult<F64Vector> mixture_fit_predict(const PyGaussianMixture& self, const F64Array<2>& x) {
  auto model = interruptible_fit([&] { return misc::fit_gaussian_mixture(self.config, matrix_view(x)); });
  if (!model) return std::unexpected(model.error());
  // Labels are computed from the local model, not through the slot, so they belong to this fit
  // even if another call stores a model in the meantime.
  auto labels = model->predict(matrix_view(x));
  if (!labels) return std::unexpected(ml_error_to_pyerr(labels.error()));
  // Moving the model out is possible here because predict has already run and the labels are a
  // value of their own. If the store fails, the labels are dropped and the caller gets the error.
  if (auto stored = self.fitted.store(std::move(*model)); !stored) return std::unexpected(stored.error());
  return F64Vector{std::move(*labels)};
}

PyResult<F64Vector> mixture_predict(const PyGaussianMixture& self, const F64Array<2>& x) {
  // The callback turns a library error into an ErrorValue itself, so a failed prediction and an
  // unfitted model leave by the same result type.
  return self.fitted.apply(
      [&](const misc::FittedGaussianMixture& model) -> PyResult<F64Vector> {
        auto labels = model.predict(matrix_view(x));
        if (!labels) return std::unexpected(ml_error_to_pyerr(labels.error()));
        return F64Vector{std::move(*labels)};
      },
      &mixture_not_fitted, "GaussianMixture");
}

// Each key has to equal a constructor keyword, since a copy is made by calling the class with this
// dict. reg_covar and n_init are not keywords and are left out; make_gaussian_mixture sets them to
// the same constants in each object, so a copy loses nothing.
PyResult<PyRef> mixture_get_params(const PyGaussianMixture& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_components", c.n_components),
                      keyword("covariance_type", option_name(kCovarianceTypes, c.covariance_type)),
                      keyword("max_iter", c.max_iter), keyword("tol", c.tol), keyword("random_state", c.random_state));
}

PyResult<std::string> mixture_repr(const PyGaussianMixture& self) {
  // Asking the slot can itself fail; that error is passed on and not shown as "unfitted". A new
  // object with the defaults prints as GaussianMixture(n_components=3, unfitted).
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("GaussianMixture(n_components={}, {})", self.config.n_components,
                     *fitted ? "fitted" : "unfitted");
}

PyResult<PyGaussianMixture> make_gaussian_mixture(CountArg<std::uint64_t> n_components, std::string covariance_type,
                                                  CountArg<std::uint64_t> max_iter, double tol,
                                                  std::optional<CountArg<std::uint64_t>> random_state) {
  // Parsed before the object is made, so an unknown word raises from the constructor and not later
  // from fit. The numeric settings are copied without a range check here.
  auto type = parse_covariance_type(covariance_type);
  if (!type) return std::unexpected(type.error());
  PyGaussianMixture made;
  made.config.random_state = random_state;
  made.config.n_components = n_components;
  made.config.max_iter = max_iter;
  made.config.tol = tol;
  // Fixed values with no constructor keyword. The class doc quotes both when it compares the fit
  // with scikit-learn's, so a change here makes that text wrong.
  made.config.reg_covar = 1e-6;
  made.config.n_init = 1;
  made.config.covariance_type = *type;
  return made;
}

// Calls the library directly, without interruptible_fit, so the error is still an MlError and is
// converted here; mixture_fit passes its error on as it comes.
PyResult<void> lasso_fit(const PyGraphicalLasso& self, const F64Array<2>& x) {
  auto model = misc::fit_graphical_lasso(self.config, matrix_view(x));
  if (!model) return std::unexpected(ml_error_to_pyerr(model.error()));
  return self.fitted.store(std::move(*model));
}

// The copy is taken inside the callback, the only place where the reference to the stored model is
// in reach.
PyResult<F64Matrix> lasso_covariance(const PyGraphicalLasso& self) {
  return self.fitted.apply(
      [](const misc::FittedGraphicalLasso& f) -> PyResult<F64Matrix> { return matrix_copy(f.covariance); },
      &not_fitted_yet, "GraphicalLasso");
}
PyResult<F64Matrix> lasso_precision(const PyGraphicalLasso& self) {
  return self.fitted.apply(
      [](const misc::FittedGraphicalLasso& f) -> PyResult<F64Matrix> { return matrix_copy(f.precision); },
      &not_fitted_yet, "GraphicalLasso");
}
PyResult<std::uint64_t> lasso_n_iter(const PyGraphicalLasso& self) {
  return self.fitted.apply([](const misc::FittedGraphicalLasso& f) -> PyResult<std::uint64_t> { return f.n_iter; },
                           &not_fitted_yet, "GraphicalLasso");
}

// The keys come from the config's own params(), so those names have to agree with the keywords
// declared in define(). steal takes over the reference that params_to_pydict returns.
PyRef lasso_get_params(const PyGraphicalLasso& self) { return PyRef::steal(params_to_pydict(self.config.params())); }

PyResult<std::string> lasso_repr(const PyGraphicalLasso& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return std::string(*fitted ? "GraphicalLasso(fitted)" : "GraphicalLasso(unfitted)");
}

// Returns a plain object and not a PyResult because no step here refuses a value: alpha, max_iter
// and tol go into the config as given.
PyGraphicalLasso make_graphical_lasso(double alpha, CountArg<std::uint64_t> max_iter, double tol, BoolArg assume_centered) {
  PyGraphicalLasso made;
  made.config.alpha = alpha;
  made.config.max_iter = max_iter;
  made.config.tol = tol;
  made.config.assume_centered = assume_centered;
  return made;
}

// The defaults stand in three places: this text, the arg list and the text_signature in define().
// Only the arg list takes effect, so the other two have to follow it.
constexpr const char kGaussianMixtureDoc[] =
    "Gaussian Mixture Model.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 3).\n"
    "    covariance_type: \"full\", \"tied\", \"diag\", or \"spherical\" (default \"full\").\n"
    "    max_iter: Maximum EM iterations (default 100).\n"
    "    tol: Convergence tolerance (default 1e-3).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "\n"
    "EM starts from one k-means partition of the rows (one M-step on it), as scikit-learn's\n"
    "GaussianMixture(init_params=\"kmeans\", n_init=1, reg_covar=1e-6) does; the k-means\n"
    "draws differ, so the two can settle in different optima on overlapping components.\n"
    "Convergence compares the mean log-likelihood after each M-step with the previous one\n"
    "against tol.";
constexpr const char kGraphicalLassoDoc[] =
    "Graphical Lasso (sparse inverse covariance estimation).\n"
    "\n"
    "Args:\n"
    "    alpha: L1 regularization strength (default 0.01).\n"
    "    max_iter: Maximum iterations (default 100).\n"
    "    tol: Convergence tolerance (default 1e-4).\n"
    "    assume_centered: If True, data is not centered (default False).\n"
    "\n"
    "The empirical covariance S it starts from divides by n - 1 (scikit-learn's by n). Only\n"
    "the off-diagonal entries of the precision are penalised, so the fitted covariance keeps\n"
    "the diagonal of S: scikit-learn's graphical_lasso of this S gives this fit.";

}  // namespace mixture_classes
}  // namespace ml

ClassDef<ml::PyGaussianMixture> PyClass<ml::PyGaussianMixture>::define() {
  using namespace ml::mixture_classes;  // NOLINT: scoped to this definition
  // The dotted name matters beyond display: Python takes __module__ from it, and is_module_object
  // compares that with "verided.ml" to decide whether a member is copied afresh.
  return ClassDef<ml::PyGaussianMixture>("verided.ml.GaussianMixture", kGaussianMixtureDoc)
      .constructor<&make_gaussian_mixture>({arg("n_components", 3), arg("covariance_type", "full"),
                                            arg("max_iter", 100), arg("tol", 0.001), arg("random_state", none)})
      .text_signature(
          "GaussianMixture(n_components=3, covariance_type=\"full\", max_iter=100, tol=1e-3, random_state=None)")
      .method<&mixture_fit>("fit", "", {"x"})
      .method<&mixture_predict>("predict", "", {"x"})
      .method<&mixture_fit_predict>("fit_predict", "", {"x"})
      .method<&ml::form::reported_params<&mixture_get_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&mixture_get_params>>("__sklearn_clone__", "", {})
      .repr<&mixture_repr>();
}
ClassDef<ml::PyGraphicalLasso> PyClass<ml::PyGraphicalLasso>::define() {
  using namespace ml::mixture_classes;  // NOLINT: scoped to this definition
  // The three getters read the slot at each access, so after a second fit the same attributes give
  // the new model's values.
  return ClassDef<ml::PyGraphicalLasso>("verided.ml.GraphicalLasso", kGraphicalLassoDoc)
      .constructor<&make_graphical_lasso>(
          {arg("alpha", 0.01), arg("max_iter", 100), arg("tol", 0.0001), arg("assume_centered", false)})
      .text_signature("GraphicalLasso(alpha=0.01, max_iter=100, tol=1e-4, assume_centered=False)")
      .method<&lasso_fit>("fit", "", {"x"})
      .getter<&lasso_covariance>("covariance_")
      .getter<&lasso_precision>("precision_")
      .getter<&lasso_n_iter>("n_iter_")
      .method<&ml::form::reported_params<&lasso_get_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&lasso_get_params>>("__sklearn_clone__", "", {})
      .repr<&lasso_repr>();
}

}  // namespace verided::py

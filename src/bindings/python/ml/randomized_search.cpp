/*
 * Binds the library's randomized hyperparameter search to a Python class. Construction checks and
 * converts the estimator and candidate lists once, and keeps the original Python objects beside
 * the library search so the settings can be reported again. `fit` runs the search and fills the
 * shared result slot, from which prediction, the best parameters, the best score and the repr
 * read. Most of the work is done by helpers shared with the grid search.
 */
#include "bindings/python/ml/randomized_search.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/grid_search.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace randomized_search_ops {

namespace selection = ::verided::ml::selection;

// Used by `best_params_` and `best_score_`; `predict` has a longer text of its own that names the
// class.
constexpr const char kSearchNotFitted[] = "Not fitted yet";

// Builds the whole object or returns the setup's error, so no half-configured search reaches
// Python.
PyResult<PyRandomizedSearchCV> make_randomized_search(PyRef estimator, DictArg param_distributions,
                                                      CountArg<std::uint64_t> n_iter, std::optional<std::string> scoring, CountArg<std::uint64_t> cv,
                                                      std::optional<CountArg<std::uint64_t>> random_state) {
  // Works on plain pointers, so it has to run before `estimator` and the dict are moved into the
  // result below.
  auto setup = search_setup(estimator.get(), param_distributions.dict.get());
  if (!setup) return std::unexpected(setup.error());
  // `scoring` is moved into the library search and has no field of its own, which is why the
  // methods below read it from `self.search`.
  return PyRandomizedSearchCV{
      selection::RandomizedSearchCV(std::move(setup->adapted.estimator), std::move(setup->grid),
                                    static_cast<std::size_t>(n_iter), std::move(scoring), static_cast<std::size_t>(cv),
                                    random_state),
      std::move(estimator),
      std::move(param_distributions.dict),
      n_iter,
      cv,
      random_state,
      setup->adapted.calls_python,
      setup->takes_nan,
      std::move(setup->objects)};
}

// The constructor's keywords, so that `type(s)(**s.get_params(deep=False))` is `s` again.
PyResult<PyRef> search_params(const PyRandomizedSearchCV& self) {
  // The keys must match the constructor's keywords exactly, because both `get_params` and
  // `__sklearn_clone__` are built on this dict. The estimator and the distributions are the
  // objects as given, not their converted forms.
  return keyword_dict(keyword("estimator", self.estimator), keyword("param_distributions", self.param_distributions),
                      keyword("n_iter", self.n_iter), keyword("scoring", self.search.scoring),
                      keyword("cv", self.cv), keyword("random_state", self.random_state));
}

PyResult<void> search_fit(const PyRandomizedSearchCV& self, const F64ArrayWithNan<2>& x, Target y) {
  // The array type lets NaN in because only the object knows whether its estimator takes missing
  // values; the refusal therefore happens here, before any fold is fitted.
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  // `self` is const, yet the outcome can be stored: the slot is reached through a pointer, and the
  // configuration stays as constructed.
  return fit_search(self.search, self.calls_python, *self.result, x, y);
}

PyResult<PyRef> search_predict(const PyRandomizedSearchCV& self, const F64ArrayWithNan<2>& x) {
  // Tested ahead of the fitted state, so NaN input to an unfitted search that does not take it
  // reports the NaN.
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  return predict_with_best(*self.result, x, "RandomizedSearchCV is not fitted yet -- call fit() first");
}

PyResult<PyRef> search_best_params(const PyRandomizedSearchCV& self) {
  // `objects` lets the result show the Python values given in the lists in place of their
  // positions; it is null when the lists held none.
  return best_params_dict(*self.result, kSearchNotFitted, self.objects.get());
}

PyResult<double> search_best_score(const PyRandomizedSearchCV& self) {
  return best_search_score(*self.result, kSearchNotFitted);
}

PyResult<std::string> search_repr(const PyRandomizedSearchCV& self) {
  // Reading the state can itself fail, so there are three outcomes: an error, fitted or unfitted.
  auto fitted = search_fitted(*self.result);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  // With the defaults and before a fit the text is RandomizedSearchCV(n_iter=10, scoring=None,
  // cv=5, unfitted); a given name appears in quotes, as in scoring='r2'.
  const std::string scoring = self.search.scoring ? fmt::format("'{}'", *self.search.scoring) : std::string("None");
  return fmt::format("RandomizedSearchCV(n_iter={}, scoring={}, cv={}, {})", self.n_iter, scoring, self.cv,
                     *fitted ? "fitted" : "unfitted");
}

constexpr const char kRandomizedSearchDoc[] =
    "Randomized hyperparameter search with cross-validation.\n"
    "\n"
    "Args:\n"
    "    estimator: The estimator to tune.\n"
    "    param_distributions: Dict of param name -> list of candidate values.\n"
    "    n_iter: Number of parameter settings sampled (default 10).\n"
    "    scoring: Scoring metric name; None (the default) scores by the estimator's own\n"
    "        measure: accuracy for a classifier, R² for any other estimator.\n"
    "    cv: Number of CV folds (default 5).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "\n"
    "Against scikit-learn: every candidate draws each list independently, with replacement,\n"
    "so repeats are possible and n_iter draws may miss a value; scikit-learn samples lists\n"
    "without replacement.";

}  // namespace randomized_search_ops
}  // namespace ml

ClassDef<ml::PyRandomizedSearchCV> PyClass<ml::PyRandomizedSearchCV>::define() {
  using namespace ml::randomized_search_ops;  // NOLINT: scoped to this definition
  // The defaults 10 and 5 are written here, in the text signature and in the docstring, so a
  // change to one needs the same change in the others.
  auto composite =
      ClassDef<ml::PyRandomizedSearchCV>("verided.ml.RandomizedSearchCV", kRandomizedSearchDoc)
      .constructor<&make_randomized_search>({"estimator", "param_distributions", arg("n_iter", 10),
                                             arg("scoring", none), arg("cv", 5), arg("random_state", none)})
      .text_signature(
          "RandomizedSearchCV(estimator, param_distributions, n_iter=10, scoring=None, cv=5, random_state=None)")
      .method<&search_fit>("fit", "", {"x", "y"})
      .method<&search_predict>("predict", "", {"x"})
      .method<&ml::form::reported_params<&search_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&search_params>>("__sklearn_clone__", "", {})
      .getter<&search_best_params>("best_params_")
      .getter<&search_best_score>("best_score_")
      .repr<&search_repr>();
  // Added last because it takes over the finished definition and returns it with `set_params`
  // included.
  return ml::form::set_params_method(std::move(composite));
}

}  // namespace verided::py

// The penalised least-squares regressors: Ridge (L2, solved directly), RidgeCV (the L2
// strength chosen by leave-one-out) and Lasso (an elastic net that is all L1).
#include "bindings/python/ml/penalised_linear_classes.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "bindings/python/ml/estimator_row.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace penalised_linear_classes {

namespace linear = ::verided::ml::linear;
using form::setting;

// Applied to the configuration for the fields that Ridge's constructor does not offer, so a Python
// caller cannot change them.
void ridge_fixed(linear::RidgeConfig& config) {
  config.max_iter = 1000;
  config.tol = 1e-4;
  config.solver = 0;  // the direct solution; the iteration settings are unused
}

// Only None selects the default grid. An empty list is a given value and is passed on as it
// stands, not replaced by 0.1, 1.0 and 10.0.
std::vector<double> ridge_cv_alphas(std::optional<std::vector<double>> given) {
  return given ? std::move(*given) : std::vector<double>{0.1, 1.0, 10.0};
}

// Fixing the ratio at 1.0 gives the whole penalty to the L1 term and leaves none for L2, which is
// what makes the elastic net a Lasso. Unlike in Ridge, max_iter is left out here because the
// constructor offers it.
void lasso_fixed(linear::ElasticNetConfig& config) {
  config.l1_ratio = 1.0;
  config.tol = 1e-4;
}

constexpr const char kRidgeDoc[] =
    "Ridge regression (L2-regularized linear regression).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
constexpr const char kRidgeCvDoc[] =
    "Ridge regression with built-in leave-one-out cross-validation for alpha.\n"
    "\n"
    "Args:\n"
    "    alphas: List of alpha values to try (default [0.1, 1.0, 10.0]).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
// A worked case of the scaling note: with 100 samples, alpha=0.01 in scikit-learn corresponds to
// alpha=1.0 here.
constexpr const char kLassoDoc[] =
    "Lasso regression (L1-regularized linear regression).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations for coordinate descent (default 1000)."
    "\n"
    "\n"
    "Against scikit-learn's Lasso: the squared error is not divided by the sample count\n"
    "(0.5 * ||y - Xw||^2 + alpha * ||w||_1 on centred data), so alpha * n_samples here\n"
    "fits what alpha fits there.";

}  // namespace penalised_linear_classes
}  // namespace ml

// The defaults appear twice, in the signature text and in the settings, and have to be changed
// together.
ClassDef<ml::PyRidge> PyClass<ml::PyRidge>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  using C = linear::RidgeConfig;
  return ml::form::configured_class<ml::PyRidge, linear::Ridge, &ridge_fixed>(
      {kRidgeDoc, "Ridge(alpha=1.0, fit_intercept=True)",
       {"Fit the model on training data.", "Predict target values.", "Return R^2 score."}},
      setting<&C::alpha>("alpha", 1.0), setting<&C::fit_intercept>("fit_intercept", true));
}
// The default None is turned into the grid by ridge_cv_alphas. No function for fixed fields is
// passed, so the remaining fields keep the configuration's own defaults.
ClassDef<ml::PyRidgeCV> PyClass<ml::PyRidgeCV>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  using C = linear::RidgeCVConfig;
  return ml::form::configured_class<ml::PyRidgeCV, linear::RidgeCV>(
      {kRidgeCvDoc, "RidgeCV(alphas=None, fit_intercept=True)"}, setting<&C::alphas, &ridge_cv_alphas>("alphas", none),
      setting<&C::fit_intercept>("fit_intercept", true));
}
// Runs on the ElasticNet estimator, with lasso_fixed pinning the ratio; only alpha, fit_intercept
// and max_iter can be set from Python.
ClassDef<ml::PyLasso> PyClass<ml::PyLasso>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  using C = linear::ElasticNetConfig;
  return ml::form::configured_class<ml::PyLasso, linear::ElasticNet, &lasso_fixed>(
      {kLassoDoc, "Lasso(alpha=1.0, fit_intercept=True, max_iter=1000)"}, setting<&C::alpha>("alpha", 1.0),
      setting<&C::fit_intercept>("fit_intercept", true), setting<&C::max_iter>("max_iter", 1000));
}

}  // namespace verided::py

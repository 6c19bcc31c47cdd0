// The penalised least-squares regressors: Ridge (L2, solved directly), RidgeCV (the L2
// strength chosen by leave-one-out) and Lasso (an elastic net that is all L1).
#include "bindings/python/ml/penalised_linear_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace penalised_linear_classes {

namespace linear = ::verided::ml::linear;
using form::holding;
using form::iteration_limit;

PyRidge make_ridge(double alpha, BoolArg fit_intercept) {
  linear::RidgeConfig config;
  config.alpha = alpha;
  config.max_iter = 1000;
  config.tol = 1e-4;
  config.solver = 0;  // the direct solution; the iteration settings are unused
  config.fit_intercept = fit_intercept;
  return holding<RidgeTag>(std::make_unique<linear::Ridge>(config));
}

PyRidgeCV make_ridge_cv(std::optional<std::vector<double>> alphas, BoolArg fit_intercept) {
  linear::RidgeCVConfig config;
  config.alphas = alphas ? std::move(*alphas) : std::vector<double>{0.1, 1.0, 10.0};
  config.fit_intercept = fit_intercept;
  return holding<RidgeCVTag>(std::make_unique<linear::RidgeCV>(config));
}

PyLasso make_lasso(double alpha, BoolArg fit_intercept, std::uint64_t max_iter) {
  linear::ElasticNetConfig config;
  config.alpha = alpha;
  config.l1_ratio = 1.0;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 1e-4;
  config.fit_intercept = fit_intercept;
  return holding<LassoTag>(std::make_unique<linear::ElasticNet>(config));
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
constexpr const char kLassoDoc[] =
    "Lasso regression (L1-regularized linear regression).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations for coordinate descent (default 1000).";

}  // namespace penalised_linear_classes
}  // namespace ml

ClassDef<ml::PyRidge> PyClass<ml::PyRidge>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  using Tag = ml::RidgeTag;
  return ClassDef<ml::PyRidge>("verided.ml.Ridge", kRidgeDoc)
      .constructor<&make_ridge>({arg("alpha", 1.0), arg("fit_intercept", true)})
      .text_signature("Ridge(alpha=1.0, fit_intercept=True)")
      .method<&ml::form::fit<Tag>>("fit", "Fit the model on training data.", {"x", "y"})
      .method<&ml::form::predict<Tag>>("predict", "Predict target values.", {"x"})
      .method<&ml::form::score<Tag>>("score", "Return R^2 score.", {"x", "y"})
      .method<&ml::form::get_params<Tag>>("get_params", "", {})
      .repr<&ml::form::repr<Tag>>();
}
ClassDef<ml::PyRidgeCV> PyClass<ml::PyRidgeCV>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::RidgeCVTag, &make_ridge_cv>(
      kRidgeCvDoc, "RidgeCV(alphas=None, fit_intercept=True)", {arg("alphas", none), arg("fit_intercept", true)});
}
ClassDef<ml::PyLasso> PyClass<ml::PyLasso>::define() {
  using namespace ml::penalised_linear_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::LassoTag, &make_lasso>(
      kLassoDoc, "Lasso(alpha=1.0, fit_intercept=True, max_iter=1000)",
      {arg("alpha", 1.0), arg("fit_intercept", true), arg("max_iter", 1000)});
}

}  // namespace verided::py

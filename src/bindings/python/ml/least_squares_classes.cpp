// Constructors, documentation and the one class-specific score (LinearRegression's R² names
// its own class when unfitted) of the least-squares, ridge-classifier and logistic classes.
#include "bindings/python/ml/least_squares_classes.hpp"

#include <cstdint>
#include <memory>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/metrics/estimator_score.hpp"

namespace verided::py {

namespace ml {
namespace least_squares_ops {

namespace linear = ::verided::ml::linear;
using form::holding;

PyLinearRegression make_linear_regression(BoolArg fit_intercept) {
  linear::LinearRegressionConfig config;
  config.fit_intercept = fit_intercept;
  return holding<LinearRegressionTag>(std::make_unique<linear::LinearRegression>(config));
}

PyRidgeClassifier make_ridge_classifier(double alpha, BoolArg fit_intercept) {
  linear::RidgeClassifierConfig config;
  config.alpha = alpha;
  config.solver = 0;
  config.fit_intercept = fit_intercept;
  return holding<RidgeClassifierTag>(std::make_unique<linear::RidgeClassifier>(config));
}

PyLogisticRegression make_logistic_regression(double c, std::uint64_t max_iter, BoolArg fit_intercept) {
  linear::LogisticRegressionConfig config;
  config.C = c;
  config.max_iter = form::iteration_limit(max_iter);
  config.tol = 0.0001;
  config.l1_ratio = 0.5;
  config.penalty = linear::penalty::kL2;
  config.multi_class = 0;
  config.solver = 0;
  config.fit_intercept = fit_intercept;
  return holding<LogisticRegressionTag>(std::make_unique<linear::LogisticRegression>(config));
}

PyResult<double> linear_regression_score(const PyLinearRegression& self, const F64Array<2>& x,
                                         const F64Array<1>& y) {
  return self.state.with([&](EstimatorState& s) -> PyResult<double> {
    if (!s.fitted) return std::unexpected(not_fitted(LinearRegressionTag::kName));
    auto predicted = s.fitted->predict(matrix_view(x));
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return ::verided::ml::metrics::estimator_r2(vector_view(y), lib::VectorView(*predicted));
  });
}

constexpr const char kLinearRegressionDoc[] =
    "Ordinary Least Squares linear regression.\n"
    "\n"
    "Args:\n"
    "    fit_intercept: Whether to calculate the intercept (default True).\n"
    "\n"
    "Example:\n"
    "    >>> model = LinearRegression()\n"
    "    >>> model.fit(X_train, y_train)\n"
    "    >>> predictions = model.predict(X_test)\n"
    "    >>> score = model.score(X_test, y_test)";
constexpr const char kLinearFitDoc[] =
    "Fit the model on training data.\n"
    "\n"
    "Args:\n"
    "    X: Training features, shape (n_samples, n_features).\n"
    "    y: Target values, shape (n_samples,).";
constexpr const char kLinearPredictDoc[] =
    "Predict target values for input data.\n"
    "\n"
    "Args:\n"
    "    X: Input features, shape (n_samples, n_features).\n"
    "\n"
    "Returns:\n"
    "    numpy.ndarray of predicted values, shape (n_samples,).";
constexpr const char kLinearScoreDoc[] =
    "Return R^2 score on test data.\n"
    "\n"
    "Args:\n"
    "    X: Test features, shape (n_samples, n_features).\n"
    "    y: True target values, shape (n_samples,).\n"
    "\n"
    "Returns:\n"
    "    R^2 score (float).";
constexpr const char kRidgeClassifierDoc[] =
    "Ridge classifier (classification via Ridge regression on binarized targets).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
constexpr const char kLogisticRegressionDoc[] =
    "Logistic regression classifier.\n"
    "\n"
    "Args:\n"
    "    C: Inverse of regularization strength (default 1.0).\n"
    "    max_iter: Maximum iterations (default 100).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";

}  // namespace least_squares_ops
}  // namespace ml

ClassDef<ml::PyLinearRegression> PyClass<ml::PyLinearRegression>::define() {
  using namespace ml;                     // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::least_squares_ops;  // NOLINT: as above
  using Tag = LinearRegressionTag;
  return ClassDef<PyLinearRegression>("verided.ml.LinearRegression", kLinearRegressionDoc)
      .constructor<&make_linear_regression>({arg("fit_intercept", true)})
      .text_signature("LinearRegression(fit_intercept=True)")
      .method<&form::fit<Tag>>("fit", kLinearFitDoc, {"x", "y"})
      .method<&form::predict<Tag>>("predict", kLinearPredictDoc, {"x"})
      .method<&linear_regression_score>("score", kLinearScoreDoc, {"x", "y"})
      .method<&form::get_params<Tag>>("get_params", "Get hyperparameters as a dict.", {})
      .repr<&form::repr<Tag>>();
}
ClassDef<ml::PyRidgeClassifier> PyClass<ml::PyRidgeClassifier>::define() {
  using namespace ml;                     // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::least_squares_ops;  // NOLINT: as above
  return form::estimator_class<RidgeClassifierTag, &make_ridge_classifier>(
      kRidgeClassifierDoc, "RidgeClassifier(alpha=1.0, fit_intercept=True)",
      {arg("alpha", 1.0), arg("fit_intercept", true)});
}
ClassDef<ml::PyLogisticRegression> PyClass<ml::PyLogisticRegression>::define() {
  using namespace ml;                     // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::least_squares_ops;  // NOLINT: as above
  using Tag = LogisticRegressionTag;
  return ClassDef<PyLogisticRegression>("verided.ml.LogisticRegression", kLogisticRegressionDoc)
      .constructor<&make_logistic_regression>({arg("c", 1.0), arg("max_iter", 100), arg("fit_intercept", true)})
      .text_signature("LogisticRegression(c=1.0, max_iter=100, fit_intercept=True)")
      .method<&form::fit<Tag>>("fit", "", {"x", "y"})
      .method<&form::predict<Tag>>("predict", "", {"x"})
      .method<&form::score<Tag>>("score", "Return accuracy score for classifiers.", {"x", "y"})
      .method<&form::get_params<Tag>>("get_params", "", {})
      .repr<&form::repr<Tag>>();
}

}  // namespace verided::py

// The rows of the least-squares, ridge-classifier and logistic classes: their settings and
// documentation (LinearRegression's R² names its own class when unfitted: its tag says so).
#include "bindings/python/ml/least_squares_classes.hpp"

#include "bindings/python/ml/estimator_row.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace least_squares_ops {

namespace linear = ::verided::ml::linear;
using form::setting;

// RidgeClassifier offers no solver keyword, so this is where its value is settled;
// configured_class takes the function as a template argument in define().
void ridge_classifier_fixed(linear::RidgeClassifierConfig& config) { config.solver = 0; }

// These five fields have no Python keyword. A caller can set c, max_iter and fit_intercept, so
// changing tol or the penalty means editing this function. Exposing one of them as a setting means
// removing it here as well, or two places would write the same field.
void logistic_regression_fixed(linear::LogisticRegressionConfig& config) {
  config.tol = 0.0001;
  config.l1_ratio = 0.5;
  config.penalty = linear::penalty::kL2;
  config.multi_class = 0;
  config.solver = 0;
}

// The defaults quoted in these texts are plain prose. Nothing ties them to the setting() calls in
// define(), so a changed default has to be edited in the text, in the signature string and in the
// setting.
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
// The fit, predict and score texts are wired to LinearRegression alone; RidgeClassifier passes no
// method texts and LogisticRegression replaces just the one for score.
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
  using namespace ml::least_squares_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::LinearRegressionConfig;
  // The inner braces hold the method texts by position: fit, predict, score, then the
  // hyperparameter getter. Swapping two of them would still compile and put the wrong help on a
  // method. No fixed-settings function is passed, because fit_intercept is the one field this
  // binding sets.
  return ml::form::configured_class<ml::PyLinearRegression, linear::LinearRegression>(
      {kLinearRegressionDoc, "LinearRegression(fit_intercept=True)",
       {kLinearFitDoc, kLinearPredictDoc, kLinearScoreDoc, "Get hyperparameters as a dict."}},
      setting<&C::fit_intercept>("fit_intercept", true));
}
ClassDef<ml::PyRidgeClassifier> PyClass<ml::PyRidgeClassifier>::define() {
  using namespace ml::least_squares_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::RidgeClassifierConfig;
  return ml::form::configured_class<ml::PyRidgeClassifier, linear::RidgeClassifier, &ridge_classifier_fixed>(
      {kRidgeClassifierDoc, "RidgeClassifier(alpha=1.0, fit_intercept=True)"}, setting<&C::alpha>("alpha", 1.0),
      setting<&C::fit_intercept>("fit_intercept", true));
}
ClassDef<ml::PyLogisticRegression> PyClass<ml::PyLogisticRegression>::define() {
  using namespace ml::least_squares_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::LogisticRegressionConfig;
  // The alias C is the config type, so C::C is that config's own field, exposed to Python under
  // the lower-case keyword c. The designated initialiser names score alone, which leaves the other
  // method texts at their defaults.
  return ml::form::configured_class<ml::PyLogisticRegression, linear::LogisticRegression, &logistic_regression_fixed>(
      {kLogisticRegressionDoc, "LogisticRegression(c=1.0, max_iter=100, fit_intercept=True)",
       {.score = "Return accuracy score for classifiers."}},
      setting<&C::C>("c", 1.0), setting<&C::max_iter>("max_iter", 100),
      setting<&C::fit_intercept>("fit_intercept", true));
}

}  // namespace verided::py

/*
 * Defines the Python classes for elastic net, the perceptron, the linear support vector machines
 * and two naive Bayes models, and holds the lookup that finds the library state inside a bound
 * estimator object. Each define() ties Python argument names and defaults to fields of a library
 * configuration, and some also name a function that sets fields Python does not offer. The lookup
 * tries a table of type checks in turn and returns the matching object's state together with a
 * shared borrow, which callers hold while they read or clone the estimator.
 */
#include "bindings/python/ml/estimator_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/boosting_classes.hpp"
#include "bindings/python/ml/discriminant_gp_classes.hpp"
#include "bindings/python/ml/isotonic_propagation_ovo_classes.hpp"
#include "bindings/python/ml/multiclass_calibration_classes.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/least_squares_classes.hpp"
#include "bindings/python/ml/penalised_linear_classes.hpp"
#include "bindings/python/ml/robust_glm_classes.hpp"
#include "bindings/python/ml/svm_classes.hpp"
#include "bindings/python/ml/tree_classes.hpp"
#include "bindings/python/ml/tree_combination_classes.hpp"
#include "bindings/python/ml/tree_ensemble_classes.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/svm/linear_svm.hpp"

namespace verided::py {

namespace ml {
namespace {

namespace linear = ::verided::ml::linear;
namespace misc = ::verided::ml::misc;
namespace svm = ::verided::ml::svm;
using form::holding;
using form::setting;

// The tolerance is not among the Python settings, so this function, passed to configured_class, is
// where it is set.
void elastic_net_fixed(linear::ElasticNetConfig& config) { config.tol = 0.0001; }

// Python offers none of these three fields. Shuffling is on with a constant seed, so a caller
// cannot choose another seed or turn shuffling off through the constructor.
void perceptron_fixed(linear::PerceptronConfig& config) {
  config.tol = 0.001;
  config.random_state = 42;
  config.shuffle = true;
}

// A template because the classifier and the regressor have separate configuration types that share
// a tol field. Both doc texts quote this 1e-4, so a change here has to be made there too.
template <class Config>
void linear_svm_fixed(Config& config) {
  config.tol = 0.0001;
}

// The note on alpha in numbers: with 100 samples, an alpha of 0.01 in scikit-learn corresponds to
// 0.01 * 100 = 1.0 here.
constexpr const char kElasticNetDoc[] =
    "ElasticNet regression (L1 + L2 regularization).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    l1_ratio: L1/L2 mixing (1.0 = Lasso, 0.0 = Ridge, default 0.5).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "\n"
    "Against scikit-learn's ElasticNet: the squared error is not divided by the sample\n"
    "count, so alpha * n_samples here fits what alpha fits there (l1_ratio alike).";

constexpr const char kPerceptronDoc[] =
    "Perceptron linear classifier (SGD with hinge loss, no regularization).\n"
    "\n"
    "Args:\n"
    "    max_iter: Maximum epochs (default 1000).\n"
    "    eta0: Learning rate (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";

constexpr const char kLinearSvcDoc[] =
    "Fast linear SVC (no kernel, squared hinge loss, one-vs-rest for three or more classes).\n"
    "\n"
    "Args:\n"
    "    c: Regularization parameter (default 1.0).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "\n"
    "Minimises 0.5*||w||^2 + c * sum of squared hinge losses, the intercept being the\n"
    "regularised weight of a constant 1 column: Newton's method on the primal when samples\n"
    "outnumber features and a step's Hessian stays small, dual coordinate descent otherwise,\n"
    "tol 1e-4. "
    "scikit-learn equivalent:\n"
    "LinearSVC(C=c, loss=\"squared_hinge\", intercept_scaling=1, tol=1e-4).\n"
    "Reaching max_iter keeps the model reached (scikit-learn warns).";

// The loss in numbers: with epsilon 0.5 and c 1.0, a prediction off by 0.3 costs nothing, and one
// off by 0.8 costs 0.3. At the default epsilon of 0.0 the cost is the plain absolute error.
constexpr const char kLinearSvrDoc[] =
    "Fast linear SVR (no kernel, dual coordinate descent).\n"
    "\n"
    "Args:\n"
    "    c: Regularization parameter (default 1.0).\n"
    "    epsilon: Epsilon in the epsilon-insensitive loss (default 0.0).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "\n"
    "Minimises 0.5*||w||^2 + c * sum of max(0, |y - x.w - b| - epsilon), the intercept b\n"
    "being the regularised weight of a constant 1 column, by coordinate descent on the dual\n"
    "until a pass violates the optimality conditions by at most 1e-4 of the first pass.\n"
    "scikit-learn equivalent: LinearSVR(C=c, epsilon=epsilon, loss=\"epsilon_insensitive\",\n"
    "intercept_scaling=1, tol=1e-4). Reaching max_iter keeps the model reached\n"
    "(scikit-learn warns).";

// Has three outcomes: nullopt when the object is of another class, an error when the type cannot
// be had or the object is mutably borrowed, and otherwise the state with its borrow. The explicit
// PyResult wrapping keeps an error inside a filled optional, so it cannot be mistaken for "not
// this class".
template <class Object>
std::optional<PyResult<BorrowedState>> borrow_if(PyObject* object) {
  PyTypeObject* type = type_object<Object>();
  // A null type comes with a Python exception already set, which is passed on instead of being
  // treated as a mismatch.
  if (type == nullptr) return PyResult<BorrowedState>(std::unexpected(pending_error()));
  // This check must precede the Instance cast below, which is valid only for an object laid out as
  // this class. PyObject_TypeCheck also accepts subclasses.
  if (!PyObject_TypeCheck(object, type)) return std::nullopt;
  auto* inst = Instance<Object>::of(object);
  // The borrow is taken before the state's address and is moved into the result, so a mutable
  // borrow stays excluded for as long as the caller keeps the BorrowedState.
  SharedBorrow borrow(inst->borrow);
  if (!borrow.ok()) return PyResult<BorrowedState>(std::unexpected(runtime_error("Already mutably borrowed")));
  // The pointer leads into the Python instance itself, not to a copy, so it must not outlive the
  // object or the borrow beside it.
  return PyResult<BorrowedState>(BorrowedState{std::move(borrow), &inst->value().state});
}

using BorrowIf = std::optional<PyResult<BorrowedState>> (*)(PyObject*);

// Every class whose state is an EstimatorState: the composites and cross-validation reach a
// bound estimator through this one list, so a class added here is accepted everywhere.
// Classes are closed, so the order changes no result.
constexpr BorrowIf kEstimatorStateClasses[]{
    &borrow_if<PyElasticNet>, &borrow_if<PyPerceptron>, &borrow_if<PyLinearSVC>, &borrow_if<PyLinearSVR>,
    &borrow_if<PyOneClassSVM>, &borrow_if<PyBernoulliNB>, &borrow_if<PyGaussianNB>, &borrow_if<PySGDClassifier>,
    &borrow_if<PySGDRegressor>, &borrow_if<PyARDRegression>, &borrow_if<PyBayesianRidge>,
    &borrow_if<PyHuberRegressor>, &borrow_if<PyGammaRegressor>, &borrow_if<PyDartRegressor>,
    &borrow_if<PyMLPClassifier>, &borrow_if<PyMLPRegressor>, &borrow_if<PyLabelSpreading>,
    &borrow_if<PyPLSRegression>, &borrow_if<PyMultinomialNB>,
    &borrow_if<PyLinearRegression>, &borrow_if<PyRidgeClassifier>, &borrow_if<PyLogisticRegression>,
    &borrow_if<PyRANSACRegressor>, &borrow_if<PyTheilSenRegressor>, &borrow_if<PyTweedieRegressor>,
    &borrow_if<PyPoissonRegressor>,
    &borrow_if<PyDecisionTreeClassifier>, &borrow_if<PyDecisionTreeRegressor>, &borrow_if<PyRandomForestRegressor>,
    &borrow_if<PyRidge>, &borrow_if<PyRidgeCV>, &borrow_if<PyLasso>,
    &borrow_if<PyGradientBoostingClassifier>, &borrow_if<PyGradientBoostingRegressor>,
    &borrow_if<PyHistGradientBoostingRegressor>, &borrow_if<PyHistGradientBoostingClassifier>,
    &borrow_if<PySVC>, &borrow_if<PySVR>, &borrow_if<PyNuSVC>, &borrow_if<PyNuSVR>,
    &borrow_if<PyLinearDiscriminantAnalysis>, &borrow_if<PyQuadraticDiscriminantAnalysis>,
    &borrow_if<PyGaussianProcessRegressor>, &borrow_if<PyCCA>,
    &borrow_if<PyIsotonicRegression>, &borrow_if<PyLabelPropagation>, &borrow_if<PyCalibratedClassifierCV>,
    &borrow_if<PyStackingRegressor>, &borrow_if<PyVotingRegressor>,
    &borrow_if<PyBaggingRegressor>, &borrow_if<PyBaggingClassifier>, &borrow_if<PyAdaBoostRegressor>,
    &borrow_if<PyAdaBoostClassifier>, &borrow_if<PyExtraTreesRegressor>};

}  // namespace

// Walks the table until one entry gives an answer. The cost is one type check per class passed
// over, and an object of no listed class goes through the whole table.
std::optional<PyResult<BorrowedState>> borrow_builtin_state(PyObject* object) {
  // The condition tests the optional, not the result inside it. A matching object that is mutably
  // borrowed therefore ends the walk with its error instead of being reported as unknown.
  for (BorrowIf borrow : kEstimatorStateClasses)
    if (auto found = borrow(object)) return found;
  // An empty answer is not an error here: py_to_dyn_estimator goes on to the Python-driven cases,
  // and cross_validated first checks for predict and a fit that takes the target.
  return std::nullopt;
}

}  // namespace ml

// Each setting joins a configuration field, its Python name and its default. The signature text
// repeats those names and defaults by hand, so the two must be edited together.
// ElasticNet(l1_ratio=1.0) changes that one field and leaves alpha at 1.0.
ClassDef<ml::PyElasticNet> PyClass<ml::PyElasticNet>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::ElasticNetConfig;
  return form::configured_class<PyElasticNet, linear::ElasticNet, &elastic_net_fixed>(
      {kElasticNetDoc, "ElasticNet(alpha=1.0, l1_ratio=0.5, fit_intercept=True, max_iter=1000)"},
      setting<&C::alpha>("alpha", 1.0), setting<&C::l1_ratio>("l1_ratio", 0.5),
      setting<&C::fit_intercept>("fit_intercept", true), setting<&C::max_iter>("max_iter", 1000));
}
// The settings follow the order of the signature text, with max_iter before eta0; keep the two
// orders alike when adding one.
ClassDef<ml::PyPerceptron> PyClass<ml::PyPerceptron>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::PerceptronConfig;
  return form::configured_class<PyPerceptron, linear::Perceptron, &perceptron_fixed>(
      {kPerceptronDoc, "Perceptron(max_iter=1000, eta0=1.0, fit_intercept=True)"},
      setting<&C::max_iter>("max_iter", 1000), setting<&C::eta0>("eta0", 1.0),
      setting<&C::fit_intercept>("fit_intercept", true));
}
// The configuration field is spelled C while Python sees c, so the name given to setting, not the
// field's, is the one callers use. The tolerance comes from linear_svm_fixed.
ClassDef<ml::PyLinearSVC> PyClass<ml::PyLinearSVC>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = svm::LinearSvcConfig;
  return form::configured_class<PyLinearSVC, svm::LinearSVC, &linear_svm_fixed<C>>(
      {kLinearSvcDoc, "LinearSVC(c=1.0, max_iter=1000)"}, setting<&C::C>("c", 1.0),
      setting<&C::max_iter>("max_iter", 1000));
}
// Differs from the classifier's definition by the extra epsilon setting, placed between c and
// max_iter as in the signature text.
ClassDef<ml::PyLinearSVR> PyClass<ml::PyLinearSVR>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = svm::LinearSvrConfig;
  return form::configured_class<PyLinearSVR, svm::LinearSVR, &linear_svm_fixed<C>>(
      {kLinearSvrDoc, "LinearSVR(c=1.0, epsilon=0.0, max_iter=1000)"}, setting<&C::C>("c", 1.0),
      setting<&C::epsilon>("epsilon", 0.0), setting<&C::max_iter>("max_iter", 1000));
}
// No function for fixed fields is passed, so alpha and binarize are the two fields set here. The
// threshold is strict: at the default 0.0, a feature value of 0.0 counts as 0 and 0.1 counts as 1.
ClassDef<ml::PyBernoulliNB> PyClass<ml::PyBernoulliNB>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = misc::BernoulliNbConfig;
  return form::configured_class<PyBernoulliNB, misc::BernoulliNB>(
      {"Bernoulli naive Bayes: each feature is cut to 0/1 at `binarize`, and each class keeps the\n"
       "smoothed frequency of ones per feature.\n"
       "\n"
       "Args:\n"
       "    alpha: Additive (Laplace) smoothing of the counts (default 1.0).\n"
       "    binarize: Threshold; a value above it counts as 1 (default 0.0).",
       "BernoulliNB(alpha=1.0, binarize=0.0)"}, setting<&C::alpha>("alpha", 1.0),
      setting<&C::binarize>("binarize", 0.0));
}
// The smoothing is relative to the data: if the largest feature variance is 4.0, the default 1e-9
// adds 4e-9 to every variance. This keeps a feature that is constant within a class from having
// zero variance, as long as some feature varies.
ClassDef<ml::PyGaussianNB> PyClass<ml::PyGaussianNB>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = misc::GaussianNbConfig;
  return form::configured_class<PyGaussianNB, misc::GaussianNB>(
      {"Gaussian naive Bayes: a normal law per class and feature, with the class priors from the\n"
       "training labels.\n"
       "\n"
       "Args:\n"
       "    var_smoothing: Added to every variance, as a fraction of the largest feature\n"
       "        variance (default 1e-9).",
       "GaussianNB(var_smoothing=1e-9)"}, setting<&C::var_smoothing>("var_smoothing", 1e-9));
}

}  // namespace verided::py

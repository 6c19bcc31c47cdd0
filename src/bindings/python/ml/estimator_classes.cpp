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
#include "bindings/python/ml/estimator_form.hpp"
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
#include "ml/svm/one_class.hpp"

namespace verided::py {

namespace ml {
namespace {

namespace linear = ::verided::ml::linear;
namespace misc = ::verided::ml::misc;
namespace svm = ::verided::ml::svm;
using form::holding;
using form::iteration_limit;

PyElasticNet make_elastic_net(double alpha, double l1_ratio, BoolArg fit_intercept, std::uint64_t max_iter) {
  linear::ElasticNetConfig config;
  config.alpha = alpha;
  config.l1_ratio = l1_ratio;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.0001;
  config.fit_intercept = fit_intercept;
  return holding<ElasticNetTag>(std::make_unique<linear::ElasticNet>(config));
}

PyPerceptron make_perceptron(std::uint64_t max_iter, double eta0, BoolArg fit_intercept) {
  linear::PerceptronConfig config;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.001;
  config.eta0 = eta0;
  config.random_state = 42;
  config.fit_intercept = fit_intercept;
  config.shuffle = true;
  return holding<PerceptronTag>(std::make_unique<linear::Perceptron>(config));
}

PyLinearSVC make_linear_svc(double c, std::uint64_t max_iter) {
  svm::LinearSvcConfig config;
  config.C = c;
  config.tol = 0.0001;
  config.max_iter = max_iter;
  return holding<LinearSVCTag>(std::make_unique<svm::LinearSVC>(config));
}

PyLinearSVR make_linear_svr(double c, double epsilon, std::uint64_t max_iter) {
  svm::LinearSvrConfig config;
  config.C = c;
  config.epsilon = epsilon;
  config.tol = 0.0001;
  config.max_iter = max_iter;
  return holding<LinearSVRTag>(std::make_unique<svm::LinearSVR>(config));
}

PyResult<PyOneClassSVM> make_one_class_svm(double nu, std::string kernel, std::optional<double> gamma) {
  std::optional<svm::SvmKernel> parsed = svm::parse_kernel_name(kernel);
  if (!parsed)
    return std::unexpected(value_error(fmt::format("unknown kernel: '{}' \u2014 use rbf, linear, poly, sigmoid", kernel)));
  svm::NuSvcConfig config;
  config.nu = nu;
  config.tol = 0.001;
  config.max_iter = 10000;
  config.kernel.kernel = *parsed;
  config.kernel.gamma = gamma;
  config.kernel.coef0 = 0.0;
  config.kernel.degree = 3;
  return holding<OneClassSVMTag>(std::make_unique<svm::OneClassSVM>(config));
}

PyBernoulliNB make_bernoulli_nb(double alpha, double binarize) {
  misc::BernoulliNbConfig config;
  config.alpha = alpha;
  config.binarize = binarize;
  return holding<BernoulliNBTag>(std::make_unique<misc::BernoulliNB>(config));
}

PyGaussianNB make_gaussian_nb(double var_smoothing) {
  misc::GaussianNbConfig config;
  config.var_smoothing = var_smoothing;
  return holding<GaussianNBTag>(std::make_unique<misc::GaussianNB>(config));
}

constexpr const char kElasticNetDoc[] =
    "ElasticNet regression (L1 + L2 regularization).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    l1_ratio: L1/L2 mixing (1.0 = Lasso, 0.0 = Ridge, default 0.5).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 1000).";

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

constexpr const char kOneClassSvmDoc[] =
    "One-Class SVM for novelty/anomaly detection.\n"
    "\n"
    "Args:\n"
    "    nu: An upper bound on the fraction of outliers (default 0.5, must be in (0, 1]).\n"
    "    kernel: One of \"rbf\", \"linear\", \"poly\", \"sigmoid\" (default \"rbf\").\n"
    "    gamma: Kernel coefficient (None = 1/n_features).";

template <class Object>
std::optional<PyResult<BorrowedState>> borrow_if(PyObject* object) {
  PyTypeObject* type = type_object<Object>();
  if (type == nullptr) return PyResult<BorrowedState>(std::unexpected(pending_error()));
  if (!PyObject_TypeCheck(object, type)) return std::nullopt;
  auto* inst = Instance<Object>::of(object);
  SharedBorrow borrow(inst->borrow);
  if (!borrow.ok()) return PyResult<BorrowedState>(std::unexpected(runtime_error("Already mutably borrowed")));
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

std::optional<PyResult<BorrowedState>> borrow_builtin_state(PyObject* object) {
  for (BorrowIf borrow : kEstimatorStateClasses)
    if (auto found = borrow(object)) return found;
  return std::nullopt;
}

}  // namespace ml

ClassDef<ml::PyElasticNet> PyClass<ml::PyElasticNet>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<ElasticNetTag, &make_elastic_net>(
      kElasticNetDoc, "ElasticNet(alpha=1.0, l1_ratio=0.5, fit_intercept=True, max_iter=1000)",
      {arg("alpha", 1.0), arg("l1_ratio", 0.5), arg("fit_intercept", true), arg("max_iter", 1000)});
}
ClassDef<ml::PyPerceptron> PyClass<ml::PyPerceptron>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<PerceptronTag, &make_perceptron>(
      kPerceptronDoc, "Perceptron(max_iter=1000, eta0=1.0, fit_intercept=True)",
      {arg("max_iter", 1000), arg("eta0", 1.0), arg("fit_intercept", true)});
}
ClassDef<ml::PyLinearSVC> PyClass<ml::PyLinearSVC>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<LinearSVCTag, &make_linear_svc>(kLinearSvcDoc, "LinearSVC(c=1.0, max_iter=1000)",
                                                         {arg("c", 1.0), arg("max_iter", 1000)});
}
ClassDef<ml::PyLinearSVR> PyClass<ml::PyLinearSVR>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<LinearSVRTag, &make_linear_svr>(
      kLinearSvrDoc, "LinearSVR(c=1.0, epsilon=0.0, max_iter=1000)",
      {arg("c", 1.0), arg("epsilon", 0.0), arg("max_iter", 1000)});
}
ClassDef<ml::PyOneClassSVM> PyClass<ml::PyOneClassSVM>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<OneClassSVMTag, &make_one_class_svm>(
      kOneClassSvmDoc, "OneClassSVM(nu=0.5, kernel=\"rbf\", gamma=None)",
      {arg("nu", 0.5), arg("kernel", "rbf"), arg("gamma", none)});
}
ClassDef<ml::PyBernoulliNB> PyClass<ml::PyBernoulliNB>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<BernoulliNBTag, &make_bernoulli_nb>("", "BernoulliNB(alpha=1.0, binarize=0.0)",
                                                             {arg("alpha", 1.0), arg("binarize", 0.0)});
}
ClassDef<ml::PyGaussianNB> PyClass<ml::PyGaussianNB>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<GaussianNBTag, &make_gaussian_nb>("", "GaussianNB(var_smoothing=1e-9)",
                                                           {arg("var_smoothing", 1e-9)});
}

}  // namespace verided::py

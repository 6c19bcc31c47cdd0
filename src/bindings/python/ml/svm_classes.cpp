// The kernel support vector machine classes (and the one-class machine, a nu machine): the
// constructors convert their arguments, parse the kernel name and fill the library
// configuration with the solver settings Python does not reach (tol 0.001; the degree and
// coef0 of SVR and the nu machines).
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/ml/svm_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"

namespace verided::py {

namespace ml {
namespace svm_classes {

namespace svm = ::verided::ml::svm;
using form::holding;

// Applied by solver_config to all five classes. Several docstrings below quote it as 1e-3 and
// would have to change with it.
constexpr double kTol = 0.001;

// The four names exactly, case included; nothing is trimmed.
PyResult<svm::SvmKernel> parse_svm_kernel(const std::string& name) {
  // An unknown name comes back as an empty optional, which is turned into a ValueError listing the
  // accepted names.
  std::optional<svm::SvmKernel> parsed = svm::parse_kernel_name(name);
  if (!parsed)
    return std::unexpected(value_error(fmt::format("unknown kernel: '{}' \u2014 use rbf, linear, poly, sigmoid", name)));
  return *parsed;
}

// The kernel settings of a named kernel; a name that is not one of the four fails.
PyResult<svm::KernelConfig> kernel_config(const std::string& name, std::optional<double> gamma,
                                          std::uint32_t degree, double coef0) {
  // The name is parsed before anything is filled in, so a failure yields only the error. An unset
  // gamma stays an empty optional here; the documented 1/n_features, 0.1 for ten columns, needs
  // data that does not exist at construction.
  auto parsed = parse_svm_kernel(name);
  if (!parsed) return std::unexpected(parsed.error());
  svm::KernelConfig config;
  config.gamma = gamma;
  config.coef0 = coef0;
  config.degree = degree;
  config.kernel = *parsed;
  return config;
}

// A solver configuration with the classes' fixed tolerance and the caller's iteration bound
// (-1, the default, runs to the tolerance; a bound that is reached keeps the model and warns).
template <class Config>
Config solver_config(svm::KernelConfig kernel, std::int64_t max_iter) {
  // Works for any configuration with tol, max_iter and kernel members. Everything else keeps its
  // library default until the caller sets it, which is why each constructor writes C, nu or
  // epsilon afterwards.
  Config config;
  config.tol = kTol;
  config.max_iter = max_iter;
  config.kernel = kernel;
  return config;
}

// NuSVC and the one-class machine: the same nu configuration, a different learner.
template <class Object, class Machine>
PyResult<Object> make_nu_machine(double nu, std::string kernel, std::optional<double> gamma, CountArg<std::int64_t> max_iter) {
  // The literals 3 and 0.0 are the degree and coef0 these classes do not take from Python, so
  // "poly" is always a cubic kernel without a constant term here.
  auto kernel_settings = kernel_config(kernel, gamma, 3, 0.0);
  if (!kernel_settings) return std::unexpected(kernel_settings.error());
  auto config = solver_config<svm::NuSvcConfig>(*kernel_settings, max_iter);
  // Copied as given, with no range test in this constructor.
  config.nu = nu;
  // The wrapper object receives the machine through a unique_ptr, so ownership passes to it.
  // Machine is the only thing that separates the two classes here: both are built from a
  // NuSvcConfig.
  return holding<Object>(std::make_unique<Machine>(config));
}

// max_iter -1 (the default) runs the solver to its tolerance; a bound that is reached keeps
// the model and warns (ConvergenceWarning).
PyResult<PySVC> make_svc(double c, std::string kernel, std::optional<double> gamma, CountArg<std::uint32_t> degree,
                         double coef0, CountArg<std::int64_t> max_iter) {
  // The one constructor that passes the caller's own degree and coef0 on to the kernel.
  auto kernel_settings = kernel_config(kernel, gamma, degree, coef0);
  if (!kernel_settings) return std::unexpected(kernel_settings.error());
  auto config = solver_config<svm::SvcConfig>(*kernel_settings, max_iter);
  config.C = c;
  return holding<PySVC>(std::make_unique<svm::SVC>(config));
}

// The parameter order is the order of the arg list in define(); c and epsilon are both doubles, so
// swapping them in only one place would compile and mix up the settings.
PyResult<PySVR> make_svr(double c, double epsilon, std::string kernel, std::optional<double> gamma,
                         CountArg<std::int64_t> max_iter) {
  auto kernel_settings = kernel_config(kernel, gamma, 3, 0.0);
  if (!kernel_settings) return std::unexpected(kernel_settings.error());
  auto config = solver_config<svm::SvrConfig>(*kernel_settings, max_iter);
  config.C = c;
  config.epsilon = epsilon;
  return holding<PySVR>(std::make_unique<svm::SVR>(config));
}

// nu comes before c, in the arg list and the signature as well. The Python keyword is lower-case c
// while the configuration member is C.
PyResult<PyNuSVR> make_nu_svr(double nu, double c, std::string kernel, std::optional<double> gamma,
                              CountArg<std::int64_t> max_iter) {
  auto kernel_settings = kernel_config(kernel, gamma, 3, 0.0);
  if (!kernel_settings) return std::unexpected(kernel_settings.error());
  auto config = solver_config<svm::NuSvrConfig>(*kernel_settings, max_iter);
  config.nu = nu;
  config.C = c;
  return holding<PyNuSVR>(std::make_unique<svm::NuSVR>(config));
}

// get_params: the constructor's keywords with the configuration's values (the library map
// names c "C" and carries the fixed tolerance and iteration bound).
void kernel_keywords(const svm::KernelConfig& kernel, bool with_shape, Keywords& out) {
  // The keyword holds the kernel's name and not the enum value, because the constructor takes
  // text.
  out["kernel"] = keyword_value(svm::kernel_name(kernel.kernel));
  out["gamma"] = keyword_value(kernel.gamma);
  // with_shape is true for SVC alone. The other constructors have no degree or coef0, so reporting
  // them would offer keywords that cannot be passed back.
  if (!with_shape) return;
  // Widened to 64 bits for keyword_value; the braces would reject a narrowing conversion at
  // compile time.
  out["degree"] = keyword_value(std::uint64_t{kernel.degree});
  out["coef0"] = keyword_value(kernel.coef0);
}

// The kernel's keywords and the solver's iteration bound, which every kernel machine takes.
template <class Config>
void solver_keywords(const Config& config, bool with_shape, Keywords& out) {
  // Called last by each filler below, after the keywords that belong to its own class.
  kernel_keywords(config.kernel, with_shape, out);
  out["max_iter"] = keyword_value(config.max_iter);
}

// The keywords `fill(config, out)` gives for the object's machine.
template <class Machine, class Object, class Fill>
PyResult<PyRef> machine_keywords(const Object& self, Fill&& fill) {
  // The machine is reached inside the state's callback, and the dictionary is built there too, so
  // the raw pointer is not used beyond it.
  return self.state.with([&](EstimatorState& s) -> PyResult<PyRef> {
    const auto* machine = dynamic_cast<const Machine*>(s.estimator.get());
    // An estimator of another type falls back to its own parameter map, with the library's names
    // instead of the constructor's. The estimator must be set, since this path calls it.
    if (machine == nullptr) return params_dict(s.estimator->params());
    Keywords out;
    fill(machine->config(), out);
    return keywords_dict(out);
  });
}

// Machine has to be named explicitly and Object can be deduced. Gives nu, kernel, gamma and
// max_iter, the four keywords make_nu_machine takes.
template <class Machine, class Object>
PyResult<PyRef> nu_machine_params(const Object& self) {
  return machine_keywords<Machine>(self, [](const auto& config, Keywords& out) {
    out["nu"] = keyword_value(config.nu);
    solver_keywords(config, false, out);
  });
}
// Gives all six keywords of make_svc, with degree and coef0 switched on by the true argument.
PyResult<PyRef> svc_params(const PySVC& self) {
  return machine_keywords<svm::SVC>(self, [](const auto& config, Keywords& out) {
    out["c"] = keyword_value(config.C);
    solver_keywords(config, true, out);
  });
}
// Gives the five keywords of make_svr. The key is "c", since a key "C" would not match the
// constructor's argument.
PyResult<PyRef> svr_params(const PySVR& self) {
  return machine_keywords<svm::SVR>(self, [](const auto& config, Keywords& out) {
    out["c"] = keyword_value(config.C);
    out["epsilon"] = keyword_value(config.epsilon);
    solver_keywords(config, false, out);
  });
}
// The keys nu and c pair with the members nu and C; the three shared keywords complete the five
// that make_nu_svr takes.
PyResult<PyRef> nu_svr_params(const PyNuSVR& self) {
  return machine_keywords<svm::NuSVR>(self, [](const auto& config, Keywords& out) {
    out["nu"] = keyword_value(config.nu);
    out["c"] = keyword_value(config.C);
    solver_keywords(config, false, out);
  });
}

// The shared texts are macros because only adjacent string literals are joined by the compiler;
// named constants could not be spliced in this way. Each ends without a line break, so the
// docstring using it adds its own "\n".
#define VERIDED_SVM_KERNEL_ARGS                                                             \
  "    kernel: Kernel type (\"rbf\", \"linear\", \"poly\", \"sigmoid\", default \"rbf\").\n" \
  "    gamma: Kernel coefficient (None = 1/n_features)."
#define VERIDED_SVM_MAX_ITER_ARG                                                             \
  "    max_iter: Bound on the solver's iterations; -1 (default) runs to the tolerance.\n"   \
  "        A fit that reaches the bound keeps its model and warns (ConvergenceWarning)."
// The difference shows on unscaled data: with 10 columns and a variance of 4, "auto" gives 1/10 =
// 0.1 while "scale" gives 1/(10 * 4) = 0.025.
#define VERIDED_SVM_GAMMA_NOTE                                                                \
  "gamma=None is 1/n_features, scikit-learn's gamma=\"auto\", not its default \"scale\" (which\n" \
  "also divides by the variance of X): on unscaled columns the kernels differ, so\n"          \
  "standardise X or pass gamma."

// The only docstring here that lists degree and coef0, as SVC is the only class that accepts them.
constexpr const char kSvcDoc[] =
    "C-Support Vector Classification (kernel SVM).\n"
    "\n"
    "Args:\n"
    "    c: Regularization parameter (default 1.0).\n" VERIDED_SVM_KERNEL_ARGS
    "\n"
    "    degree: Polynomial kernel degree (default 3).\n"
    "    coef0: Independent term in poly/sigmoid kernels (default 0.0).\n" VERIDED_SVM_MAX_ITER_ARG
    "\n\n" VERIDED_SVM_GAMMA_NOTE;
// Ends in a space and not a line break, because both docstrings that use it continue the sentence
// flow on the same line. By its count of sweeps, max_iter=5 on 200 rows allows 5 * 200 = 1000 pair
// updates.
#define VERIDED_SVR_METHOD                                                                   \
  "SMO on the dual with sum(alpha - alpha*) = 0, the pair chosen by second-order gain, the\n" \
  "intercept from the free support vectors; tol 1e-3; max_iter counts sweeps of n pair\n"    \
  "updates. "

constexpr const char kSvrDoc[] =
    "Epsilon-Support Vector Regression (kernel SVR).\n"
    "\n"
    "Args:\n"
    "    c: Regularization parameter (default 1.0).\n"
    "    epsilon: Epsilon in the epsilon-insensitive loss (default 0.1).\n" VERIDED_SVM_KERNEL_ARGS
    "\n" VERIDED_SVM_MAX_ITER_ARG "\n\n" VERIDED_SVR_METHOD
    "scikit-learn\nequivalent: SVR(C=c, epsilon=epsilon, kernel=kernel, gamma=gamma or \"auto\", tol=1e-3).";
// The sum in the text worked out: with nu=0.5 and 100 rows, the multipliers of each class add up
// to 0.5 * 100 / 2 = 25.
constexpr const char kNuSvcDoc[] =
    "Nu-Support Vector Classification.\n"
    "\n"
    "Args:\n"
    "    nu: Upper bound on fraction of margin errors (default 0.5, must be in (0, 1]).\n" VERIDED_SVM_KERNEL_ARGS
    "\n" VERIDED_SVM_MAX_ITER_ARG "\n\n" VERIDED_SVM_GAMMA_NOTE
    "\n\nSMO on the nu dual, each class's multipliers summing to nu * n / 2, the pair chosen\n"
    "within a class by second-order gain, the margin then scaled to +-1. Two classes only;\n"
    "for more, wrap it in OneVsRestClassifier. scikit-learn equivalent: NuSVC(nu=nu,\n"
    "kernel=kernel, gamma=gamma or \"auto\", tol=1e-3).";
constexpr const char kNuSvrDoc[] =
    "Nu-Support Vector Regression.\n"
    "\n"
    "Args:\n"
    "    nu: Upper bound on fraction of support vectors (default 0.5, must be in (0, 1]).\n"
    "    c: Regularization parameter (default 1.0).\n" VERIDED_SVM_KERNEL_ARGS
    "\n" VERIDED_SVM_MAX_ITER_ARG "\n\n" VERIDED_SVR_METHOD
    "The tube's\nwidth follows from nu. scikit-learn equivalent: NuSVR(nu=nu, C=c, kernel=kernel,\n"
    "gamma=gamma or \"auto\", tol=1e-3).";

// The kernel and gamma lines are written out here instead of coming from VERIDED_SVM_KERNEL_ARGS,
// so an edit to that macro has to be repeated in this text.
constexpr const char kOneClassSvmDoc[] =
    "One-Class SVM for novelty/anomaly detection.\n"
    "\n"
    "Args:\n"
    "    nu: An upper bound on the fraction of outliers (default 0.5, must be in (0, 1]).\n"
    "    kernel: One of \"rbf\", \"linear\", \"poly\", \"sigmoid\" (default \"rbf\").\n"
    "    gamma: Kernel coefficient (None = 1/n_features).\n" VERIDED_SVM_MAX_ITER_ARG
    "\n\n" VERIDED_SVM_GAMMA_NOTE
    "\n\nfit takes a y, as the other estimators' fits do, and ignores its values and length\n"
    "(scikit-learn's fit takes none): fit(x, numpy.zeros(len(x))).";

#undef VERIDED_SVM_GAMMA_NOTE
#undef VERIDED_SVM_MAX_ITER_ARG
#undef VERIDED_SVR_METHOD
#undef VERIDED_SVM_KERNEL_ARGS

}  // namespace svm_classes
}  // namespace ml

// The parameter function passed to get_params is also the one passed to fresh_clone, so both see
// the same keywords; a new constructor argument has to be added to nu_machine_params too, or
// neither will carry it.
ClassDef<ml::PyOneClassSVM> PyClass<ml::PyOneClassSVM>::define() {
  using namespace ml::svm_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::PyOneClassSVM, &make_nu_machine<ml::PyOneClassSVM, svm::OneClassSVM>>(
      {kOneClassSvmDoc, "OneClassSVM(nu=0.5, kernel=\"rbf\", gamma=None, max_iter=-1)"},
      {arg("nu", 0.5), arg("kernel", "rbf"), arg("gamma", none), arg("max_iter", -1)})
      .method<&ml::form::reported_params<&nu_machine_params<svm::OneClassSVM, ml::PyOneClassSVM>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&nu_machine_params<svm::OneClassSVM, ml::PyOneClassSVM>>>(
          "__sklearn_clone__", "", {});
}
ClassDef<ml::PySVC> PyClass<ml::PySVC>::define() {
  using namespace ml::svm_classes;  // NOLINT: scoped to this definition
  // gamma defaults to none, which arrives in the constructor as an empty optional. max_iter needs
  // a signed type for its default of -1, while degree is unsigned.
  return ml::form::estimator_class<ml::PySVC, &make_svc>(
      {kSvcDoc, "SVC(c=1.0, kernel=\"rbf\", gamma=None, degree=3, coef0=0.0, max_iter=-1)"},
      {arg("c", 1.0), arg("kernel", "rbf"), arg("gamma", none), arg("degree", 3), arg("coef0", 0.0),
       arg("max_iter", -1)})
      .method<&ml::form::reported_params<&svc_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&svc_params>>("__sklearn_clone__", "", {});
}
ClassDef<ml::PySVR> PyClass<ml::PySVR>::define() {
  using namespace ml::svm_classes;  // NOLINT: scoped to this definition
  // SVR has no degree or coef0 in its argument list, which matches the false that svr_params
  // passes to solver_keywords.
  return ml::form::estimator_class<ml::PySVR, &make_svr>(
      {kSvrDoc, "SVR(c=1.0, epsilon=0.1, kernel=\"rbf\", gamma=None, max_iter=-1)"},
      {arg("c", 1.0), arg("epsilon", 0.1), arg("kernel", "rbf"), arg("gamma", none), arg("max_iter", -1)})
      .method<&ml::form::reported_params<&svr_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&svr_params>>("__sklearn_clone__", "", {});
}
ClassDef<ml::PyNuSVC> PyClass<ml::PyNuSVC>::define() {
  using namespace ml::svm_classes;  // NOLINT: scoped to this definition
  // Instantiates the same constructor and parameter templates as OneClassSVM, so a change to
  // either template affects both classes.
  return ml::form::estimator_class<ml::PyNuSVC, &make_nu_machine<ml::PyNuSVC, svm::NuSVC>>(
      {kNuSvcDoc, "NuSVC(nu=0.5, kernel=\"rbf\", gamma=None, max_iter=-1)"},
      {arg("nu", 0.5), arg("kernel", "rbf"), arg("gamma", none), arg("max_iter", -1)})
      .method<&ml::form::reported_params<&nu_machine_params<svm::NuSVC, ml::PyNuSVC>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&nu_machine_params<svm::NuSVC, ml::PyNuSVC>>>(
          "__sklearn_clone__", "", {});
}
ClassDef<ml::PyNuSVR> PyClass<ml::PyNuSVR>::define() {
  using namespace ml::svm_classes;  // NOLINT: scoped to this definition
  // Takes its own constructor and not make_nu_machine, since it needs c as well as nu and a
  // NuSvrConfig.
  return ml::form::estimator_class<ml::PyNuSVR, &make_nu_svr>(
      {kNuSvrDoc, "NuSVR(nu=0.5, c=1.0, kernel=\"rbf\", gamma=None, max_iter=-1)"},
      {arg("nu", 0.5), arg("c", 1.0), arg("kernel", "rbf"), arg("gamma", none), arg("max_iter", -1)})
      .method<&ml::form::reported_params<&nu_svr_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&nu_svr_params>>("__sklearn_clone__", "", {});
}

}  // namespace verided::py

// The discriminant, Gaussian process and canonical correlation classes: constructors that
// fill the library configurations; the Gaussian process always optimises its kernel's
// hyper-parameters, starting from the named leaf kernel with its parameters at 1.0.
#include "bindings/python/ml/discriminant_gp_classes.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/ml/estimator_row.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace discriminant_gp_classes {

namespace misc = ::verided::ml::misc;
using form::setting;

// The four leaf kernels by their exact names; the Matern smoothness stays 1.5.
PyResult<misc::GpKernel> parse_gp_kernel(const std::string& name) {
  // The names are compared exactly, lower case included. The 1.0 values are only where the
  // optimiser starts.
  if (name == "rbf") return misc::GpKernel(misc::RbfKernel{1.0});
  if (name == "matern") return misc::GpKernel(misc::MaternKernel{1.0, 1.5});
  if (name == "white") return misc::GpKernel(misc::WhiteKernel{1.0});
  if (name == "constant") return misc::GpKernel(misc::ConstantKernel{1.0});
  // The message lists the accepted names, so a kernel added above must be added to it as well.
  return std::unexpected(
      value_error(fmt::format("Unknown kernel '{}': expected 'rbf', 'matern', 'white', or 'constant'", name)));
}

// The name get_params gives back: the leaf kernels in the order of the kernel's alternatives.
// A sum or a product, which no constructor builds, shows its description.
std::string gp_kernel_name(const misc::GpKernel& kernel) {
  // The position in this table has to equal the position of the alternative in the kernel's
  // variant: index 1 must be the Matern kernel for "matern" to be right. Reordering the variant
  // would still compile and would report wrong names.
  static constexpr std::string_view kLeafNames[] = {"rbf", "matern", "white", "constant"};
  const std::size_t leaf = kernel.node().index();
  // Indices 0 to 3 have a name here. A higher index is a composite kernel and falls through to its
  // description, which parse_gp_kernel does not accept back.
  if (leaf < std::size(kLeafNames)) return std::string(kLeafNames[leaf]);
  return kernel.describe();
}

// Passed to configured_class as a template argument and not as a setting, so hyper-parameter
// optimisation has no keyword and cannot be turned off from Python.
void gaussian_process_fixed(misc::GaussianProcessConfig& config) { config.optimize_hyperparameters = true; }

constexpr const char kLdaDoc[] =
    "Linear Discriminant Analysis classifier.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components for reduction (None = auto).\n"
    "    shrinkage: Shrinkage parameter (None = no shrinkage).";
// A worked case of the formula below: with variances 1 and 3, no covariance and r = 0.5, the mean
// variance is 2, so 1 is added and the diagonal becomes 2 and 4. The scikit-learn formula gives 1
// and 2.
constexpr const char kQdaDoc[] =
    "Quadratic Discriminant Analysis classifier.\n"
    "\n"
    "Args:\n"
    "    reg_param: Regularization for per-class covariance (default 0.0).\n"
    "\n"
    "Against scikit-learn: reg_param r adds r times the class's mean variance to the\n"
    "diagonal of its covariance, S + r * trace(S) / p * I, where scikit-learn shrinks it\n"
    "towards the identity, (1 - r) * S + r * I; the two agree at reg_param=0 only.";
constexpr const char kGaussianProcessDoc[] =
    "Gaussian Process Regressor.\n"
    "\n"
    "Args:\n"
    "    kernel: Kernel type string: \"rbf\" (default), \"matern\", \"white\", \"constant\".\n"
    "    alpha: Noise level (default 1e-10).\n"
    "    n_restarts_optimizer: Number of optimizer restarts (default 5).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kCcaDoc[] =
    "Canonical Correlation Analysis.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 2).\n"
    "    max_iter: Maximum NIPALS iterations (default 500).\n"
    "    tol: Convergence tolerance (default 1e-6).\n"
    "\n"
    "Against scikit-learn's CCA: one NIPALS fit for one target whose x weights are X'u, the\n"
    "partial-least-squares weights, not the canonical (whitened) direction; inputs and\n"
    "target are always scaled and the target is deflated canonically. With one target the\n"
    "predictions are those of PLSRegression(n_components=1), not scikit-learn's CCA.";

}  // namespace discriminant_gp_classes
}  // namespace ml

ClassDef<ml::PyLinearDiscriminantAnalysis> PyClass<ml::PyLinearDiscriminantAnalysis>::define() {
  using namespace ml::discriminant_gp_classes;  // NOLINT: scoped to this definition
  using C = misc::LdaConfig;
  // Each setting ties a keyword to a configuration field and its default. The text signature
  // repeats keywords and defaults by hand, so both must change together. Both settings default to
  // None, which leaves the choice to the library.
  return ml::form::configured_class<ml::PyLinearDiscriminantAnalysis, misc::LinearDiscriminantAnalysis>(
      {kLdaDoc, "LinearDiscriminantAnalysis(n_components=None, shrinkage=None)"},
      setting<&C::n_components>("n_components", none), setting<&C::shrinkage>("shrinkage", none));
}
ClassDef<ml::PyQuadraticDiscriminantAnalysis> PyClass<ml::PyQuadraticDiscriminantAnalysis>::define() {
  using namespace ml::discriminant_gp_classes;  // NOLINT: scoped to this definition
  using C = misc::QdaConfig;
  // The single setting goes into its field without a parser; 0.0 means that no regularisation is
  // added.
  return ml::form::configured_class<ml::PyQuadraticDiscriminantAnalysis, misc::QuadraticDiscriminantAnalysis>(
      {kQdaDoc, "QuadraticDiscriminantAnalysis(reg_param=0.0)"}, setting<&C::reg_param>("reg_param", 0.0));
}
ClassDef<ml::PyGaussianProcessRegressor> PyClass<ml::PyGaussianProcessRegressor>::define() {
  using namespace ml::discriminant_gp_classes;  // NOLINT: scoped to this definition
  using C = misc::GaussianProcessConfig;
  // The kernel is the one setting with converters: parse_gp_kernel on the way in and
  // gp_kernel_name on the way out. "matern" is stored as a Matern kernel with 1.0 and 1.5, sits at
  // index 1 and is reported as "matern" again. The two functions must stay inverses for the leaf
  // names, or reported parameters could not rebuild the object.
  return ml::form::configured_class<ml::PyGaussianProcessRegressor, misc::GaussianProcessRegressor,
                                    &gaussian_process_fixed>(
      {kGaussianProcessDoc,
       "GaussianProcessRegressor(kernel=\"rbf\", alpha=1e-10, n_restarts_optimizer=5, random_state=None)"},
      setting<&C::kernel, &parse_gp_kernel, &gp_kernel_name>("kernel", "rbf"), setting<&C::alpha>("alpha", 1e-10),
      setting<&C::n_restarts_optimizer>("n_restarts_optimizer", 5), setting<&C::random_state>("random_state", none));
}
ClassDef<ml::PyCCA> PyClass<ml::PyCCA>::define() {
  using namespace ml::discriminant_gp_classes;  // NOLINT: scoped to this definition
  using C = misc::CcaConfig;
  // The three defaults are written out again in the signature and in the docstring, so a change
  // has to be made in each place.
  return ml::form::configured_class<ml::PyCCA, misc::CCA>(
      {kCcaDoc, "CCA(n_components=2, max_iter=500, tol=1e-6)"}, setting<&C::n_components>("n_components", 2),
      setting<&C::max_iter>("max_iter", 500), setting<&C::tol>("tol", 1e-6));
}

}  // namespace verided::py

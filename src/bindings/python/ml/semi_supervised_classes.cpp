// LabelSpreading, PLSRegression and MultinomialNB: constructors that build the library
// configurations, on the shared estimator form.
#include <cstdint>
#include <memory>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace semi_supervised_classes {

namespace misc = ::verided::ml::misc;
using form::iteration_limit;

PyLabelSpreading make_label_spreading(std::uint64_t n_neighbors, std::uint64_t max_iter, double tol, double gamma,
                                      double alpha) {
  misc::LabelSpreadingConfig config;
  config.n_neighbors = iteration_limit(n_neighbors);
  config.max_iter = iteration_limit(max_iter);
  config.tol = tol;
  config.gamma = gamma;
  config.alpha = alpha;
  return form::holding<LabelSpreadingTag>(std::make_unique<misc::LabelSpreading>(config));
}

PyPLSRegression make_pls_regression(std::uint64_t n_components, std::uint64_t max_iter, double tol, BoolArg scale) {
  misc::PlsConfig config;
  config.n_components = iteration_limit(n_components);
  config.max_iter = iteration_limit(max_iter);
  config.tol = tol;
  config.scale = scale;
  return form::holding<PLSRegressionTag>(std::make_unique<misc::PLSRegression>(config));
}

PyMultinomialNB make_multinomial_nb(double alpha) {
  misc::MultinomialNbConfig config;
  config.alpha = alpha;
  return form::holding<MultinomialNBTag>(std::make_unique<misc::MultinomialNB>(config));
}

constexpr const char kLabelSpreadingDoc[] =
    "Semi-supervised label spreading (with clamping).\n"
    "\n"
    "Args:\n"
    "    n_neighbors: k-NN graph neighbors (default 7).\n"
    "    max_iter: Max iterations (default 30).\n"
    "    tol: Convergence tolerance (default 1e-3).\n"
    "    gamma: RBF bandwidth (default 20.0).\n"
    "    alpha: Clamping factor (default 0.2).";
constexpr const char kPlsRegressionDoc[] =
    "Partial Least Squares Regression.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 2).\n"
    "    max_iter: Maximum NIPALS iterations (default 500).\n"
    "    tol: Convergence tolerance (default 1e-6).\n"
    "    scale: Whether to scale X and Y (default True).";

}  // namespace semi_supervised_classes
}  // namespace ml

ClassDef<ml::PyLabelSpreading> PyClass<ml::PyLabelSpreading>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::LabelSpreadingTag, &make_label_spreading>(
      kLabelSpreadingDoc, "LabelSpreading(n_neighbors=7, max_iter=30, tol=1e-3, gamma=20.0, alpha=0.2)",
      {arg("n_neighbors", 7), arg("max_iter", 30), arg("tol", 0.001), arg("gamma", 20.0), arg("alpha", 0.2)});
}
ClassDef<ml::PyPLSRegression> PyClass<ml::PyPLSRegression>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::PLSRegressionTag, &make_pls_regression>(
      kPlsRegressionDoc, "PLSRegression(n_components=2, max_iter=500, tol=1e-6, scale=True)",
      {arg("n_components", 2), arg("max_iter", 500), arg("tol", 1e-6), arg("scale", true)});
}
ClassDef<ml::PyMultinomialNB> PyClass<ml::PyMultinomialNB>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::MultinomialNBTag, &make_multinomial_nb>("", "MultinomialNB(alpha=1.0)",
                                                                               {arg("alpha", 1.0)});
}

}  // namespace verided::py

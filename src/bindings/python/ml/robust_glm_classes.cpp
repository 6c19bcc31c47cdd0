// Constructors and documentation of the robust and generalised linear regressor classes.
// The random seeds are fixed so that the same data give the same model on every run.
#include "bindings/python/ml/robust_glm_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace robust_glm_ops {

namespace linear = ::verided::ml::linear;
using form::holding;
using form::iteration_limit;

constexpr std::uint64_t kFixedSeed = 42;
constexpr double kGlmTol = 0.0001;

PyRANSACRegressor make_ransac(std::uint64_t max_trials, BoolArg fit_intercept) {
  linear::RANSACRegressorConfig config;
  config.min_samples = std::nullopt;
  config.residual_threshold = std::nullopt;
  config.max_trials = iteration_limit(max_trials);
  config.random_state = kFixedSeed;
  config.fit_intercept = fit_intercept;
  return holding<RANSACRegressorTag>(std::make_unique<linear::RANSACRegressor>(config));
}

PyTheilSenRegressor make_theil_sen(std::uint64_t max_subpopulation, BoolArg fit_intercept) {
  linear::TheilSenRegressorConfig config;
  config.max_subpopulation = iteration_limit(max_subpopulation);
  config.random_state = kFixedSeed;
  config.fit_intercept = fit_intercept;
  return holding<TheilSenRegressorTag>(std::make_unique<linear::TheilSenRegressor>(config));
}

PyPoissonRegressor make_poisson(double alpha, BoolArg fit_intercept, std::uint64_t max_iter) {
  linear::PoissonRegressorConfig config;
  config.alpha = alpha;
  config.max_iter = iteration_limit(max_iter);
  config.tol = kGlmTol;
  config.fit_intercept = fit_intercept;
  return holding<PoissonRegressorTag>(std::make_unique<linear::PoissonRegressor>(config));
}

PyTweedieRegressor make_tweedie(double power, double alpha, BoolArg fit_intercept, std::uint64_t max_iter) {
  linear::TweedieRegressorConfig config;
  config.power = power;
  config.alpha = alpha;
  config.max_iter = iteration_limit(max_iter);
  config.tol = kGlmTol;
  config.fit_intercept = fit_intercept;
  return holding<TweedieRegressorTag>(std::make_unique<linear::TweedieRegressor>(config));
}

constexpr const char kRansacDoc[] =
    "RANSAC (Random Sample Consensus) robust meta-estimator.\n"
    "\n"
    "Args:\n"
    "    max_trials: Maximum RANSAC iterations (default 100).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
constexpr const char kTheilSenDoc[] =
    "Theil-Sen regressor: median of pairwise slopes (high breakdown point).\n"
    "\n"
    "Args:\n"
    "    max_subpopulation: Maximum subsamples to consider (default 10000).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
constexpr const char kPoissonDoc[] =
    "Poisson regressor (GLM for count data, uses log link).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 100).";
constexpr const char kTweedieDoc[] =
    "Tweedie regressor (GLM with parameterized power: 0=Gaussian, 1=Poisson, 2=Gamma).\n"
    "\n"
    "Args:\n"
    "    power: Tweedie power (default 0.0).\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 100).";

}  // namespace robust_glm_ops
}  // namespace ml

ClassDef<ml::PyRANSACRegressor> PyClass<ml::PyRANSACRegressor>::define() {
  using namespace ml;                 // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::robust_glm_ops;  // NOLINT: as above
  return form::estimator_class<RANSACRegressorTag, &make_ransac>(
      kRansacDoc, "RANSACRegressor(max_trials=100, fit_intercept=True)",
      {arg("max_trials", 100), arg("fit_intercept", true)});
}
ClassDef<ml::PyTheilSenRegressor> PyClass<ml::PyTheilSenRegressor>::define() {
  using namespace ml;                 // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::robust_glm_ops;  // NOLINT: as above
  return form::estimator_class<TheilSenRegressorTag, &make_theil_sen>(
      kTheilSenDoc, "TheilSenRegressor(max_subpopulation=10000, fit_intercept=True)",
      {arg("max_subpopulation", 10000), arg("fit_intercept", true)});
}
ClassDef<ml::PyPoissonRegressor> PyClass<ml::PyPoissonRegressor>::define() {
  using namespace ml;                 // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::robust_glm_ops;  // NOLINT: as above
  return form::estimator_class<PoissonRegressorTag, &make_poisson>(
      kPoissonDoc, "PoissonRegressor(alpha=1.0, fit_intercept=True, max_iter=100)",
      {arg("alpha", 1.0), arg("fit_intercept", true), arg("max_iter", 100)});
}
ClassDef<ml::PyTweedieRegressor> PyClass<ml::PyTweedieRegressor>::define() {
  using namespace ml;                 // NOLINT: scoped to this definition (unity batches share a file)
  using namespace ml::robust_glm_ops;  // NOLINT: as above
  return form::estimator_class<TweedieRegressorTag, &make_tweedie>(
      kTweedieDoc, "TweedieRegressor(power=0.0, alpha=1.0, fit_intercept=True, max_iter=100)",
      {arg("power", 0.0), arg("alpha", 1.0), arg("fit_intercept", true), arg("max_iter", 100)});
}

}  // namespace verided::py

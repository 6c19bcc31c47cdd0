// The rows of the robust and generalised linear regressor classes: settings and documentation.
// The random seeds are fixed so that the same data give the same model on every run.
#include "bindings/python/ml/robust_glm_classes.hpp"

#include <cstdint>
#include <optional>

#include "bindings/python/ml/estimator_row.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace robust_glm_ops {

namespace linear = ::verided::ml::linear;
using form::setting;

// Used by both the RANSAC and the Theil-Sen rows, so a new value can change the models that both
// classes fit from unchanged data.
constexpr std::uint64_t kFixedSeed = 42;
// Goes into the tol field of the Poisson and Tweedie configurations. Neither class offers it as a
// Python setting, so callers cannot override it.
constexpr double kGlmTol = 0.0001;

// Sets the fields that the Python constructor does not offer. The two optional fields are reset to
// nullopt explicitly, so the outcome does not rest on the defaults of the engine's configuration
// type.
void ransac_fixed(linear::RANSACRegressorConfig& config) {
  config.min_samples = std::nullopt;
  config.residual_threshold = std::nullopt;
  config.random_state = kFixedSeed;
}

void theil_sen_fixed(linear::TheilSenRegressorConfig& config) { config.random_state = kFixedSeed; }

// A template because the Poisson and Tweedie configurations are separate types; all it needs from
// Config is a tol field that accepts a double.
template <class Config>
void glm_fixed(Config& config) {
  config.tol = kGlmTol;
}

// Each default is written three times for a class: in this text, in the signature string and in
// the setting call. Nothing ties the three together, so they must be changed as one.
constexpr const char kRansacDoc[] =
    "RANSAC (Random Sample Consensus) robust meta-estimator.\n"
    "\n"
    "Args:\n"
    "    max_trials: Maximum RANSAC iterations (default 100).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";
// Coordinate-wise means that each column takes its median alone: subset fits (0, 3), (1, 1) and
// (5, 2) give (1, 2), which is none of the three.
constexpr const char kTheilSenDoc[] =
    "Theil-Sen regressor: median of pairwise slopes (high breakdown point).\n"
    "\n"
    "Args:\n"
    "    max_subpopulation: Maximum subsamples to consider (default 10000).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "\n"
    "Against scikit-learn's TheilSenRegressor: coef and intercept are coordinate-wise\n"
    "medians of the subset fits (feature by feature), not their spatial median, so the two\n"
    "agree on centred, standardised columns but the intercept median drifts on uncentred\n"
    "ones: centre x first.";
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
    "    max_iter: Maximum iterations (default 100).\n"
    "\n"
    "Against scikit-learn's TweedieRegressor: the link is the log link at every power,\n"
    "power 0 included, where scikit-learn's link=\"auto\" takes the identity link for\n"
    "power <= 0; TweedieRegressor(link=\"log\") there fits what this class fits.";

}  // namespace robust_glm_ops
}  // namespace ml

// Each of these definitions joins a Python type, the engine estimator behind it and the function
// that fills in the fixed fields. A setting call then links one configuration field to its Python
// name and default.
ClassDef<ml::PyRANSACRegressor> PyClass<ml::PyRANSACRegressor>::define() {
  using namespace ml::robust_glm_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::RANSACRegressorConfig;
  return ml::form::configured_class<ml::PyRANSACRegressor, linear::RANSACRegressor, &ransac_fixed>(
      {kRansacDoc, "RANSACRegressor(max_trials=100, fit_intercept=True)"}, setting<&C::max_trials>("max_trials", 100),
      setting<&C::fit_intercept>("fit_intercept", true));
}
ClassDef<ml::PyTheilSenRegressor> PyClass<ml::PyTheilSenRegressor>::define() {
  using namespace ml::robust_glm_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::TheilSenRegressorConfig;
  // The fixing function is a template argument and must match this estimator's configuration type,
  // which is why each configuration needs its own function or template instance.
  return ml::form::configured_class<ml::PyTheilSenRegressor, linear::TheilSenRegressor, &theil_sen_fixed>(
      {kTheilSenDoc, "TheilSenRegressor(max_subpopulation=10000, fit_intercept=True)"},
      setting<&C::max_subpopulation>("max_subpopulation", 10000), setting<&C::fit_intercept>("fit_intercept", true));
}
ClassDef<ml::PyPoissonRegressor> PyClass<ml::PyPoissonRegressor>::define() {
  using namespace ml::robust_glm_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::PoissonRegressorConfig;
  // Naming glm_fixed<C> picks the instance for the Poisson configuration, and C is the same type
  // whose fields the settings point to, so the two cannot drift apart.
  return ml::form::configured_class<ml::PyPoissonRegressor, linear::PoissonRegressor, &glm_fixed<C>>(
      {kPoissonDoc, "PoissonRegressor(alpha=1.0, fit_intercept=True, max_iter=100)"}, setting<&C::alpha>("alpha", 1.0),
      setting<&C::fit_intercept>("fit_intercept", true), setting<&C::max_iter>("max_iter", 100));
}
ClassDef<ml::PyTweedieRegressor> PyClass<ml::PyTweedieRegressor>::define() {
  using namespace ml::robust_glm_ops;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::TweedieRegressorConfig;
  // power is listed first, as in the signature string, so by that signature TweedieRegressor(1.0,
  // 0.5) means power 1.0 and alpha 0.5, whereas the first argument of PoissonRegressor is alpha.
  // Reordering the settings would change the meaning of positional calls.
  return ml::form::configured_class<ml::PyTweedieRegressor, linear::TweedieRegressor, &glm_fixed<C>>(
      {kTweedieDoc, "TweedieRegressor(power=0.0, alpha=1.0, fit_intercept=True, max_iter=100)"},
      setting<&C::power>("power", 0.0), setting<&C::alpha>("alpha", 1.0),
      setting<&C::fit_intercept>("fit_intercept", true), setting<&C::max_iter>("max_iter", 100));
}

}  // namespace verided::py

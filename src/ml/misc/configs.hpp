// The configuration records of the miscellaneous estimators (naive Bayes, discriminant
// analysis, Gaussian process, multilayer perceptrons, calibration, isotonic regression,
// partial least squares and canonical correlation, label propagation and spreading, and
// the restricted Boltzmann machine), with the defaults the registry builds them from. Each
// record lists the keys params writes and with_params reads (apply); fields without a key
// are carried over unchanged. Counts taken from a map are kept signed so that fit can
// refuse a negative one. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/param.hpp"
#include "ml/misc/gp_kernel.hpp"

namespace verided::ml::misc {

using core::MlError;
using core::ParamMap;

#define VERIDED_MISC_CONFIG(Type)                   \
  ParamMap params() const;                          \
  Result<void, MlError> apply(const ParamMap& map); \
  bool operator==(const Type&) const = default;

struct GaussianNbConfig {
  double var_smoothing = 1e-9;
  VERIDED_MISC_CONFIG(GaussianNbConfig)
};

struct BernoulliNbConfig {
  double alpha = 1.0;
  double binarize = 0.0;  // no key
  VERIDED_MISC_CONFIG(BernoulliNbConfig)
};

struct MultinomialNbConfig {
  double alpha = 1.0;
  VERIDED_MISC_CONFIG(MultinomialNbConfig)
};

struct LdaConfig {
  std::optional<std::int64_t> n_components;
  std::optional<double> shrinkage;
  VERIDED_MISC_CONFIG(LdaConfig)
};

struct QdaConfig {
  double reg_param = 0.0;
  VERIDED_MISC_CONFIG(QdaConfig)
};

struct GaussianProcessConfig {
  GpKernel kernel;  // the start of the hyper-parameter search; no key
  double alpha = 1e-10;
  std::int64_t n_restarts_optimizer = 5;
  bool optimize_hyperparameters = true;
  std::optional<std::uint64_t> random_state;  // no key
  VERIDED_MISC_CONFIG(GaussianProcessConfig)
};

// Shared by MLPClassifier and MLPRegressor.
struct MlpConfig {
  std::vector<std::uint64_t> hidden_layer_sizes = {100};  // no key
  std::string activation = "relu";                        // no key
  std::string solver = "adam";                            // no key
  double alpha = 1e-4;
  double learning_rate_init = 0.001;
  std::int64_t max_iter = 200;
  double tol = 1e-4;
  std::optional<std::uint64_t> batch_size;    // none: min(n_samples, 200); no key
  std::optional<std::uint64_t> random_state;  // no key
  VERIDED_MISC_CONFIG(MlpConfig)
};

struct CalibratedClassifierConfig {
  std::string method = "sigmoid";  // "sigmoid" or "isotonic"; another text is refused
  std::int64_t cv = 5;
  VERIDED_MISC_CONFIG(CalibratedClassifierConfig)
};

// What an isotonic fit predicts outside its training range.
enum class OutOfBounds : std::uint8_t { Clip = 0, Nan = 1, Error = 2 };

struct IsotonicConfig {
  bool increasing = true;
  OutOfBounds out_of_bounds = OutOfBounds::Clip;  // no key
  // The direction from the data: increasing unless the Spearman correlation of x and y is
  // negative (or undefined); `increasing` is then ignored. Key "increasing" = "auto".
  bool auto_direction = false;
  // Bounds on the fitted values ("y_min", "y_max").
  std::optional<double> y_min, y_max;
  VERIDED_MISC_CONFIG(IsotonicConfig)
};

// Shared by PLSRegression and PLSCanonical.
struct PlsConfig {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  double tol = 1e-6;
  bool scale = true;
  VERIDED_MISC_CONFIG(PlsConfig)
};

struct CcaConfig {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  double tol = 1e-6;
  VERIDED_MISC_CONFIG(CcaConfig)
};

// The registry starts label propagation at 1000 iterations (the Python classes at 30).
struct LabelPropagationConfig {
  std::int64_t n_neighbors = 7;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double gamma = 20.0;
  VERIDED_MISC_CONFIG(LabelPropagationConfig)
};

struct LabelSpreadingConfig {
  std::int64_t n_neighbors = 7;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double gamma = 20.0;
  double alpha = 0.2;
  VERIDED_MISC_CONFIG(LabelSpreadingConfig)
};

// A transformer, not an estimator: it has no registration until the transformer registry
// exists.
struct BernoulliRbmConfig {
  std::int64_t n_components = 256;
  double learning_rate = 0.1;
  std::int64_t batch_size = 10;
  std::int64_t n_iter = 10;
  std::optional<std::uint64_t> random_state;  // no key
  VERIDED_MISC_CONFIG(BernoulliRbmConfig)
};

#undef VERIDED_MISC_CONFIG

}  // namespace verided::ml::misc

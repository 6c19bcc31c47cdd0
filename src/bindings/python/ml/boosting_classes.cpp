// The gradient boosting classes: classic stage-wise boosting of regression trees, and
// boosting of trees grown on per-feature histograms.
#include "bindings/python/ml/boosting_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "bindings/python/ml/estimator_form.hpp"
#include "core/saturating.hpp"
#include "ml/boost/estimators.hpp"

namespace verided::py {

// A histogram bin count: read as a signed 32-bit integer (beyond that range the
// interpreter's own overflow text), then held to 0 to 255.
namespace ml::boosting_classes {
struct BinCount {
  std::uint8_t value = 255;
};
}  // namespace ml::boosting_classes

template <>
struct Loader<ml::boosting_classes::BinCount> {
  bool load(PyObject* o) {
    Loader<std::int32_t> narrow;
    if (!narrow.load(o)) return false;
    if (narrow.value < 0 || narrow.value > 255) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    value.value = static_cast<std::uint8_t>(narrow.value);
    return true;
  }
  ml::boosting_classes::BinCount get() { return value; }
  ml::boosting_classes::BinCount value;
};

namespace ml {
namespace boosting_classes {

namespace boost = ::verided::ml::boost;
using ::verided::core::saturating_narrow;
using form::holding;

// The library keeps counts signed (parameter maps carry them); larger ones saturate.
std::int64_t count(std::uint64_t given) { return saturating_narrow<std::int64_t>(given); }

// The settings both gradient boosting classes take from Python: every row in every stage,
// the smallest split and no fixed seed.
template <class Config>
Config gradient_boosting_config(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth) {
  Config config;
  config.random_state = std::nullopt;
  config.n_estimators = count(n_estimators);
  config.learning_rate = learning_rate;
  config.max_depth = count(max_depth);
  config.min_samples_split = 2;
  config.subsample = 1.0;
  return config;
}

PyGradientBoostingClassifier make_gradient_boosting_classifier(std::uint64_t n_estimators, double learning_rate,
                                                               std::uint64_t max_depth) {
  auto config =
      gradient_boosting_config<boost::GradientBoostingClassifierConfig>(n_estimators, learning_rate, max_depth);
  config.loss_check_from = std::nullopt;  // no early stopping
  config.tol = 1e-4;
  return holding<GradientBoostingClassifierTag>(std::make_unique<boost::GradientBoostingClassifier>(config));
}

PyGradientBoostingRegressor make_gradient_boosting_regressor(std::uint64_t n_estimators, double learning_rate,
                                                             std::uint64_t max_depth) {
  auto config =
      gradient_boosting_config<boost::GradientBoostingRegressorConfig>(n_estimators, learning_rate, max_depth);
  config.loss = boost::GbLoss::SquaredError;
  config.monotone_constraints = std::nullopt;
  return holding<GradientBoostingRegressorTag>(std::make_unique<boost::GradientBoostingRegressor>(config));
}

// The settings both histogram boosting classes take from Python, with the fixed leaf size,
// no L2 penalty and quantile bins.
template <class Config>
Config hist_boosting_config(std::uint64_t max_iter, double learning_rate, std::uint64_t max_depth, BinCount max_bins) {
  Config config;
  config.max_iter = count(max_iter);
  config.learning_rate = learning_rate;
  config.max_depth = count(max_depth);
  config.min_samples_leaf = 20;
  config.l2_regularization = 0.0;
  config.uniform_bins = false;
  config.max_bins = max_bins.value;
  return config;
}

PyHistGradientBoostingRegressor make_hist_gradient_boosting_regressor(std::uint64_t max_iter, double learning_rate,
                                                                      std::uint64_t max_depth, BinCount max_bins) {
  auto config = hist_boosting_config<boost::HistGradientBoostingRegressorConfig>(max_iter, learning_rate, max_depth,
                                                                                max_bins);
  config.goss = std::nullopt;
  config.random_state = std::nullopt;
  config.monotone_constraints = std::nullopt;
  return holding<HistGradientBoostingRegressorTag>(std::make_unique<boost::HistGradientBoostingRegressor>(config));
}

PyHistGradientBoostingClassifier make_hist_gradient_boosting_classifier(std::uint64_t max_iter, double learning_rate,
                                                                        std::uint64_t max_depth, BinCount max_bins) {
  auto config = hist_boosting_config<boost::HistGradientBoostingClassifierConfig>(max_iter, learning_rate, max_depth,
                                                                                 max_bins);
  return holding<HistGradientBoostingClassifierTag>(std::make_unique<boost::HistGradientBoostingClassifier>(config));
}

constexpr const char kGradientBoostingClassifierDoc[] =
    "Gradient Boosting Classifier.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of boosting stages (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum depth per tree (default 3).";
constexpr const char kGradientBoostingRegressorDoc[] =
    "Gradient Boosting Regressor.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of boosting stages (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum depth per tree (default 3).";
constexpr const char kHistGradientBoostingRegressorDoc[] =
    "Histogram-based Gradient Boosting Regressor (LightGBM-style).\n"
    "\n"
    "Args:\n"
    "    max_iter: Number of boosting iterations (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum tree depth (default 6).\n"
    "    max_bins: Maximum number of histogram bins (default 255).";
constexpr const char kHistGradientBoostingClassifierDoc[] =
    "Histogram-based Gradient Boosting Classifier (LightGBM-style).\n"
    "\n"
    "Args:\n"
    "    max_iter: Number of boosting iterations (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum tree depth (default 6).\n"
    "    max_bins: Maximum number of histogram bins (default 255).";

}  // namespace boosting_classes
}  // namespace ml

ClassDef<ml::PyGradientBoostingClassifier> PyClass<ml::PyGradientBoostingClassifier>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::GradientBoostingClassifierTag, &make_gradient_boosting_classifier>(
      kGradientBoostingClassifierDoc, "GradientBoostingClassifier(n_estimators=100, learning_rate=0.1, max_depth=3)",
      {arg("n_estimators", 100), arg("learning_rate", 0.1), arg("max_depth", 3)});
}
ClassDef<ml::PyGradientBoostingRegressor> PyClass<ml::PyGradientBoostingRegressor>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::GradientBoostingRegressorTag, &make_gradient_boosting_regressor>(
      kGradientBoostingRegressorDoc, "GradientBoostingRegressor(n_estimators=100, learning_rate=0.1, max_depth=3)",
      {arg("n_estimators", 100), arg("learning_rate", 0.1), arg("max_depth", 3)});
}
ClassDef<ml::PyHistGradientBoostingRegressor> PyClass<ml::PyHistGradientBoostingRegressor>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::HistGradientBoostingRegressorTag, &make_hist_gradient_boosting_regressor>(
      kHistGradientBoostingRegressorDoc,
      "HistGradientBoostingRegressor(max_iter=100, learning_rate=0.1, max_depth=6, max_bins=255)",
      {arg("max_iter", 100), arg("learning_rate", 0.1), arg("max_depth", 6), arg("max_bins", 255)});
}
ClassDef<ml::PyHistGradientBoostingClassifier> PyClass<ml::PyHistGradientBoostingClassifier>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::HistGradientBoostingClassifierTag, &make_hist_gradient_boosting_classifier>(
      kHistGradientBoostingClassifierDoc,
      "HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6, max_bins=255)",
      {arg("max_iter", 100), arg("learning_rate", 0.1), arg("max_depth", 6), arg("max_bins", 255)});
}

}  // namespace verided::py

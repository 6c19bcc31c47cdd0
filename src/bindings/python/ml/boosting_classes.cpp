// The gradient boosting classes: classic stage-wise boosting of regression trees, and
// boosting of trees grown on per-feature histograms; their rows on the shared estimator form.
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/ml/boosting_classes.hpp"

#include <cstdint>
#include <optional>
#include <tuple>

#include "bindings/python/ml/estimator_row.hpp"
#include "ml/boost/estimators.hpp"

namespace verided::py {

// A histogram bin count: read as a signed 32-bit integer (beyond that range the
// interpreter's own overflow text), then held to 0 to 255.
namespace ml::boosting_classes {
// A type of its own, so that the Loader below applies to this one argument and leaves the loading
// of other integers alone. The value fits std::uint8_t, whose largest value is also the default.
struct BinCount {
  std::uint8_t value = 255;
};
}  // namespace ml::boosting_classes

template <>
struct Loader<ml::boosting_classes::BinCount> {
  bool load(PyObject* o) {
    Loader<CountArg<std::int32_t>> narrow;  // a bool is no count of bins
    if (!narrow.load(o)) return false;
    // Checked before the narrowing cast, which would wrap silently: 256 would become 0 and -1
    // would become 255. Both ends of the range are accepted, so 0 passes here.
    if (narrow.value.value < 0 || narrow.value.value > 255) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    value.value = static_cast<std::uint8_t>(narrow.value.value);
    return true;
  }
  ml::boosting_classes::BinCount get() { return value; }
  ml::boosting_classes::BinCount value;
};

namespace ml {
namespace boosting_classes {

namespace boost = ::verided::ml::boost;
using form::setting;

// Handed to setting() as the conversion for max_bins. Widening from 8 to 64 bits loses nothing,
// and the range was already held by the Loader.
std::int64_t bin_count(BinCount given) { return given.value; }

// What both gradient boosting classes keep fixed: every row in every stage, the smallest
// split and no fixed seed.
template <class Config>
void gradient_boosting_fixed(Config& config) {
  // None of these three fields is a Python argument, so they are assigned here and do not depend
  // on the defaults of the config struct.
  config.random_state = std::nullopt;
  config.min_samples_split = 2;
  config.subsample = 1.0;
}
// The shared values come first, then the fields that only the classifier sets. The function is a
// template argument of configured_class, so its parameter type has to match the estimator's
// config.
void gb_classifier_fixed(boost::GradientBoostingClassifierConfig& config) {
  gradient_boosting_fixed(config);
  config.loss_check_from = std::nullopt;  // no early stopping
  config.tol = 1e-4;
}
// Beyond the shared values, pins the squared error loss and leaves the trees without monotone
// constraints; neither can be chosen from Python.
void gb_regressor_fixed(boost::GradientBoostingRegressorConfig& config) {
  gradient_boosting_fixed(config);
  config.loss = boost::GbLoss::SquaredError;
  config.monotone_constraints = std::nullopt;
}
template <class Config>
auto gradient_boosting_settings() {
  // Each entry ties a config member to its Python keyword and default. Both configs must have
  // members with these names, since the template takes their addresses. The defaults are also
  // written out in the signature texts and docstrings below, so a change here has to be made there
  // too.
  return std::tuple(setting<&Config::n_estimators>("n_estimators", 100),
                    setting<&Config::learning_rate>("learning_rate", 0.1), setting<&Config::max_depth>("max_depth", 3));
}

// What both histogram boosting classes keep fixed: the leaf size, no L2 penalty and quantile
// bins.
template <class Config>
void hist_boosting_fixed(Config& config) {
  // Like the values of gradient_boosting_fixed, these are not offered to Python and hold for the
  // regressor and the classifier alike.
  config.min_samples_leaf = 20;
  config.l2_regularization = 0.0;
  config.uniform_bins = false;
}
// Switches off three options that are set for the regressor alone; the classifier uses
// hist_boosting_fixed directly.
void hist_regressor_fixed(boost::HistGradientBoostingRegressorConfig& config) {
  hist_boosting_fixed(config);
  config.goss = std::nullopt;
  config.random_state = std::nullopt;
  config.monotone_constraints = std::nullopt;
}
template <class Config>
auto hist_boosting_settings() {
  // Here max_iter takes the place of n_estimators, and the default depth is 6 instead of 3. Only
  // max_bins needs a conversion: it arrives as a BinCount, so a value such as 300 is refused
  // before it can reach the config. Its default of 255 is also the largest value accepted.
  return std::tuple(setting<&Config::max_iter>("max_iter", 100), setting<&Config::learning_rate>("learning_rate", 0.1),
                    setting<&Config::max_depth>("max_depth", 6),
                    setting<&Config::max_bins, &bin_count>("max_bins", 255));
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

// Joins the Python object type, the engine estimator and the function for the fixed fields as
// template arguments, then passes the texts and the settings. The signature text is a plain string
// that nothing here checks against the settings.
ClassDef<ml::PyGradientBoostingClassifier> PyClass<ml::PyGradientBoostingClassifier>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::configured_class<ml::PyGradientBoostingClassifier, boost::GradientBoostingClassifier,
                                    &gb_classifier_fixed>(
      {kGradientBoostingClassifierDoc, "GradientBoostingClassifier(n_estimators=100, learning_rate=0.1, max_depth=3)"},
      gradient_boosting_settings<boost::GradientBoostingClassifierConfig>());
}
// Uses the same settings template as the classifier, instantiated for the regressor's config, so
// both classes take the same three arguments with the same defaults.
ClassDef<ml::PyGradientBoostingRegressor> PyClass<ml::PyGradientBoostingRegressor>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::configured_class<ml::PyGradientBoostingRegressor, boost::GradientBoostingRegressor,
                                    &gb_regressor_fixed>(
      {kGradientBoostingRegressorDoc, "GradientBoostingRegressor(n_estimators=100, learning_rate=0.1, max_depth=3)"},
      gradient_boosting_settings<boost::GradientBoostingRegressorConfig>());
}
// The settings use the histogram config, so the keywords are max_iter and max_bins, and there is
// no n_estimators.
ClassDef<ml::PyHistGradientBoostingRegressor> PyClass<ml::PyHistGradientBoostingRegressor>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  return ml::form::configured_class<ml::PyHistGradientBoostingRegressor, boost::HistGradientBoostingRegressor,
                                    &hist_regressor_fixed>(
      {kHistGradientBoostingRegressorDoc,
       "HistGradientBoostingRegressor(max_iter=100, learning_rate=0.1, max_depth=6, max_bins=255)"},
      hist_boosting_settings<boost::HistGradientBoostingRegressorConfig>());
}
ClassDef<ml::PyHistGradientBoostingClassifier> PyClass<ml::PyHistGradientBoostingClassifier>::define() {
  using namespace ml::boosting_classes;  // NOLINT: scoped to this definition
  using C = boost::HistGradientBoostingClassifierConfig;
  // No function specific to the classifier is needed: hist_boosting_fixed is instantiated for its
  // config and passed directly. A field to be fixed for this class alone would need a function
  // like hist_regressor_fixed.
  return ml::form::configured_class<ml::PyHistGradientBoostingClassifier, boost::HistGradientBoostingClassifier,
                                    &hist_boosting_fixed<C>>(
      {kHistGradientBoostingClassifierDoc,
       "HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6, max_bins=255)"},
      hist_boosting_settings<C>());
}

}  // namespace verided::py

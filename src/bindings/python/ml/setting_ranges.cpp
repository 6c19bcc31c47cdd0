/*
 * Tests estimator settings and count inputs, and words the ValueError when one is out of range. An
 * estimator arrives as a base reference; its concrete type is found by trying a list of models in
 * turn, and the configuration of the first match goes through check_settings_of, which calls back
 * into check_setting for the fields it has. The first failure ends the check.
 */
#include "bindings/python/ml/setting_ranges.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "ml/boost/estimators.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::py::ml {

namespace {

namespace boost = ::verided::ml::boost;
namespace ensemble = ::verided::ml::ensemble;
namespace tree = ::verided::ml::tree;
namespace lib = ::verided::ml::core;

// Infinities and NaN are spelled out here so that the message does not depend on the formatter's
// own words for them.
std::string number_text(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "NaN";
  return fmt::format("{}", value);
}

// Brackets follow interval notation: kOutlierShare reads "(0, 0.5]".
std::string range_text(SettingRange range) {
  return fmt::format("{}{}, {}{}", range.low_included ? '[' : '(', number_text(range.low), number_text(range.high),
                     range.high_included ? ']' : ')');
}

// With kOutlierShare 0.5 passes and 0 fails. An excluded infinite end also refuses infinity
// itself, since inf < inf is false.
bool within(double value, SettingRange range) {
  const bool above = range.low_included ? value >= range.low : value > range.low;
  const bool below = range.high_included ? value <= range.high : value < range.high;
  return above && below;  // false for NaN
}

// The configuration of `estimator` when it is a `Model`, checked; none when it is not.
template <class Model>
std::optional<PyResult<void>> check_if(const lib::Estimator& estimator) {
  const auto* model = dynamic_cast<const Model*>(&estimator);
  if (model == nullptr) return std::nullopt;
  // Decided at compile time: a configuration that has a base member is checked through that member
  // alone.
  if constexpr (requires { model->config().base; })
    return check_settings_of(model->config().base);
  else
    return check_settings_of(model->config());
}

template <class... Models>
PyResult<void> check_first_match(const lib::Estimator& estimator) {
  // The fold stops at the first model that matches, whether its settings passed or failed, because
  // the outer optional then has a value. A RandomForestRegressor is found on the sixth try.
  std::optional<PyResult<void>> done;
  ((done = check_if<Models>(estimator), done.has_value()) || ...);
  // An estimator that matches none of the models passes.
  return done ? *done : PyResult<void>{};
}

}  // namespace

PyResult<void> check_setting(std::string_view name, double value, SettingRange range) {
  if (within(value, range)) return {};
  return std::unexpected(
      value_error(fmt::format("invalid parameter `{}`: must be in {}, got {}", name, range_text(range), number_text(value))));
}

// If one listed model ever derives from another, the derived one must come first, or the cast to
// its base would match before it.
PyResult<void> check_estimator_settings(const lib::Estimator& estimator) {
  return check_first_match<boost::GradientBoostingRegressor, boost::GradientBoostingClassifier, boost::DartRegressor,
                           boost::HistGradientBoostingRegressor, boost::HistGradientBoostingClassifier,
                           ensemble::RandomForestRegressor, ensemble::RandomForestClassifier,
                           ensemble::ExtraTreesRegressor, ensemble::ExtraTreesClassifier, ensemble::AdaBoostRegressor,
                           ensemble::AdaBoostClassifier, ensemble::BaggingRegressor, ensemble::BaggingClassifier,
                           ensemble::IsolationForest, tree::DecisionTreeRegressor, tree::DecisionTreeClassifier>(
      estimator);
}

PyResult<void> refuse_negative_counts(const F64Array<2>& x, std::string_view class_name) {
  for (std::size_t row = 0; row < x.shape(0); ++row)
    for (std::size_t col = 0; col < x.shape(1); ++col) {
      // Strides count elements and are applied as signed numbers, so a reversed view with a
      // negative stride is still read correctly. With strides 3 and 1, row 1, column 2 is element
      // 5.
      const double value = x.data()[static_cast<std::ptrdiff_t>(row) * x.stride(0) +
                                    static_cast<std::ptrdiff_t>(col) * x.stride(1)];
      // Written as a negated comparison so that NaN is refused too; -0.0 passes, and an array
      // without cells never gets here.
      if (!(value >= 0.0))
        return std::unexpected(value_error(fmt::format(
            "negative value {} at row {}, column {} of the input of {}: its features are counts and must be >= 0",
            number_text(value), row, col, class_name)));
    }
  return {};
}

}  // namespace verided::py::ml

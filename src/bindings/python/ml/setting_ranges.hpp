// Settings no fit can use (no trees, no depth, no learning, more outliers than inliers):
// refused when the fit starts, with the setting's name and its valid range, as a
// ValueError. Also the count input of the multinomial model, which must be non-negative.
#pragma once

#include <limits>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/core/estimator.hpp"

namespace verided::py::ml {

// An interval of valid values; an infinite end is open.
struct SettingRange {
  double low;
  bool low_included;
  double high;
  bool high_included;
};

inline constexpr double kNoLimit = std::numeric_limits<double>::infinity();
inline constexpr SettingRange kAtLeastOne{1.0, true, kNoLimit, false};
inline constexpr SettingRange kAboveZero{0.0, false, kNoLimit, false};
inline constexpr SettingRange kOutlierShare{0.0, false, 0.5, true};

// "invalid parameter `{name}`: must be in [1, inf), got 0"; NaN is outside every range.
PyResult<void> check_setting(std::string_view name, double value, SettingRange range);
inline PyResult<void> check_setting(std::string_view name, std::optional<double> value, SettingRange range) {
  return value ? check_setting(name, *value, range) : PyResult<void>{};
}

inline std::optional<double> optional_double(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// Every field a library configuration has among the checked ones, in one order for all.
template <class Config>
PyResult<void> check_settings_of(const Config& c) {
  if constexpr (requires { c.n_estimators; })
    if (auto ok = check_setting("n_estimators", static_cast<double>(c.n_estimators), kAtLeastOne); !ok) return ok;
  if constexpr (requires { c.max_iter; })
    if (auto ok = check_setting("max_iter", static_cast<double>(c.max_iter), kAtLeastOne); !ok) return ok;
  if constexpr (requires { c.learning_rate; })
    if (auto ok = check_setting("learning_rate", c.learning_rate, kAboveZero); !ok) return ok;
  if constexpr (requires { c.max_depth; }) {
    std::optional<double> depth;
    if constexpr (requires { c.max_depth.has_value(); })
      depth = optional_double(c.max_depth);
    else
      depth = static_cast<double>(c.max_depth);
    if (auto ok = check_setting("max_depth", depth, kAtLeastOne); !ok) return ok;
  }
  if constexpr (requires { c.contamination; })
    if (auto ok = check_setting("contamination", c.contamination, kOutlierShare); !ok) return ok;
  return {};
}

// The range checks of whichever library estimator `estimator` is: tree counts, depths,
// learning rates and the contamination share. Others pass.
PyResult<void> check_estimator_settings(const ::verided::ml::core::Estimator& estimator);

// The first negative (or NaN) cell of `x` in row-major order, refused naming the class and
// the cell: the model reads its input as counts.
PyResult<void> refuse_negative_counts(const F64Array<2>& x, std::string_view class_name);

}  // namespace verided::py::ml

// Settings whose range checks every comparison with NaN would pass (a NaN regularisation
// strength, noise level or radius): the fit refuses them up front with the library's
// invalid-parameter text "must not be NaN" instead of training on a meaningless value.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "bindings/python/ml/ml_errors.hpp"
#include "ml/core/estimator.hpp"

namespace verided::py::ml {

// The first of `keys` that `params` holds as a NaN Float is refused.
inline PyResult<void> refuse_nan_settings(const ::verided::ml::core::ParamMap& params,
                                          std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = params.find(key);
    if (it == params.end()) continue;
    const double* value = std::get_if<double>(&it->second);
    if (value != nullptr && std::isnan(*value))
      return std::unexpected(
          ml_error_to_pyerr(::verided::ml::core::MlError::invalid_parameter(std::string(key), "must not be NaN")));
  }
  return {};
}

}  // namespace verided::py::ml

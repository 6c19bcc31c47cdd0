// RANSACRegressor, TheilSenRegressor, PoissonRegressor and TweedieRegressor: the library's
// robust and generalised linear regressors on the shared estimator form.
#pragma once

#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct RANSACRegressorTag {
  static constexpr const char* kName = "RANSACRegressor";
  static constexpr bool kRegressor = true;
};
struct TheilSenRegressorTag {
  static constexpr const char* kName = "TheilSenRegressor";
  static constexpr bool kRegressor = true;
};
struct PoissonRegressorTag {
  static constexpr const char* kName = "PoissonRegressor";
  static constexpr bool kRegressor = true;
};
struct TweedieRegressorTag {
  static constexpr const char* kName = "TweedieRegressor";
  static constexpr bool kRegressor = true;
};

using PyRANSACRegressor = EstimatorObject<RANSACRegressorTag>;
using PyTheilSenRegressor = EstimatorObject<TheilSenRegressorTag>;
using PyPoissonRegressor = EstimatorObject<PoissonRegressorTag>;
using PyTweedieRegressor = EstimatorObject<TweedieRegressorTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyRANSACRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyTheilSenRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyPoissonRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyTweedieRegressor);

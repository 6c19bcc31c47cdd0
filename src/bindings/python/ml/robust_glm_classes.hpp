// RANSACRegressor, TheilSenRegressor, PoissonRegressor and TweedieRegressor: the library's
// robust and generalised linear regressors on the shared estimator form.
#pragma once

#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

using PyRANSACRegressor = EstimatorObject<RegressorTag<"RANSACRegressor">>;
using PyTheilSenRegressor = EstimatorObject<RegressorTag<"TheilSenRegressor">>;
using PyPoissonRegressor = EstimatorObject<RegressorTag<"PoissonRegressor">>;
using PyTweedieRegressor = EstimatorObject<RegressorTag<"TweedieRegressor">>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyRANSACRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyTheilSenRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyPoissonRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyTweedieRegressor);

// LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis, GaussianProcessRegressor and
// CCA: boxed library estimators on the shared estimator form. A NaN alpha of the Gaussian
// process is refused when the fit starts.
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct LinearDiscriminantAnalysisTag : ClassifierTag<"LinearDiscriminantAnalysis">, OmitUnsetParams {};
struct GaussianProcessRegressorTag : RegressorTag<"GaussianProcessRegressor"> {
  static constexpr std::string_view kNanRefused[] = {"alpha"};
};
using PyLinearDiscriminantAnalysis = EstimatorObject<LinearDiscriminantAnalysisTag>;
using PyQuadraticDiscriminantAnalysis = EstimatorObject<ClassifierTag<"QuadraticDiscriminantAnalysis">>;
using PyGaussianProcessRegressor = EstimatorObject<GaussianProcessRegressorTag>;
using PyCCA = EstimatorObject<RegressorTag<"CCA">>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyLinearDiscriminantAnalysis);
VERIDED_PY_CLASS(verided::py::ml::PyQuadraticDiscriminantAnalysis);
VERIDED_PY_CLASS(verided::py::ml::PyGaussianProcessRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyCCA);

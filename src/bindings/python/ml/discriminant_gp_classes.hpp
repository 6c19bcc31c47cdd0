// LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis, GaussianProcessRegressor and
// CCA: boxed library estimators on the shared estimator form. A NaN alpha of the Gaussian
// process is refused when the fit starts.
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct LinearDiscriminantAnalysisTag {
  static constexpr const char* kName = "LinearDiscriminantAnalysis";
  static constexpr bool kRegressor = false;
  static constexpr bool kOmitUnsetParams = true;
};
struct QuadraticDiscriminantAnalysisTag {
  static constexpr const char* kName = "QuadraticDiscriminantAnalysis";
  static constexpr bool kRegressor = false;
};
struct GaussianProcessRegressorTag {
  static constexpr const char* kName = "GaussianProcessRegressor";
  static constexpr bool kRegressor = true;
  static constexpr std::string_view kNanRefused[] = {"alpha"};
};
struct CCATag {
  static constexpr const char* kName = "CCA";
  static constexpr bool kRegressor = true;
};
using PyLinearDiscriminantAnalysis = EstimatorObject<LinearDiscriminantAnalysisTag>;
using PyQuadraticDiscriminantAnalysis = EstimatorObject<QuadraticDiscriminantAnalysisTag>;
using PyGaussianProcessRegressor = EstimatorObject<GaussianProcessRegressorTag>;
using PyCCA = EstimatorObject<CCATag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyLinearDiscriminantAnalysis);
VERIDED_PY_CLASS(verided::py::ml::PyQuadraticDiscriminantAnalysis);
VERIDED_PY_CLASS(verided::py::ml::PyGaussianProcessRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyCCA);

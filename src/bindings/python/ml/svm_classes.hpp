// SVC, SVR, NuSVC and NuSVR: the kernel support vector machines, boxed library estimators on
// the shared estimator form. A NaN C, epsilon or nu is refused when the fit starts.
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct SVCTag {
  static constexpr const char* kName = "SVC";
  static constexpr bool kRegressor = false;
  static constexpr std::string_view kNanRefused[] = {"C"};
};
struct SVRTag {
  static constexpr const char* kName = "SVR";
  static constexpr bool kRegressor = true;
  static constexpr std::string_view kNanRefused[] = {"C", "epsilon"};
};
struct NuSVCTag {
  static constexpr const char* kName = "NuSVC";
  static constexpr bool kRegressor = false;
  static constexpr std::string_view kNanRefused[] = {"nu"};
};
struct NuSVRTag {
  static constexpr const char* kName = "NuSVR";
  static constexpr bool kRegressor = true;
  static constexpr std::string_view kNanRefused[] = {"nu", "C"};
};
using PySVC = EstimatorObject<SVCTag>;
using PySVR = EstimatorObject<SVRTag>;
using PyNuSVC = EstimatorObject<NuSVCTag>;
using PyNuSVR = EstimatorObject<NuSVRTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PySVC);
VERIDED_PY_CLASS(verided::py::ml::PySVR);
VERIDED_PY_CLASS(verided::py::ml::PyNuSVC);
VERIDED_PY_CLASS(verided::py::ml::PyNuSVR);

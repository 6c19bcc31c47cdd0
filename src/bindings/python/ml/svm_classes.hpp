// SVC, SVR, NuSVC and NuSVR: the kernel support vector machines, boxed library estimators on
// the shared estimator form. A NaN C, epsilon or nu is refused when the fit starts.
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct SVCTag : ClassifierTag<"SVC"> {
  static constexpr std::string_view kNanRefused[] = {"C"};
};
struct SVRTag : RegressorTag<"SVR"> {
  static constexpr std::string_view kNanRefused[] = {"C", "epsilon"};
};
struct NuSVCTag : ClassifierTag<"NuSVC"> {
  static constexpr std::string_view kNanRefused[] = {"nu"};
};
struct NuSVRTag : RegressorTag<"NuSVR"> {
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

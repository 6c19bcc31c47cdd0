// Small immutable value classes of the governance face: `ZarnDimensionName` (one of the five
// constraint dimensions), `ZarnDimensionVerdict` (one dimension's outcome as three texts),
// `ZarnFiniteF64` (a float that is never NaN or infinite), and the warning and error values
// `ZarnDegenerateWarning`, `ZarnEnvelopeWarning`, `ZarnGovernanceError` and
// `ZarnMonotonicTighteningError` (a kind and a message each; values, not exceptions).
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/gradient.hpp"

namespace verided::py::zarn {

struct PyDimensionName {
  ::verided::vrix::DimensionName name = ::verided::vrix::DimensionName::Financial;
};

struct PyDimensionVerdict {
  std::string dimension;
  std::string zone;
  std::string detail;
};

struct PyFiniteF64 {
  double value = 0.0;
};

// A kind (a dimension or variant name) and a message, fixed at construction.
struct KindAndMessage {
  std::string kind;
  std::string message;
};

struct PyDegenerateWarning : KindAndMessage {};
struct PyEnvelopeWarning : KindAndMessage {};
struct PyGovernanceErrorValue : KindAndMessage {};
struct PyMonotonicTighteningError : KindAndMessage {};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyDimensionName);
VERIDED_PY_CLASS(verided::py::zarn::PyDimensionVerdict);
VERIDED_PY_CLASS(verided::py::zarn::PyFiniteF64);
VERIDED_PY_CLASS(verided::py::zarn::PyDegenerateWarning);
VERIDED_PY_CLASS(verided::py::zarn::PyEnvelopeWarning);
VERIDED_PY_CLASS(verided::py::zarn::PyGovernanceErrorValue);
VERIDED_PY_CLASS(verided::py::zarn::PyMonotonicTighteningError);

// The values behind the Python classes `VerificationConfig`, `VerificationResult` and
// `ResourceUsageSnapshot`: a validated gradient configuration, one verdict, and the usage
// counters an action is graded by. None changes after it is made.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/verification_gradient.hpp"

namespace verided::py::pellix {

struct PyVerificationConfig {
  ::verided::vrix::VerificationConfig config;
};

struct PyVerificationResult {
  ::verided::vrix::Verdict verdict;
};

struct PyResourceUsageSnapshot {
  ::verided::vrix::ResourceUsage usage;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyVerificationConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyVerificationResult);
VERIDED_PY_CLASS(verided::py::pellix::PyResourceUsageSnapshot);

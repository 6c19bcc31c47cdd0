// Reasoning traces from Python: `VrixReasoningTrace` (built and validated by the protocol,
// hashed over its canonical value and signed in the protocol domain),
// `VrixEvidenceReference` (one piece of supporting evidence, a plain value) and the two
// enumerations `VrixConfidentialityLevel` (taken by the strict enforcer's ceiling check)
// and `VrixReasoningVerificationLevel`.
//
// Thread safety: requires the interpreter lock; every object is immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/reasoning.hpp"

namespace verided::py::vrix {

struct PyReasoningTrace {
  ::verided::vrix::ReasoningTrace trace;
};

struct PyEvidenceReference {
  std::string evidence_type;
  std::string reference;
  std::optional<std::string> summary;
};

struct PyConfidentialityLevel {
  ::verided::vrix::ConfidentialityLevel level = ::verided::vrix::ConfidentialityLevel::Public;
};

struct PyReasoningVerificationLevel {
  std::uint8_t code = 0;  // quick, standard, full
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyReasoningTrace);
VERIDED_PY_CLASS(verided::py::vrix::PyEvidenceReference);
VERIDED_PY_CLASS(verided::py::vrix::PyConfidentialityLevel);
VERIDED_PY_CLASS(verided::py::vrix::PyReasoningVerificationLevel);

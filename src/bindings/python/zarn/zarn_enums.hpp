// The small value classes of the governance gradient: `ZarnGradientZone` (one of the four
// verification zones), `TrustPostureLevel` (one of the five trust postures, equal to its
// text name) and `ZarnEnforcementMode` (how binding verdicts are). Each holds one
// enumeration value, built from its name, and never changes.
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"
#include "governance/enums.hpp"

namespace verided::py::zarn {

struct PyGradientZone {
  governance::GradientZone zone = governance::GradientZone::Blocked;
};

struct PyTrustPostureLevel {
  governance::TrustPostureLevel level = governance::TrustPostureLevel::PseudoAgent;
};

struct PyEnforcementMode {
  governance::EnforcementMode mode = governance::EnforcementMode::Enforce;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyGradientZone);
VERIDED_PY_CLASS(verided::py::zarn::PyTrustPostureLevel);
VERIDED_PY_CLASS(verided::py::zarn::PyEnforcementMode);

// `ZarnChainVerificationResult`: the three-state verdict of a walk over the engine's
// audit-anchor chain (verified, failed at the first break, or not determined when there was
// nothing to walk). Immutable; true only when verified.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"

namespace verided::py::zarn {

struct PyChainVerificationResult {
  governance::AnchorChainVerification result;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyChainVerificationResult);

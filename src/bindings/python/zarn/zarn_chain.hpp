// `ZarnChainVerificationResult`: the three-state verdict of a walk over the engine's
// audit-anchor chain (verified, failed at the first break, or not determined when there was
// nothing to walk). Immutable; true only when verified.
// `ZarnEnvelopeSnapshot`: the anchors of one envelope id, copied out of the chain at one
// instant, for forensic reading; later appends never reach it.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"
#include "infra/audit/canonical_anchor.hpp"

namespace verided::py::zarn {

struct PyChainVerificationResult {
  governance::AnchorChainVerification result;
};

struct PyEnvelopeSnapshot {
  std::string envelope_id;
  std::vector<infra::CanonicalAnchorEntry> anchors;
  std::string snapshot_taken_at;  // written once, when the snapshot is taken
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyChainVerificationResult);
VERIDED_PY_CLASS(verided::py::zarn::PyEnvelopeSnapshot);

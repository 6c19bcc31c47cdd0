// The three lineage classes that complete the five elements of an agent's trust lineage:
// `VrixCapabilityAttestation` (a signed declaration of every capability one agent holds and
// the constraints governing them), `VrixConstraintEnvelope` (the protocol's constraint
// envelope in its wire form) and `VrixTrustLineageChain` (genesis record, delegations,
// envelope, attestations and audit anchors of one agent, re-verified child by child). They
// follow the wire-dict rules of the other lineage records (vrix_records.hpp).
//
// Thread safety: requires the interpreter lock; the records are immutable.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/envelope.hpp"
#include "vrix/lineage.hpp"

namespace verided::py::vrix {

struct PyCapabilityAttestation {
  ::verided::vrix::CapabilityAttestation attestation;
};

struct PyConstraintEnvelope {
  ::verided::vrix::constraints::ConstraintEnvelope envelope;
};

struct PyTrustLineageChain {
  ::verided::vrix::TrustLineageChain lineage;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyCapabilityAttestation);
VERIDED_PY_CLASS(verided::py::vrix::PyConstraintEnvelope);
VERIDED_PY_CLASS(verided::py::vrix::PyTrustLineageChain);

// The bootstrap default constraint envelope of each trust posture level: limits that grow
// with the posture, from a pseudo-agent that may spend nothing and only write to the
// internal log, to a delegated agent with large budgets and no channel restrictions.
#pragma once

#include "governance/enums.hpp"
#include "vrix/envelope.hpp"

namespace verided::governance {

// A fresh envelope (new id, issued now, unsigned) with all five dimensions set.
vrix::constraints::ConstraintEnvelope default_envelope_for_posture(TrustPostureLevel posture);

}  // namespace verided::governance

// The multi-role effective envelope from Python: `delegate_effective_multi_role_envelope`
// intersects a chain of `DelegateRoleEnvelope`s (and narrows it by an optional
// `DelegateTaskEnvelope`) through the governance engine, and hands back a
// `DelegateEffectiveEnvelopeSnapshot`, an output-only handle: it can be written out, never
// read back, since its chain carries address provenance.
//
// Requires the interpreter lock; nothing here releases it.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/envelopes.hpp"

namespace verided::py::delegate {

struct PyDelegateEffectiveEnvelopeSnapshot {
  ::verided::governance::EffectiveEnvelopeSnapshot snapshot;
};

PyMethodDef* delegate_effective_multi_role_envelope();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateEffectiveEnvelopeSnapshot);

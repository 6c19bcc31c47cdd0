// `ZarnEffectiveEnvelopeSnapshot`: one effective envelope as the engine computed it (the
// envelope, the chain of addresses it came from, its version hash and its time). Immutable.
//
// Thread safety: requires the interpreter lock; the record never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/envelopes.hpp"

namespace verided::py::zarn {

struct PyEffectiveEnvelopeSnapshot {
  governance::EffectiveEnvelopeSnapshot snapshot;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyEffectiveEnvelopeSnapshot);

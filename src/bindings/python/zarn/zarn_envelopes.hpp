// `ZarnRoleEnvelope` and `ZarnTaskEnvelope`: read-only views of the engine's role and task
// envelope records, read from their JSON forms (`from_json`) or handed out by the engine.
// Each owns one record and never changes it.
//
// Thread safety: requires the interpreter lock; the records never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "governance/envelopes.hpp"

namespace verided::py::zarn {

struct PyRoleEnvelope {
  governance::RoleEnvelope record;
};

struct PyTaskEnvelope {
  governance::TaskEnvelope record;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyRoleEnvelope);
VERIDED_PY_CLASS(verided::py::zarn::PyTaskEnvelope);

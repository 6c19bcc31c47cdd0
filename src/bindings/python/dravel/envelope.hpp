// `ConstraintEnvelope`: one trust-project constraint envelope from Python. The object owns
// the envelope value; setters take the object exclusively, everything else shares it, and
// no borrow ever waits (a conflict raises at once). Other classes that take an envelope
// argument copy the value under a shared borrow and keep nothing of the object.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/constraint_envelope.hpp"

namespace verided::py::dravel {

struct PyConstraintEnvelope {
  ::verided::dravel::ConstraintEnvelope envelope;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyConstraintEnvelope);

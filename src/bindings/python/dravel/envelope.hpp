// `ConstraintEnvelope`: one trust-project constraint envelope from Python. The object owns
// the envelope value; setters take the object exclusively, everything else shares it, and
// no borrow ever waits (a conflict raises at once). Other classes that take an envelope
// argument copy the value under a shared borrow and keep nothing of the object. Beside it
// `IntersectionResult`, the read-only outcome of `intersect_constraints`.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/constraint_envelope.hpp"

namespace verided::py::dravel {

struct PyConstraintEnvelope {
  ::verided::dravel::ConstraintEnvelope envelope;
};

// The fold of several envelopes into their tightest common one. A fold over no envelope
// has no basis: no envelope at all, which is an absence and never a permissive result.
struct PyIntersectionResult {
  std::optional<::verided::dravel::ConstraintEnvelope> envelope;  // absent without a basis
  std::uint64_t source_count = 0;
  std::vector<std::string> empty_dimensions;
  std::vector<std::string> warnings;
};

// The module function `intersect_constraints(envelopes)`.
PyMethodDef* intersect_constraints_def();

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyConstraintEnvelope);
VERIDED_PY_CLASS(verided::py::dravel::PyIntersectionResult);

// The values behind the Python classes `MessageEnvelope`, `Priority` and
// `EscalationSeverity`. An envelope changes after it is made only through its correlation
// id and time to live; the enumerations never change.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/message_envelope.hpp"

namespace verided::py::plan {

struct PyMessageEnvelope {
  ::verided::pellix::l3::MessageEnvelope envelope;
};
struct PyPriority {
  ::verided::pellix::l3::Priority priority = ::verided::pellix::l3::Priority::Normal;
};
struct PyEscalationSeverity {
  ::verided::pellix::l3::EscalationSeverity severity = ::verided::pellix::l3::EscalationSeverity::Warning;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyMessageEnvelope);
VERIDED_PY_CLASS(verided::py::plan::PyPriority);
VERIDED_PY_CLASS(verided::py::plan::PyEscalationSeverity);

// The agent-to-agent records from Python: A2APart, A2AMessage, A2AArtifact, A2ATask and
// A2ATaskStatus. Each object owns an immutable copy of its wire record; the constructors
// and `from_dict` run the protocol service's own checks, so a record that exists in Python
// is one the protocol accepts, and `to_dict` gives the wire form back. Every getter builds
// new Python objects.
//
// Requires the interpreter lock.
#pragma once

#include "a2a/message.hpp"
#include "a2a/task.hpp"
#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::a2a {

struct PyA2APart {
  verided::a2a::A2APart part;
};
struct PyA2AMessage {
  verided::a2a::A2AMessage message;
};
struct PyA2AArtifact {
  verided::a2a::A2AArtifact artifact;
};
struct PyA2ATaskStatus {
  verided::a2a::A2ATaskStatus status;
};
struct PyA2ATask {
  verided::a2a::A2ATask task;
};

// A new A2AMessage object holding a copy of `message`, or null with the error pending.
PyObject* new_message_object(const verided::a2a::A2AMessage& message);
// The record of an A2AMessage or A2ATask instance (subclasses count); false for anything else.
bool message_of(PyObject* object, verided::a2a::A2AMessage& out);
bool task_of(PyObject* object, verided::a2a::A2ATask& out);

}  // namespace verided::py::a2a

VERIDED_PY_CLASS(verided::py::a2a::PyA2APart);
VERIDED_PY_CLASS(verided::py::a2a::PyA2AMessage);
VERIDED_PY_CLASS(verided::py::a2a::PyA2AArtifact);
VERIDED_PY_CLASS(verided::py::a2a::PyA2ATaskStatus);
VERIDED_PY_CLASS(verided::py::a2a::PyA2ATask);

// The module-level functions of the agent-to-agent area that check records and conformance
// catalogues: a2a_validate_message, a2a_validate_part and a2a_validate_artifact (the
// protocol service's own checks over a wire-shaped value), and the conformance catalogue's
// a2a_conformance_vectors_json, a2a_conformance_vectors_sha256 and
// a2a_conformance_validate_vectors_json. Each getter returns the function's persistent
// method record, or null with an error pending. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::a2a {

PyMethodDef* a2a_validate_message();
PyMethodDef* a2a_validate_part();
PyMethodDef* a2a_validate_artifact();
PyMethodDef* a2a_conformance_vectors_json();
PyMethodDef* a2a_conformance_vectors_sha256();
PyMethodDef* a2a_conformance_validate_vectors_json();

}  // namespace verided::py::a2a

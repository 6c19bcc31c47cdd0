// The provenance area's function bodies reached from `_frametest` on an express instance
// opened from a database URL, until the `VantorExpress` and `Vantor` classes exist to carry
// them in `_verided`.
#pragma once

#include <Python.h>

namespace frametest {

PyMethodDef* rag_call_def();

}  // namespace frametest

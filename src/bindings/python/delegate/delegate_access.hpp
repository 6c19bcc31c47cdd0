// The organisation an access check resolves roles against, from Python: an organisation
// definition compiled by the governance engine into a `DelegateCompiledOrg`, an opaque
// handle that only compilation makes (a compiled form rebuilt from stored data would skip
// the compiler's invariants, so it is no record and has no readers or writers).
//
// Requires the interpreter lock; nothing here releases it.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/compiled_org.hpp"

namespace verided::py::delegate {

struct PyDelegateCompiledOrg {
  ::verided::governance::CompiledOrg org;
};

PyMethodDef* delegate_compile_org();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateCompiledOrg);

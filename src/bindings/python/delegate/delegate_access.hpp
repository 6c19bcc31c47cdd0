// The organisation an access check resolves roles against, from Python: an organisation
// definition compiled by the governance engine into a `DelegateCompiledOrg`, an opaque
// handle that only compilation makes (a compiled form rebuilt from stored data would skip
// the compiler's invariants, so it is no record and has no readers or writers); and the
// five-step knowledge access check over it, `delegate_check_zarn_access`, whose allow is a
// `DelegateAccessDecision` and whose deny is DelegateAccessDeniedError.
//
// Requires the interpreter lock; nothing here releases it.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/access.hpp"
#include "governance/compiled_org.hpp"

namespace verided::py::delegate {

struct PyDelegateCompiledOrg {
  ::verided::governance::CompiledOrg org;
};

// Made only by a successful check, so `decision.allowed` is always true.
struct PyDelegateAccessDecision {
  ::verided::governance::AccessDecision decision;
};

PyMethodDef* delegate_compile_org();
PyMethodDef* delegate_check_zarn_access();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateCompiledOrg);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateAccessDecision);

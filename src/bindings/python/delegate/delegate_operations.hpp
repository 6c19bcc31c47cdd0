// The delegate engines from Python: chain identities (`DelegateChainId`), the in-memory
// hash-chained audit chain (`DelegateAuditChain`), the guarded lifecycle
// (`DelegateLifecycle`) with its two table functions, and the shared conversions between
// Python objects and JSON values.
//
// The chain's ledger calls and a lifecycle transition run on the shared "Delegate operation"
// runtime with the interpreter lock released; the objects stay borrowed meanwhile, so a
// second transition of one lifecycle fails at once ("Already borrowed") instead of waiting.
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/delegate/delegate_records.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"
#include "delegate/audit/chain.hpp"
#include "delegate/runtime/lifecycle.hpp"

namespace verided::py::delegate {

struct PyDelegateChainId {
  ::verided::delegate::audit::DelegateChainId id;
};

struct PyDelegateAuditChain {
  ::verided::delegate::audit::ChainHandle engine;
};

struct PyDelegateLifecycle {
  ::verided::delegate::runtime::DelegateLifecycle lifecycle;
};

// A Python object as a JSON value by the frame's one conversion (json_values.hpp): integers
// exact at any size; bytes, a set or an object refused (TypeError) naming the field, a NaN or
// an infinity as DelegateError "value is not JSON-serializable: {refusal}". Objects come out
// ordered by key.
Result<core::json::Json, ErrorValue> py_to_json_value(PyObject* obj);
// A JSON value as a new Python object, integers exact.
Result<PyRef, ErrorValue> json_value_to_py(const core::json::Json& value);

PyMethodDef* delegate_legal_next();
PyMethodDef* delegate_is_legal_transition();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateChainId);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateAuditChain);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateLifecycle);

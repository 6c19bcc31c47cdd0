// The delegate runtime's trust-composition failures (effective envelope, cascade, access
// check) as Python exceptions, one class per kind, each carrying the failure's full message:
// tightening DelegateTighteningError, effective envelope DelegateEnvelopeError, delegation
// chain DelegateError, cascade widening DelegateCascadeWideningError, tenant isolation
// DelegateTenantIsolationError, access denied DelegateAccessDeniedError. Kept apart from the
// exception types, which the frame's test module compiles without the delegate runtime.
//
// The error value is built lazily: any thread; raising it needs the interpreter lock.
#pragma once

#include "bindings/python/frame/errors.hpp"
#include "delegate/runtime/cascade.hpp"

namespace verided::py::delegate {

ErrorValue delegate_error_to_py(const ::verided::delegate::runtime::DelegateTrustError& err);

}  // namespace verided::py::delegate

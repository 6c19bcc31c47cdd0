// The exception types of the Delegate records: genesis, lifecycle, access, envelopes,
// cascades and conformance vectors. Each is created once per process on first use (its base
// first) and raised through `custom_error`; they are added to the module when this area's
// classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::delegate {

extern const ExceptionType kDelegateError;
extern const ExceptionType kDelegateGenesisError;
extern const ExceptionType kDelegateLifecycleError;
extern const ExceptionType kDelegateAccessDeniedError;
extern const ExceptionType kDelegateEnvelopeError;
extern const ExceptionType kDelegateCascadeError;
extern const ExceptionType kDelegateTenantIsolationError;
extern const ExceptionType kDelegateCascadeWideningError;
extern const ExceptionType kDelegateTighteningError;
extern const ExceptionType kDelegateConformanceError;

}  // namespace verided::py::delegate

// The exception types of the composed governed runtime. Each is created once per process on
// first use (its base first) and raised through `custom_error`; they are added to the
// module when this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::governed_runtime {

extern const ExceptionType kGovernedRuntimeError;
extern const ExceptionType kGovernedEgressDenied;

}  // namespace verided::py::governed_runtime

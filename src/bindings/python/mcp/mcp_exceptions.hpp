// The exception types of the model context protocol. Each is created once per process on
// first use (its base first) and raised through `custom_error`; they are added to the
// module when this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::mcp_bindings {

extern const ExceptionType kElicitationCancelledError;
extern const ExceptionType kElicitationSchemaValidationError;
extern const ExceptionType kElicitationTimeoutError;
extern const ExceptionType kElicitationTransportReboundError;
extern const ExceptionType kMcpHttpError;

}  // namespace verided::py::mcp_bindings

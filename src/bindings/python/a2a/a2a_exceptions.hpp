// The exception types of the agent-to-agent protocol. Each is created once per process on
// first use (its base first) and raised through `custom_error`; they are added to the
// module when this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::a2a {

extern const ExceptionType kA2AValidationError;
extern const ExceptionType kA2ATransportError;
extern const ExceptionType kRequiredFieldDisclosureError;
extern const ExceptionType kA2ADisclosureMetadataError;
extern const ExceptionType kA2AConformanceError;

}  // namespace verided::py::a2a

// The exception types of the VRIX trust protocol. Each is created once per process on first
// use (its base first) and raised through `custom_error`; they are added to the module when
// this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::vrix {

extern const ExceptionType kVrixError;
extern const ExceptionType kVrixValidationError;
extern const ExceptionType kVrixAuthorityError;
extern const ExceptionType kVrixEnvelopeError;
extern const ExceptionType kVrixConstraintError;
extern const ExceptionType kVrixDelegationError;

}  // namespace verided::py::vrix

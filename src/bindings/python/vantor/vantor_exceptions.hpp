// The exception types of the database framework. Each is created once per process on first
// use (its base first) and raised through `custom_error`; they are added to the module when
// this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::vantor {

extern const ExceptionType kVantorDatabaseError;
extern const ExceptionType kConstraintViolationError;
extern const ExceptionType kUniqueViolationError;
extern const ExceptionType kForeignKeyViolationError;
extern const ExceptionType kNotNullViolationError;
extern const ExceptionType kCheckViolationError;
extern const ExceptionType kTenantRequiredError;
extern const ExceptionType kTenantMismatchError;
extern const ExceptionType kRowClassificationRequiredError;
extern const ExceptionType kRowLockUnsupportedError;
extern const ExceptionType kRowClassifiedAggregateRefusedError;
extern const ExceptionType kRequiredFieldUnavailableError;

}  // namespace verided::py::vantor

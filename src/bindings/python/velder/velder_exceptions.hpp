// The exception types of the server: its handlers, the session store, the outbound HTTP
// client and the service client. Each is created once per process on first use (its base
// first) and raised through `custom_error`; they are added to the module when this area's
// classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::velder {

extern const ExceptionType kVelderError;
extern const ExceptionType kNotFoundError;
extern const ExceptionType kValidationError;
extern const ExceptionType kVelderPermissionError;
extern const ExceptionType kConflictError;
extern const ExceptionType kUnauthorizedError;
extern const ExceptionType kStaleSessionError;
extern const ExceptionType kSessionCustodyHeldError;
extern const ExceptionType kForgedProjectionError;
extern const ExceptionType kProjectionNotBoundError;
extern const ExceptionType kAuthorityRecordMismatchError;
extern const ExceptionType kAuthorityCapacityError;
extern const ExceptionType kHttpClientError;
extern const ExceptionType kServiceClientError;
extern const ExceptionType kServiceClientHttpError;
extern const ExceptionType kServiceClientHttpStatusError;
extern const ExceptionType kServiceClientSerializeError;
extern const ExceptionType kServiceClientDeserializeError;
extern const ExceptionType kServiceClientInvalidPathError;
extern const ExceptionType kServiceClientInvalidHeaderError;

}  // namespace verided::py::velder

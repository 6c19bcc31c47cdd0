// The exception types of the ZARN governance engine. Each is created once per process on
// first use (its base first) and raised through `custom_error`; they are added to the
// module when this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::zarn {

extern const ExceptionType kEnvelopeIntersectionError;

}  // namespace verided::py::zarn

// The exception types of the distributed locks. Each is created once per process on first
// use (its base first) and raised through `custom_error`; this folder's registration adds
// them to the module.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::locks {

extern const ExceptionType kDistributedLockError;
extern const ExceptionType kLockAcquireTimeout;
extern const ExceptionType kLeaseStale;

}  // namespace verided::py::locks

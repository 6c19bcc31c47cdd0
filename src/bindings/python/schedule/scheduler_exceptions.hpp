// The exception types of the workflow scheduler. Each is created once per process on first
// use (its base first) and raised through `custom_error`; this folder's registration adds
// them to the module.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::schedule {

extern const ExceptionType kSchedulerError;
extern const ExceptionType kInvalidCron;
extern const ExceptionType kScheduleNotFound;

}  // namespace verided::py::schedule

// The exception types of a workflow run, raised by the run-error mapping of the runtime's
// execute methods; this folder's registration adds them to the module.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::workflow {

extern const ExceptionType kSoftTimeLimitExceeded;
extern const ExceptionType kGateUndetermined;
extern const ExceptionType kTerminalRecordNotWritten;

}  // namespace verided::py::workflow


// The exception types of a workflow run, raised by the run-error mapping of the runtime's
// execute methods and added to the module by its exec step.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py {

extern const ExceptionType kSoftTimeLimitExceeded;
extern const ExceptionType kGateUndetermined;
extern const ExceptionType kTerminalRecordNotWritten;

}  // namespace verided::py

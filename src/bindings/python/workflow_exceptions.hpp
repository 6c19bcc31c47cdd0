// The exception types of a workflow run, raised by the run-error mapping of the runtime's
// execute methods and added to the module by its exec step.
#pragma once

#include <span>

#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/registration.hpp"

namespace verided::py {

extern const ExceptionType kSoftTimeLimitExceeded;
extern const ExceptionType kGateUndetermined;
extern const ExceptionType kTerminalRecordNotWritten;

// The three as the module adds them.
std::span<const Provided> workflow_exception_entries();

}  // namespace verided::py

// The exception types of the LLM client and its time-windowed budgets. Each is created once
// per process on first use (its base first) and raised through `custom_error`; they are
// added to the module when this area's classes are.
//
// Thread safety: as ExceptionType; `get` needs the interpreter lock.
#pragma once

#include "bindings/python/frame/exception_type.hpp"

namespace verided::py::pellix {

extern const ExceptionType kLlmError;
extern const ExceptionType kLlmApiError;
extern const ExceptionType kLlmAuthError;
extern const ExceptionType kLlmProviderError;
extern const ExceptionType kLlmTimeoutError;
extern const ExceptionType kBudgetWindowExceeded;

}  // namespace verided::py::pellix

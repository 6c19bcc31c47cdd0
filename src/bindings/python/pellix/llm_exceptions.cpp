/*
 * Defines the LLM client's Python exception types as constants. Four of them name kLlmError as
 * their base, while the budget denial derives straight from Exception, so a handler for the root
 * lets it through.
 */
#include "bindings/python/pellix/llm_exceptions.hpp"

namespace verided::py::pellix {

// The base is the address of PyExc_Exception, not its value: the value is no constant expression,
// and reading it here would break constinit.
constinit const ExceptionType kLlmError{"_verided.LlmError",
    "Root exception for all LLM client errors.\n"
    "\n"
    "Catch it to handle every error of the LLM client with one `except` clause.",
    &PyExc_Exception};

// A base from this file goes in the fourth argument, with nullptr in the builtin slot.
constinit const ExceptionType kLlmApiError{"_verided.LlmApiError",
    "Raised when the LLM provider returns an error response.",
    nullptr, &kLlmError};

constinit const ExceptionType kLlmAuthError{"_verided.LlmAuthError",
    "Raised when the API key is missing or not configured for the provider.",
    nullptr, &kLlmError};

constinit const ExceptionType kLlmProviderError{"_verided.LlmProviderError",
    "Raised when the requested provider is not supported.",
    nullptr, &kLlmError};

constinit const ExceptionType kLlmTimeoutError{"_verided.LlmTimeoutError",
    "Raised when an LLM HTTP request times out or retries are exhausted.",
    nullptr, &kLlmError};

constinit const ExceptionType kBudgetWindowExceeded{"_verided.BudgetWindowExceeded",
    "Raised when a time-windowed budget reservation is DENIED (fail-closed).\n"
    "\n"
    "Raised when the current time lies outside the active window span, or when the\n"
    "reservation would exceed the per-window cap; the message names which of the two\n"
    "and the budget breakdown at the time of denial. Not a subclass of `LlmError`.",
    &PyExc_Exception};

}  // namespace verided::py::pellix

// Python callables that the native code calls synchronously: a handler, a tool or a
// callback is called on a blocking worker under the interpreter lock and its result is
// used as it comes back, never awaited. These helpers keep a coroutine out of that road:
// `refuse_async_callable` turns an `async def` away when it is registered, and
// `close_if_coroutine` closes a coroutine that a plain function returned at call time, so
// that neither runs nor warns as never awaited. `log_python_failure` tells the operator
// what a caller only sees as a fixed error. Each requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/errors.hpp"

namespace verided::py {

// Whether `inspect.{predicate}(object)` holds; none with the Python error pending when the
// test itself fails.
std::optional<bool> inspect_says(const char* predicate, PyObject* object);

// The explanation of the refusal: `invoker` ("the A2A executor", ...) calls the callback
// from a blocking worker on which an asynchronous runtime may be live.
std::string async_refusal_reason(std::string_view invoker);

// ValueError "{name} must be a synchronous `def`, not an `async def` or an async generator:
// {reason}" for an `async def` or an async generator function; an error of `inspect`
// itself is pending in the returned error.
std::expected<void, ErrorValue> refuse_async_callable(PyObject* callable, std::string_view name,
                                                      std::string_view reason);

// True when `result` is a coroutine, which is then closed without running. A failure of
// the test or of `close` is cleared and counts as no coroutine / as closed.
bool close_if_coroutine(PyObject* result);

// The `__name__` of the object's type, "<unknown>" when it cannot be read.
std::string result_type_name(PyObject* result);

// Logs `message` at ERROR on the Python logger `logger` (`logging.getLogger(logger)`), with
// the traceback of `exception` when one is given (`exc_info`). Failures of the logging
// call itself are cleared: logging never changes the outcome it reports.
void log_python_failure(const char* logger, std::string_view message, PyObject* exception = nullptr);

}  // namespace verided::py

// The plain Python handler of a `Velder` application: the request inputs go to the Python
// callable as a dict and its result comes back as a value. The call runs on a blocking
// thread beside the application's runtime, never on one of its workers, so a slow handler
// holding the interpreter lock cannot starve the routes that do not call Python.
//
// A raised exception becomes InvalidInput (400), unless the application's exception-class
// overrides name its class (its `__qualname__`): then the override's status and code, with
// the class in the `x-velder-error-class` header.
//
// Thread safety: handlers accept concurrent calls; each call takes the interpreter lock.
#pragma once

#include <memory>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/velder_binding.hpp"
#include "velder/routing/handler.hpp"

namespace verided::py::velder {

// `overrides` null: no override lookup (the handlers of a router group).
std::shared_ptr<const verided::velder::VelderHandler> make_python_handler(PyRef callable, std::vector<verided::velder::HandlerParam> params,
                                                                 std::shared_ptr<ExceptionOverrides> overrides);

// The handler of a route-style endpoint (`Velder.endpoint`): the inputs go to the callable
// as a dict and its converted result comes back, on the blocking pool like a plain
// handler. Every failure is InvalidInput naming its step: "failed to convert inputs: ",
// "handler error: " (the exception's str()) or "failed to convert result: "; the endpoint
// route answers any of them with its internal-error body.
std::shared_ptr<const verided::velder::VelderHandler> make_endpoint_handler(PyRef callable,
                                                                   std::vector<verided::velder::HandlerParam> params);

// Logs a WARN when `callable` is an `async def` function: its coroutine is never run, so
// every request to it fails. Requires the interpreter lock; never raises.
void warn_if_coroutine_handler(PyObject* callable, const std::string& name);

}  // namespace verided::py::velder

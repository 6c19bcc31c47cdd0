// The package ASGI wrapper's path for HTTP requests that leaves no thread waiting on each
// one. `VelderAsgiEngine.dispatch` blocks its caller until the response is read, so a
// wrapper calling it hands every request to an executor thread, and that thread takes the
// interpreter lock twice more per request (to start the call and to build its result),
// each time from the event loop that holds it. A channel is opened once per event loop
// instead (`VelderAsgiEngine._http_channel()`):
//
//  - `submit(scope, request_messages, serving_loop)`, on the loop's thread, reads the
//    arguments as `dispatch` does (same checks, same errors, raised at once), starts the
//    routed request on the engine's runtime and returns a future of `serving_loop`;
//  - the finished request is queued without the interpreter lock and the channel's
//    eventfd (`fileno()`) is signalled when the queue was empty;
//  - `drain()`, which the loop calls when that fd is readable, completes each future with
//    the list `dispatch` would have returned, or the exception it would have raised; a
//    future already done (the awaiting task was cancelled) is left as it is.
//
// Python handlers still run on the blocking pool, and the loop keeps running meanwhile.
//
// Thread safety: `submit` and `drain` run on the loop's thread with the interpreter lock;
// the completion queue has its own mutex and is fed from the runtime's workers.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/asgi/asgi_types.hpp"
#include "velder/http_types.hpp"
#include "velder/router.hpp"

namespace verided::py::velder::asgi {

// What one dispatch reads of its arguments: the scope, the messages and the request's
// extensions (the serving loop, when one was given and is not None).
struct DispatchInput {
  verided::velder::asgi::AsgiHttpScope scope;
  std::vector<verided::velder::asgi::AsgiMessage> messages;
  verided::velder::Extensions extensions;
};

// Reads the scope, then the messages; the first failure is returned. REQUIRES: the lock.
std::expected<DispatchInput, ErrorValue> read_dispatch_input(PyObject* scope, PyObject* request_messages,
                                                             PyRef serving_loop);

// RuntimeError "ASGI dispatch failed: {error}".
ErrorValue dispatch_failure(const verided::velder::asgi::AsgiError& error);

// The finished requests of one channel and the eventfd that announces them.
class HttpCompletions;

struct PyAsgiHttpChannel {
  // First, so it goes last (as in the engine).
  GuardedRuntime runtime;
  std::shared_ptr<const verided::velder::Router> router;
  std::shared_ptr<HttpCompletions> completions;
};

// A channel on `router` and `runtime` with a completion queue of its own; RuntimeError
// "cannot open the ASGI HTTP channel: {error}" when its eventfd cannot be had.
std::expected<PyAsgiHttpChannel, ErrorValue> open_http_channel(GuardedRuntime runtime,
                                                               std::shared_ptr<const verided::velder::Router> router);

}  // namespace verided::py::velder::asgi

VERIDED_PY_CLASS(verided::py::velder::asgi::PyAsgiHttpChannel);

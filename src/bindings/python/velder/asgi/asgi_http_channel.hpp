// The package ASGI wrapper's path for HTTP requests, which leaves no thread waiting on
// each one and takes a request across as few threads as its route needs.
// `VelderAsgiEngine.dispatch` blocks its caller until the response is read, so a wrapper
// calling it hands every request to an executor thread. A channel is opened once per
// event loop instead (`VelderAsgiEngine._http_channel()`), with a loop queue
// (async/loop_queue.hpp) of its own:
//
//  - `submit(scope, request_messages, serving_loop)`, on the loop's thread, reads the
//    arguments as `dispatch` does (same checks, same errors, raised at once) and starts
//    the routed request right there: routing, parsing, the native middleware and the
//    encoding of the response run on the loop's thread, with no hand-off. A request that
//    ends there (a 404, a refusal of the middleware) gets its list back from `submit`
//    itself; otherwise `submit` returns a future of `serving_loop`;
//  - a Python handler still runs on a blocking thread, so the loop keeps serving while it
//    runs (an `async def` handler scheduled back onto the loop needs that); its return
//    goes straight back to the loop's queue, and the channel's eventfd (`fileno()`) is
//    signalled when the queue was empty. Native asynchronous work (I/O, timers, posted
//    tasks) runs on the engine's runtime as before, and the request's end is queued back
//    to the loop from there;
//  - `drain()`, which the loop calls when that fd is readable, runs what is queued, which
//    completes each future with the list `dispatch` would have returned, or the exception
//    it would have raised; a future already done (the awaiting task was cancelled) is left
//    as it is.
//
// Thread safety: `submit` and `drain` run on the loop's thread with the interpreter lock;
// the queue takes hand-offs from any thread.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "async/loop_queue.hpp"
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

struct PyAsgiHttpChannel {
  // First, so it goes last (as in the engine).
  GuardedRuntime runtime;
  std::shared_ptr<const verided::velder::Router> router;
  std::shared_ptr<async::LoopQueue> queue;
};

// A channel on `router` and `runtime` with a loop queue of its own; RuntimeError
// "cannot open the ASGI HTTP channel: {error}" when its eventfd cannot be had.
std::expected<PyAsgiHttpChannel, ErrorValue> open_http_channel(GuardedRuntime runtime,
                                                               std::shared_ptr<const verided::velder::Router> router);

}  // namespace verided::py::velder::asgi

VERIDED_PY_CLASS(verided::py::velder::asgi::PyAsgiHttpChannel);

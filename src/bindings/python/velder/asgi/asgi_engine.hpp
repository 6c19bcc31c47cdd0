// VelderAsgiEngine: the native side of the package's ASGI application. Built once from a
// `Velder`, which it consumes as `start()` does, it keeps the application's router (every
// route with the full middleware, authentication and governance stack) and a share of the
// application's runtime. `dispatch` runs one ASGI `http` request through that router with
// the interpreter lock released and returns the messages to send; `_http_channel` opens the
// package wrapper's non-blocking path to the same router (asgi_http_channel.hpp). Six
// `ws_*` methods run WebSocket sessions on the application's WebSocket routes: `ws_connect`
// passes the connect through the application's layers and opens a session, `ws_receive`
// delivers a text, `ws_poll`, `ws_wait_outbound` and `ws_start_outbound_pump` hand over
// what the server pushed, `ws_disconnect` closes. `max_body_bytes` and `body_too_large`
// let the wrapper refuse a body over the application's limit before it is gathered.
// Sessions have no count or idle limit: one lives until its disconnect or the engine's
// release.
//
// Thread safety: the router and the route table never change after construction; any
// number of threads may dispatch and use sessions at once (the session table has a mutex
// per half and a half in use is checked out of it).
#pragma once

#include <cstddef>
#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "velder/asgi/asgi_websocket.hpp"
#include "velder/router.hpp"

namespace verided::py::velder::asgi {

struct PyVelderAsgiEngine {
  // First, so it goes last: the router's event bus and broadcast rings, and the sessions'
  // halves, wake tasks parked on this runtime as they close.
  GuardedRuntime runtime;
  std::shared_ptr<const verided::velder::Router> router;
  std::shared_ptr<const verided::velder::asgi::AsgiWsRoutes> ws_routes;
  std::shared_ptr<verided::velder::asgi::AsgiWsSessions> ws_sessions;
  // The largest request body the application reads, as its own listener would.
  std::size_t max_body_bytes = 0;
};

}  // namespace verided::py::velder::asgi

VERIDED_PY_CLASS(verided::py::velder::asgi::PyVelderAsgiEngine);

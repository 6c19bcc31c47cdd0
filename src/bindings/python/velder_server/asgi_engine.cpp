/*
 * Turns a Velder application into an engine that answers single ASGI http requests. Construction
 * takes the application out of its binding, builds the router from it and keeps that router with a
 * share of the runtime. Each dispatch then reads the Python scope and messages into C++ records,
 * runs the router on the runtime while the calling thread waits, and converts the reply back into
 * Python dicts.
 */
#include "bindings/python/velder_server/asgi_engine.hpp"

#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/velder_server/asgi_messages.hpp"
#include "bindings/python/velder_server/typed_handlers.hpp"
#include "bindings/python/velder_server/velder_app.hpp"
#include "velder/asgi/asgi_dispatch.hpp"

namespace verided::py::velder_server {

namespace {

constexpr const char* kAlreadyConsumed =
    "Velder.start() (or an ASGI-app construction) has already been called; this Velder instance is consumed.";

// Takes the application out of the Velder for good (whether or not its router then
// builds) and keeps its router and a share of its runtime.
std::expected<PyVelderAsgiEngine, ErrorValue> make_engine(const PyVelder& velder) {
  VelderBinding& binding = *velder.binding;
  // This must come before take_inner, while the binding still holds the application. A failure
  // here returns with the application still in place.
  if (auto ok = binding.reapply_middleware(); !ok) return std::unexpected(std::move(ok.error()));
  auto taken = binding.take_inner();
  if (!taken) return std::unexpected(std::move(taken.error()));
  // The outer result reports that the application could not be accessed; an empty optional means
  // that an earlier call already took it.
  std::optional<velder::Velder>& app = *taken;
  if (!app) return std::unexpected(runtime_error(kAlreadyConsumed));
  auto router = app->router();
  // The application is destroyed before the router result is examined, so a failed build does not
  // put it back.
  app.reset();
  if (!router) return std::unexpected(runtime_error("failed to build ASGI router from Velder: " + router.error().message()));
  return PyVelderAsgiEngine{std::make_shared<const velder::Router>(std::move(*router)), binding.runtime.share()};
}

// A missing loop or None gives an empty set, so an EventLoopExtension is present only when there
// is a real loop.
velder::Extensions request_extensions(PyRef serving_loop) {
  velder::Extensions extensions;
  if (serving_loop && serving_loop.get() != Py_None)
    extensions.insert(std::make_shared<const EventLoopExtension>(EventLoopExtension{std::move(serving_loop)}));
  return extensions;
}

std::expected<PyRef, ErrorValue> dispatch(const PyVelderAsgiEngine& self, DictArg scope, ListRef request_messages,
                                          PyRef serving_loop) {
  // The scope is read before the messages, so when both are bad the scope's error is the one
  // raised. Either failure returns before the router runs.
  auto http_scope = read_http_scope(scope.dict.get());
  if (!http_scope) return std::unexpected(std::move(http_scope.error()));
  auto messages = read_request_messages(request_messages.list.get());
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // `runtime` stays in scope until the function returns, so the access it represents covers the
  // whole blocking wait.
  auto result = block_on(**runtime, velder::asgi::dispatch_http(self.router, std::move(*http_scope), std::move(*messages),
                                                               request_extensions(std::move(serving_loop))));
  if (!result) return std::unexpected(runtime_error("ASGI dispatch failed: " + result.error().text()));
  return response_message_dicts(*result);
}

constexpr const char* kEngineDoc =
    "Native ASGI engine over a consumed Velder application.\n"
    "\n"
    "Built once from a `Velder` (which it consumes, as `start()` does), it keeps the\n"
    "application's router with its whole middleware stack and shares the application's\n"
    "runtime. `dispatch` runs one ASGI http request through that router. Use it through\n"
    "`verided.velder.asgi.VelderAsgiApp`, which handles lifespan scopes itself and calls\n"
    "`dispatch` from a worker thread.";

constexpr const char* kDispatchDoc =
    "Run one ASGI http request through the application's router.\n"
    "\n"
    "`scope` is the ASGI http connection scope; `request_messages` the gathered\n"
    "`http.request` messages, the last with more_body false; `serving_loop` the event loop\n"
    "serving the request, or None. Blocks until the whole response is read and returns the\n"
    "messages to send: one `http.response.start` dict, then one or more\n"
    "`http.response.body` dicts.";

}  // namespace

}  // namespace verided::py::velder_server

namespace verided::py {

using namespace velder_server;

// Construction goes through make_engine, so a second engine made from the same Velder raises the
// "already been called" RuntimeError.
ClassDef<PyVelderAsgiEngine> PyClass<PyVelderAsgiEngine>::define() {
  return ClassDef<PyVelderAsgiEngine>("verided._verided.VelderAsgiEngine", kEngineDoc)
      .constructor<&make_engine>({"velder"})
      .method<&dispatch>("dispatch", kDispatchDoc, {"scope", "request_messages", arg("serving_loop", none)});
}

}  // namespace verided::py

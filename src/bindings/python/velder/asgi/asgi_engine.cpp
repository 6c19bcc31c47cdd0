/*
 * Runs ASGI HTTP requests and WebSocket sessions on the router of an application that the engine
 * takes over when it is built. Construction draws from the application what the later calls share:
 * a runtime share, the router, the WebSocket routes, the body limit and an empty session table. An
 * HTTP request is converted from Python messages, run to its end on the runtime and converted
 * back. A WebSocket session begins in `ws_connect`, whose id the other `ws_*` calls use to find
 * the session's inbound or outbound half in the table. A half leaves the table while a call works
 * on it and has to be put back unless the session has ended.
 */
#include "bindings/python/velder/asgi/asgi_engine.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/velder/asgi/asgi_http_channel.hpp"
#include "bindings/python/velder/asgi/asgi_messages.hpp"
#include "bindings/python/velder/velder_app.hpp"
#include "observability/diag.hpp"
#include "velder/asgi/asgi_dispatch.hpp"

namespace verided::py::velder::asgi {

namespace {

constexpr const char* kAlreadyConsumed =
    "Velder.start() (or an ASGI-app construction) has already been called; this Velder instance is consumed.";
// Put before the message of either step that can fail while the engine is built, asking for the
// WebSocket routes and building the router, so both surface as the same kind of RuntimeError.
constexpr std::string_view kRouterBuildFailed = "failed to build ASGI router from Velder: ";

namespace asgi = verided::velder::asgi;
namespace ws = verided::velder::websocket;

// The application's WebSocket routes, asked of each route's own router on the runtime.
std::expected<asgi::AsgiWsRoutes, ErrorValue> websocket_routes(async::Runtime& runtime, const verided::velder::Velder& app) {
  auto routes = block_on(runtime, asgi::asgi_websocket_routes(app.websocket_routes()));
  if (!routes) return std::unexpected(runtime_error(std::string(kRouterBuildFailed) + routes.error().message()));
  return std::move(*routes);
}

// Takes the application out of the Velder for good (whether or not its router then
// builds) and keeps its router, its WebSocket routes and a share of its runtime.
std::expected<PyVelderAsgiEngine, ErrorValue> make_engine(const PyVelder& velder) {
  VelderBinding& binding = *velder.binding;
  // The result has two layers. An error in the outer one means the application could not be taken;
  // a success holding an empty optional means that an earlier call already took it, which is
  // answered with `kAlreadyConsumed`.
  auto taken = binding.take_for_serving();
  if (!taken) return std::unexpected(std::move(taken.error()));
  std::optional<verided::velder::Velder>& app = *taken;
  if (!app) return std::unexpected(runtime_error(kAlreadyConsumed));
  auto runtime = binding.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Has to run while the application still exists, as do the router and body limit reads below,
  // because `app.reset()` destroys it.
  auto ws_routes = websocket_routes(**runtime, *app);
  if (!ws_routes) return std::unexpected(std::move(ws_routes.error()));
  auto router = app->router();
  const std::size_t max_body_bytes = app->max_request_body_bytes();
  // The application is dropped before the router result is examined, so it is gone on the failure
  // path as well. `router` and `ws_routes` are separate local values by now and can still be read.
  app.reset();
  if (!router) return std::unexpected(runtime_error(std::string(kRouterBuildFailed) + router.error().message()));
  // The router and the routes are shared as const because they do not change once the engine
  // exists. The session table is the one mutable part: connects add to it and disconnects remove
  // from it, even through the const engine the methods receive.
  return PyVelderAsgiEngine{binding.runtime.share(), std::make_shared<const verided::velder::Router>(std::move(*router)),
                            std::make_shared<const asgi::AsgiWsRoutes>(std::move(*ws_routes)),
                            std::make_shared<asgi::AsgiWsSessions>(), max_body_bytes};
}

std::expected<PyRef, ErrorValue> dispatch(const PyVelderAsgiEngine& self, DictArg scope, ListRef request_messages,
                                          PyRef serving_loop) {
  // All reading of Python objects happens here, before the runtime is involved, so a malformed
  // scope or message raises without any part of the request having run.
  auto input = read_dispatch_input(scope.dict.get(), request_messages.list.get(), std::move(serving_loop));
  if (!input) return std::unexpected(std::move(input.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The scope, messages and extensions belong to this one request and are moved into the task. The
  // router is passed on without a move, since the next request needs it.
  auto result = block_on(**runtime, verided::velder::asgi::dispatch_http(self.router, std::move(input->scope),
                                                               std::move(input->messages),
                                                               std::move(input->extensions)));
  if (!result) return std::unexpected(dispatch_failure(result.error()));
  return response_message_dicts(*result);
}

std::uint64_t max_body_bytes(const PyVelderAsgiEngine& self) { return self.max_body_bytes; }

// Needs neither the router nor the runtime, which is why the engine parameter is unnamed: the
// messages depend on `head` alone, so an oversized request can be answered without a dispatch.
std::expected<PyRef, ErrorValue> body_too_large(const PyVelderAsgiEngine&, BoolArg head) {
  return response_message_dicts(verided::velder::asgi::body_too_large_messages(head.value));
}

std::expected<PyAsgiHttpChannel, ErrorValue> http_channel(const PyVelderAsgiEngine& self) {
  return open_http_channel(self.runtime.share(), self.router);
}

// ---- WebSocket sessions ----

constexpr std::string_view kWsTarget = "verided_velder::asgi";

PyRef frame_list(std::vector<std::string> frames) {
  return PyRef::steal(ToPython<std::vector<std::string>>::convert(std::move(frames)));
}

// Builds the `(accepted, session_id, welcome_frames)` tuple for both outcomes. Only the id and the
// frames are tested for null, because the two bool singletons always exist. `PyTuple_Pack` takes
// its own references, so the three local ones are released normally.
PyRef connect_result(bool accepted, std::uint64_t session_id, std::vector<std::string> welcome) {
  PyRef flag = PyRef::borrow(accepted ? Py_True : Py_False);
  PyRef id = PyRef::steal(PyLong_FromUnsignedLongLong(session_id));
  PyRef frames = frame_list(std::move(welcome));
  if (!id || !frames) return {};
  return PyRef::steal(PyTuple_Pack(3, flag.get(), id.get(), frames.get()));
}

// The 0 is only a filler for the id, so a caller has to look at the flag before using it. An
// unknown path and a refused connect both give this same value.
PyRef refused_connect() { return connect_result(false, 0, {}); }

// What a session needs of the scope once its route is known.
std::expected<asgi::AsgiWsConnect, ErrorValue> read_connect(PyObject* scope, std::string path) {
  // The path is not read again, since the caller needed it to find the route. Headers and query
  // are therefore read only for a path that has a WebSocket route.
  auto headers = read_scope_headers(scope);
  if (!headers) return std::unexpected(std::move(headers.error()));
  auto query = read_scope_query(scope);
  if (!query) return std::unexpected(std::move(query.error()));
  return asgi::AsgiWsConnect{std::move(path), std::move(*query), std::move(*headers)};
}

std::expected<PyRef, ErrorValue> ws_connect(const PyVelderAsgiEngine& self, DictArg scope) {
  auto path = read_websocket_path(scope.dict.get());
  if (!path) return std::unexpected(std::move(path.error()));
  // The scope's path is looked up as a key, and a miss counts as an ordinary refusal rather than
  // an exception. The lookup has to come before `*path` is moved into `read_connect` below.
  auto route = self.ws_routes->find(*path);
  if (route == self.ws_routes->end()) return refused_connect();
  auto connect = read_connect(scope.dict.get(), std::move(*path));
  if (!connect) return std::unexpected(std::move(connect.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto opened = block_on(**runtime, asgi::open_asgi_session(self.router, route->second, std::move(*connect)));
  if (!opened) {
    // Tells two kinds of failure apart. An error carrying a fault is raised as a RuntimeError,
    // while one without it means the connect was turned down and becomes the refused tuple.
    if (opened.error().fault) return std::unexpected(runtime_error(opened.error().fault->message()));
    return refused_connect();
  }
  // The session enters the table before its id goes back to Python, so the first `ws_receive` with
  // that id already finds it.
  std::uint64_t id = self.ws_sessions->add(std::move(opened->inbound), std::move(opened->outbound));
  return connect_result(true, id, std::move(opened->welcome));
}

std::expected<PyRef, ErrorValue> ws_receive(const PyVelderAsgiEngine& self, std::uint64_t session_id,
                                            std::string text) {
  // The inbound half is out of the table for the whole delivery. A second `ws_receive` for the
  // same id in that time finds nothing and raises, so two messages of one session are never
  // handled at once; callers have to await one before sending the next.
  auto inbound = self.ws_sessions->check_out_inbound(session_id);
  if (!inbound) return std::unexpected(runtime_error("unknown websocket session id " + std::to_string(session_id)));
  auto runtime = self.runtime.access();
  if (!runtime) {
    // Without a runtime a session disconnected meanwhile cannot run its close either.
    (void)self.ws_sessions->put_back_inbound(session_id, std::move(*inbound));
    return std::unexpected(std::move(runtime.error()));
  }
  // The half is passed by reference and stays in this function, because it must go back into the
  // table below whether or not the callback succeeded.
  auto replies = block_on(**runtime, ws::ws_deliver_message(*inbound, std::move(text)));
  // A disconnect that came while the message was delivered left the close to this call.
  if (auto removed = self.ws_sessions->put_back_inbound(session_id, std::move(*inbound)))
    block_on(**runtime, ws::ws_close_connection(std::move(*removed)));
  // A failed callback was reported where it failed; the sender gets no reply.
  return frame_list(replies ? std::move(*replies) : std::vector<std::string>{});
}

std::vector<std::string> ws_poll(const PyVelderAsgiEngine& self, std::uint64_t session_id) {
  return self.ws_sessions->poll(session_id);
}

std::expected<std::optional<std::vector<std::string>>, ErrorValue> ws_wait_outbound(const PyVelderAsgiEngine& self,
                                                                                   std::uint64_t session_id) {
  auto outbound = self.ws_sessions->take_outbound(session_id);
  // An empty result reaches Python as None, the same answer as for a closed session, so a caller
  // looping on this method stops in both cases.
  if (!outbound) return std::nullopt;
  auto runtime = self.runtime.access();
  if (!runtime) {
    // Nothing has been consumed yet, so the half goes back and a later call can still wait on the
    // session. Returning without this step would lose its outbound frames.
    self.ws_sessions->put_back_outbound(session_id, std::move(*outbound));
    return std::unexpected(std::move(runtime.error()));
  }
  auto batch = block_on(**runtime, outbound->wait_next());
  if (!batch) return std::nullopt;  // closed: the half is dropped, never put back
  // Put back before the batch is returned, so that the caller's next wait finds the half again.
  self.ws_sessions->put_back_outbound(session_id, std::move(*outbound));
  return batch;
}

// The event loop and the callback a pump hands its batches to; released by whichever
// thread drops the pump last (without the interpreter lock the release is deferred).
struct PumpTarget {
  PyRef event_loop;
  PyRef callback;
};

// Schedules `callback(batch)` on the loop (None for a closed queue); false when the loop
// refused it (the error is cleared: nobody is left to receive it).
bool schedule_on_loop(const PumpTarget& target, std::optional<std::vector<std::string>> batch) {
  // This runs on a blocking-pool thread that does not hold the interpreter lock, so the lock has
  // to be taken before the first Python object is touched. Being declared first, it is also
  // released last, after the local references.
  GilAcquire gil;
  // Only a missing batch becomes None, which the callback reads as the end of the session. A batch
  // that is present but empty would arrive as an empty list.
  PyRef argument = batch ? frame_list(std::move(*batch)) : PyRef::borrow(Py_None);
  // `call_soon_threadsafe` is the asyncio call meant for other threads; it also wakes a sleeping
  // loop. It raises once the loop is closed. If the frames could not be converted, `argument` is
  // null and the same failure path below is taken.
  PyRef done = argument ? PyRef::steal(PyObject_CallMethod(target.event_loop.get(), "call_soon_threadsafe", "OO",
                                                           target.callback.get(), argument.get()))
                        : PyRef();
  if (done) return true;
  PyErr_Clear();
  observability::emit(observability::Level::Debug, kWsTarget,
                      "websocket outbound pump ended: its event loop did not take a batch", {});
  return false;
}

// Waits for the session's pushed frames on the runtime and hands each batch to the loop
// from a blocking thread, so a runtime worker never waits for the interpreter lock; ends
// after the closed sentinel or once the loop refuses a batch. Arguments by value: they must
// outlive the suspensions.
async::Task<void> pump_to_loop(ws::WsOutbound outbound, std::shared_ptr<PumpTarget> target) {
  for (;;) {
    auto next = outbound.wait_next();
    std::optional<std::vector<std::string>> batch = co_await std::move(next);
    // Noted before the batch is moved into the closure, so the later test does not depend on a
    // moved-from value.
    const bool closed = !batch;
    // The closure holds its own share of the target, which keeps the loop and the callback alive
    // while it runs. It is `mutable` because it moves the batch on.
    auto handed = async::blocking(
        [target, batch = std::move(batch)]() mutable { return schedule_on_loop(*target, std::move(batch)); });
    // Waiting for the hand-over before asking for the next batch keeps the frames in order, with
    // at most one batch on its way to the loop.
    const bool taken = co_await std::move(handed);
    // For the batches ["a"] and ["b"] followed by a close, the callback is scheduled with ["a"],
    // ["b"] and None, and then the pump ends. If the loop refuses ["a"], it ends there and ["b"]
    // is not waited for.
    if (!taken || closed) co_return;
  }
}

std::expected<void, ErrorValue> ws_start_outbound_pump(const PyVelderAsgiEngine& self, std::uint64_t session_id,
                                                       PyRef event_loop, PyRef callback) {
  auto target = std::make_shared<PumpTarget>(PumpTarget{std::move(event_loop), std::move(callback)});
  auto outbound = self.ws_sessions->take_outbound(session_id);
  if (!outbound) {
    // The interpreter lock is already held here, so the loop is called directly instead of through
    // `schedule_on_loop`. The error is handled differently too: a caller is present to receive it,
    // so it is raised rather than cleared.
    PyRef done = PyRef::steal(PyObject_CallMethod(target->event_loop.get(), "call_soon_threadsafe", "OO",
                                                  target->callback.get(), Py_None));
    if (!done) return std::unexpected(pending_error());
    return {};
  }
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  (*runtime)->spawn(pump_to_loop(std::move(*outbound), std::move(target)));
  return {};
}

std::expected<void, ErrorValue> ws_disconnect(const PyVelderAsgiEngine& self, std::uint64_t session_id) {
  // Removal comes first, so of two disconnects for one id only one gets the half and runs the
  // close. An empty result also covers a message still being delivered: `ws_receive` then closes
  // the session when it puts the half back.
  auto inbound = self.ws_sessions->remove(session_id);
  if (!inbound) return {};
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Blocks until the close has finished, so the route's disconnect handling is over when the
  // Python call returns.
  block_on(**runtime, ws::ws_close_connection(std::move(*inbound)));
  return {};
}

constexpr const char* kEngineDoc =
    "Native ASGI engine over a consumed Velder application.\n"
    "\n"
    "Built once from a `Velder` (which it consumes, as `start()` does), it keeps the\n"
    "application's router with its whole middleware stack and shares the application's\n"
    "runtime. `dispatch` runs one ASGI http request through that router; the `ws_*`\n"
    "methods run WebSocket sessions on the application's WebSocket routes. Use it through\n"
    "`verided.velder.asgi.VelderAsgiApp`, which handles lifespan scopes itself and calls\n"
    "the blocking methods from a worker thread.";

constexpr const char* kDispatchDoc =
    "Run one ASGI http request through the application's router.\n"
    "\n"
    "`scope` is the ASGI http connection scope; `request_messages` the gathered\n"
    "`http.request` messages, the last with more_body false; `serving_loop` the event loop\n"
    "serving the request, or None. Blocks until the whole response is read and returns the\n"
    "messages to send: one `http.response.start` dict, then one or more\n"
    "`http.response.body` dicts.";

constexpr const char* kMaxBodyBytesDoc =
    "The largest request body the application reads, in bytes, as its own listener bounds\n"
    "it; the wrapper answers `body_too_large()` for a longer one without gathering it.";

constexpr const char* kBodyTooLargeDoc =
    "The messages of the 413 answer to a request body over `max_body_bytes`, as the\n"
    "application's own listener answers it (without the body for a HEAD request).";

constexpr const char* kHttpChannelDoc =
    "A new `_AsgiHttpChannel` on this engine's router and runtime, for one event loop: the\n"
    "package's ASGI wrapper runs its HTTP requests through it instead of calling `dispatch`\n"
    "from an executor thread.";

constexpr const char* kWsConnectDoc =
    "Open a WebSocket session for an ASGI websocket scope.\n"
    "\n"
    "Returns (accepted, session_id, welcome_frames). (False, 0, []) when no WebSocket route\n"
    "is registered at the scope's path, or when the application's authentication,\n"
    "permission or rate-limit layers refuse the connect; otherwise the route's on_connect\n"
    "has run and welcome_frames holds its reply and the frames already queued.";

constexpr const char* kWsReceiveDoc =
    "Deliver one received text to the route's on_message; returns the reply frames (0 or 1).\n"
    "\n"
    "Raises RuntimeError for an unknown, closed or busy session id.";

constexpr const char* kWsPollDoc =
    "The frames the server pushed to the session and not yet taken, without waiting\n"
    "(direct frames first, then broadcasts); [] when none or for an unknown id.";

constexpr const char* kWsWaitOutboundDoc =
    "Wait, with no time limit, for frames the server pushes to the session and return them;\n"
    "None once the session is closed or for an unknown id. Parks the calling thread.";

constexpr const char* kWsStartOutboundPumpDoc =
    "Hand the session's pushed frames to event_loop: each batch (a list of str) is scheduled\n"
    "with event_loop.call_soon_threadsafe(callback, batch), and None once the session\n"
    "closes. Returns at once; for an unknown id None is scheduled at once.";

constexpr const char* kWsDisconnectDoc =
    "Close the session: leaves the route's broadcaster (send_to then fails), then runs the\n"
    "route's on_disconnect with \"disconnected\". Does nothing for an unknown or closed id.";

}  // namespace

}  // namespace verided::py::velder::asgi

namespace verided::py {

using namespace velder::asgi;

ClassDef<PyVelderAsgiEngine> PyClass<PyVelderAsgiEngine>::define() {
  // The parameter lists name the C++ arguments after `self`, in order. Only `serving_loop` and
  // `head` have defaults. `http_channel` is bound under a leading underscore, which by Python
  // convention marks it as internal to the package.
  return ClassDef<PyVelderAsgiEngine>("verided._verided.VelderAsgiEngine", kEngineDoc)
      .constructor<&make_engine>({"velder"})
      .method<&dispatch>("dispatch", kDispatchDoc, {"scope", "request_messages", arg("serving_loop", none)})
      .method<&ws_connect>("ws_connect", kWsConnectDoc, {"scope"})
      .method<&ws_receive>("ws_receive", kWsReceiveDoc, {"session_id", "text"})
      .method<&ws_poll>("ws_poll", kWsPollDoc, {"session_id"})
      .method<&ws_wait_outbound>("ws_wait_outbound", kWsWaitOutboundDoc, {"session_id"})
      .method<&ws_start_outbound_pump>("ws_start_outbound_pump", kWsStartOutboundPumpDoc,
                                       {"session_id", "event_loop", "callback"})
      .method<&ws_disconnect>("ws_disconnect", kWsDisconnectDoc, {"session_id"})
      .method<&http_channel>("_http_channel", kHttpChannelDoc, {})
      .getter<&max_body_bytes>("max_body_bytes", kMaxBodyBytesDoc)
      .method<&body_too_large>("body_too_large", kBodyTooLargeDoc, {arg("head", false)});
}

}  // namespace verided::py

/*
 * Registers a WebSocket route on an application and wraps the Python callables given for it as the
 * route's native callbacks. For each event an adapter packs the shared callable, the connection id
 * and a deferred builder of the second argument into a job for the blocking pool. The job takes
 * the interpreter lock, builds the Python arguments, makes the call and reduces the outcome to an
 * optional text, which the coroutine hands back as the reply. Python strings and dicts are
 * therefore created on the blocking thread under the lock, while the adapters handle only C++
 * strings and shared pointers.
 */
#include "bindings/python/velder/ws_routes.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/blocking_pool.hpp"
#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "observability/diag.hpp"
#include "velder/websocket/ws_route.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;
namespace ws = verided::velder::websocket;

namespace {

using Callable = std::shared_ptr<const PyRef>;
// Builds a callback's second argument; runs holding the interpreter lock. Null with the
// error pending when it cannot.
using SecondArgument = std::move_only_function<PyRef()>;

// The WARN texts of one callback: `argument_failed` when the second argument cannot be built,
// `raised` when the call itself gives no result. Jobs keep a pointer to these records, so they
// must have static storage, as the three constants below do.
struct WsCallbackTexts {
  const char* raised;
  const char* argument_failed;
};
constexpr WsCallbackTexts kOnConnectTexts{"WebSocket on_connect handler raised an exception",
                                          "WebSocket on_connect: failed to build info dict"};
constexpr WsCallbackTexts kOnMessageTexts{"WebSocket on_message handler raised an exception",
                                          "WebSocket on_message handler raised an exception"};
constexpr WsCallbackTexts kOnDisconnectTexts{"WebSocket on_disconnect handler raised an exception",
                                             "WebSocket on_disconnect handler raised an exception"};

// A frame's text as str; undecodable bytes (none in a valid text frame) become U+FFFD.
PyRef ws_text(const std::string& text) {
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// An empty map gives an empty dict. On the first failure the partly filled dict is released and
// null is returned with the Python error still pending, which is what SecondArgument promises its
// caller.
PyRef headers_dict(const std::map<std::string, std::string>& headers) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, value] : headers) {
    PyRef v = ws_text(value);
    // PyDict_SetItemString takes its own reference, so `v` can drop its own at the end of each
    // round.
    if (!v || PyDict_SetItemString(dict.get(), name.c_str(), v.get()) < 0) return {};
  }
  return dict;
}

// The dict `on_connect` receives: origin, host, user_agent, headers, in this order.
PyRef connect_info_dict(const ws::WsConnectInfo& info) {
  PyRef headers = headers_dict(info.headers);
  if (!headers) return {};
  return DictBuilder()
      .add("origin", info.origin)
      .add("host", info.host)
      .add("user_agent", info.user_agent)
      .add("headers", std::move(headers))
      .finish();
}

// One call of a callback, on the calling (blocking) thread: its str result, if any.
std::optional<std::string> call_ws_callable(const PyRef& callable, const std::string& connection_id,
                                            SecondArgument& second, const WsCallbackTexts& texts) {
  // Declared first so that it is destroyed last: the references held by `argument`, `id` and
  // `result` are dropped while the lock is still held.
  GilAcquire gil;
  PyRef argument = second();
  if (!argument) {
    obs::emit(obs::Level::Warn, kLogTarget, texts.argument_failed, {{"error", take_pending_error_text()}});
    return std::nullopt;
  }
  PyRef id = ws_text(connection_id);
  // A failed id leaves `result` null as well, so it is logged by the branch below under the
  // `raised` text. The closing nullptr ends the variadic argument list.
  PyRef result = id ? PyRef::steal(PyObject_CallFunctionObjArgs(callable.get(), id.get(), argument.get(), nullptr))
                    : PyRef();
  if (!result) {
    obs::emit(obs::Level::Warn, kLogTarget, texts.raised, {{"error", take_pending_error_text()}});
    return std::nullopt;
  }
  // An `async def` callback gives a coroutine here: not a str, so no frame; it is closed
  // unrun so that it never warns as un-awaited.
  close_if_coroutine(result.get());
  return pycall::text_of(result.get());
}

// Arguments by value: they must outlive the suspension.
ws::WsReply ws_callback_task(Callable callable, std::string connection_id, SecondArgument second,
                             const WsCallbackTexts* texts) {
  // The lambda is mutable because calling a SecondArgument needs a non-const object.
  auto job = [callable = std::move(callable), connection_id = std::move(connection_id), second = std::move(second),
              texts]() mutable { return call_ws_callable(*callable, connection_id, second, *texts); };
  auto task = async::blocking(std::move(job));
  co_return co_await std::move(task);
}

// The text-argument adapters of on_message and on_disconnect (one callable type).
static_assert(std::is_same_v<ws::WsCallbacks::OnMessage, ws::WsCallbacks::OnDisconnect>);
// The adapter may be called for many events, so it copies the shared pointer to the callable each
// time and moves only the strings that belong to the event.
std::shared_ptr<const ws::WsCallbacks::OnMessage> text_adapter(Callable callable, const WsCallbackTexts* texts) {
  return std::make_shared<const ws::WsCallbacks::OnMessage>(
      [callable = std::move(callable), texts](std::string connection_id, std::string text) {
        SecondArgument second = [text = std::move(text)] { return ws_text(text); };
        return ws_callback_task(callable, std::move(connection_id), std::move(second), texts);
      });
}

std::shared_ptr<const ws::WsCallbacks::OnConnect> connect_adapter(Callable callable) {
  return std::make_shared<const ws::WsCallbacks::OnConnect>([callable = std::move(callable)](ws::WsConnectInfo info) {
    // The id is copied before `info` is moved into the builder; the other order would read a
    // moved-from string.
    std::string connection_id = info.connection_id;
    SecondArgument second = [info = std::move(info)] { return connect_info_dict(info); };
    return ws_callback_task(callable, std::move(connection_id), std::move(second), &kOnConnectTexts);
  });
}

// Maps both a missing argument and Python's None to a null pointer, so that the caller can test
// for "no such callback" once.
Callable shared_callable(PyRef callable) {
  if (!callable || callable.get() == Py_None) return nullptr;
  return std::make_shared<const PyRef>(std::move(callable));
}

std::shared_ptr<const ws::WsCallbacks> python_ws_callbacks(PyRef on_message, PyRef on_connect, PyRef on_disconnect) {
  auto callbacks = std::make_shared<ws::WsCallbacks>();
  // on_message is the required callback, so it is wrapped without the None test; the other two
  // fields are left as they were when their callable is absent.
  callbacks->on_message = text_adapter(std::make_shared<const PyRef>(std::move(on_message)), &kOnMessageTexts);
  if (Callable c = shared_callable(std::move(on_connect))) callbacks->on_connect = connect_adapter(std::move(c));
  if (Callable c = shared_callable(std::move(on_disconnect)))
    callbacks->on_disconnect = text_adapter(std::move(c), &kOnDisconnectTexts);
  return callbacks;
}

}  // namespace

std::expected<PyWsBroadcaster, ErrorValue> velder_register_websocket(PyVelder& self, std::string path, PyRef on_message,
                                                                     PyRef on_connect, PyRef on_disconnect,
                                                                     CountArg<std::uint64_t> capacity) {
  auto callbacks = python_ws_callbacks(std::move(on_message), std::move(on_connect), std::move(on_disconnect));
  // A capacity the broadcaster refuses fails the call before the application is touched.
  if (auto checked = new_ws_broadcaster(capacity); !checked) return std::unexpected(std::move(checked.error()));
  // Two results are nested here. The outer one fails when the application cannot be reached and
  // its error is passed on unchanged; the inner one is the registration's own refusal and becomes
  // a ValueError. The broadcaster built for the capacity check is already gone, and the one
  // returned comes from the registration.
  auto added = self.binding->with_inner([&](verided::velder::Velder& app) {
    return ws::register_websocket(app, std::move(path), std::move(callbacks), capacity);
  });
  if (!added) return std::unexpected(std::move(added.error()));
  if (!*added) return std::unexpected(value_error(added->error().message()));
  return PyWsBroadcaster{std::move(**added)};
}

}  // namespace verided::py::velder

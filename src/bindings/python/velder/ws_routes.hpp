// `Velder.register_websocket`: a WebSocket route whose connections call Python callables.
// `on_connect(connection_id, info)`, `on_message(connection_id, text)` and
// `on_disconnect(connection_id, status)` each run on a blocking thread beside the
// application's runtime, holding the interpreter lock only for the call, so a slow callback
// delays its own connection and never a runtime worker. A str result is sent to the
// connection; anything else sends nothing. A raising callback is logged as WARN and sends
// nothing; the connection stays open.
//
// Thread safety: the callbacks may run concurrently for different connections; each takes
// the interpreter lock for its call.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/velder_app.hpp"
#include "bindings/python/velder/ws_broadcaster.hpp"

namespace verided::py::velder {

// None for `on_connect` or `on_disconnect`: no such callback.
std::expected<PyWsBroadcaster, ErrorValue> velder_register_websocket(PyVelder& self, std::string path, PyRef on_message,
                                                                     PyRef on_connect, PyRef on_disconnect,
                                                                     CountArg<std::uint64_t> capacity);

}  // namespace verided::py::velder

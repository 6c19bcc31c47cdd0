// The value behind the Python class `WsBroadcaster`: a shared handle of one WebSocket
// route's broadcaster (its broadcast ring and its registry of live connections). The object
// returned by `Velder.register_websocket` shares the route's; one made by the constructor has
// a ring and a registry of its own that no route uses.
//
// Thread safety: every method holds the object shared and only reads the handle; the
// broadcaster itself may be used from any thread, the route's callbacks included.
#pragma once

#include <cstdint>
#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "velder/websocket/ws_broadcaster.hpp"

namespace verided::py::velder {

struct PyWsBroadcaster {
  std::shared_ptr<verided::velder::websocket::WsBroadcaster> inner;
};

// A broadcaster of `capacity` (from 1); ValueError with the broadcaster's refusal otherwise.
std::expected<std::shared_ptr<verided::velder::websocket::WsBroadcaster>, ErrorValue> new_ws_broadcaster(
    CountArg<std::uint64_t> capacity);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyWsBroadcaster);

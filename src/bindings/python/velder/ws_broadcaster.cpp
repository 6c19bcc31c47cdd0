/*
 * Exposes the core WebSocket broadcaster to Python as `WsBroadcaster`. The Python object holds a
 * shared pointer, and its methods forward to that one broadcaster, so holders of the same pointer
 * see the same connections. Creation and targeted sends can fail and raise ValueError, while a
 * broadcast reports its reach as a number.
 */
#include "bindings/python/velder/ws_broadcaster.hpp"

#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"

namespace verided::py::velder {

// Kept outside the unnamed namespace so that other files can create a broadcaster without the
// Python wrapper. A capacity that create() rejects becomes a ValueError with its message.
std::expected<std::shared_ptr<verided::velder::websocket::WsBroadcaster>, ErrorValue> new_ws_broadcaster(
    CountArg<std::uint64_t> capacity) {
  auto made = verided::velder::websocket::WsBroadcaster::create(capacity);
  if (!made) return std::unexpected(value_error(std::move(made.error())));
  return std::move(*made);
}

namespace {

std::expected<PyWsBroadcaster, ErrorValue> make_ws_broadcaster(CountArg<std::uint64_t> capacity) {
  auto inner = new_ws_broadcaster(capacity);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return PyWsBroadcaster{std::move(*inner)};
}

// Failure is raised rather than returned as a flag, so a caller that ignores the result still
// learns that the message was not sent.
std::expected<void, ErrorValue> ws_send_to(const PyWsBroadcaster& self, std::string connection_id,
                                           std::string content) {
  auto sent = self.inner->send_to(connection_id, std::move(content));
  if (!sent) return std::unexpected(value_error(sent.error().message()));
  return {};
}

// The answer holds for the moment of the call; code that goes on to send_to must still expect its
// ValueError.
bool ws_has_connection(const PyWsBroadcaster& self, std::string connection_id) {
  return self.inner->has_connection(connection_id);
}

// Having nobody to reach is not an error here, in contrast to ws_send_to: the result is simply 0.
std::size_t ws_broadcast(const PyWsBroadcaster& self, std::string sender_id, std::string content) {
  return self.inner->broadcast(std::move(sender_id), std::move(content));
}

std::size_t ws_connection_count(const PyWsBroadcaster& self) { return self.inner->connection_count(); }

// With two connections this prints "WsBroadcaster(connections=2)"; the number is read afresh at
// each call.
std::string ws_broadcaster_repr(const PyWsBroadcaster& self) {
  return fmt::format("WsBroadcaster(connections={})", self.inner->connection_count());
}

constexpr const char* kWsBroadcasterDoc =
    "WebSocket message broadcaster: tracks the active connections of a route and\n"
    "broadcasts messages to all connected clients.\n"
    "\n"
    "``Velder.register_websocket`` returns the broadcaster of its route. ``broadcast``\n"
    "reaches every connection but the sender; ``send_to`` is the tenant-safe push to\n"
    "exactly one verified connection, for instance an id that ``on_connect`` received.\n"
    "\n"
    "Example::\n"
    "\n"
    "    broadcaster = WsBroadcaster()\n"
    "    assert broadcaster.connection_count() == 0";

}  // namespace

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// The capacity defaults to 256 when Python passes none, and goes through the same check in
// create() as an explicit one.
ClassDef<PyWsBroadcaster> PyClass<PyWsBroadcaster>::define() {
  return ClassDef<PyWsBroadcaster>("WsBroadcaster", kWsBroadcasterDoc)
      .constructor<&make_ws_broadcaster>({arg("capacity", 256)})
      .method<&ws_send_to>("send_to",
                           "Send ``content`` to the one connection ``connection_id``; ValueError when it is\n"
                           "not registered or its channel is closed.",
                           {"connection_id", "content"})
      .method<&ws_has_connection>("has_connection", "Whether ``connection_id`` is a live connection of the route.",
                                  {"connection_id"})
      .method<&ws_broadcast>("broadcast",
                             "Send ``content`` to every connection except ``sender_id``; returns the number of\n"
                             "subscriptions reached (0 when there was none).",
                             {"sender_id", "content"})
      .method<&ws_connection_count>("connection_count", "The number of live connections.")
      .repr<&ws_broadcaster_repr>();
}

}  // namespace verided::py

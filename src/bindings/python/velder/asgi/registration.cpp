// What this topic provides to the module: the ASGI engine through which a Python ASGI server drives the router. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/asgi/asgi_engine.hpp"
#include "bindings/python/velder/asgi/asgi_http_channel.hpp"
#include "bindings/python/velder/asgi/asgi_messages.hpp"

namespace verided::py::velder::asgi {

namespace {

constexpr Provided kEntries[]{
    cls<PyVelderAsgiEngine>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder::asgi

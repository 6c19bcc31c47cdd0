// The set-up methods of the Python `Velder` that configure the application before it is
// started: middleware presets and stacks, monitoring, the authentication stack, the
// agent-to-agent service and the built-in discovery route. Each copies its argument and
// changes the held application; every one is refused once a start or the ASGI engine took
// the application.
#pragma once

#include <expected>
#include <memory>

#include <Python.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/velder/auth/auth_plugin_class.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "bindings/python/velder/middleware_classes.hpp"
#include "bindings/python/velder/velder_app.hpp"

namespace verided::a2a {
class A2AService;
}

namespace verided::py::velder {

using auth::PyVelderAuthPlugin;

std::expected<void, ErrorValue> velder_preset(const PyVelder& self, PyPreset preset);
std::expected<void, ErrorValue> velder_add_middleware(const PyVelder& self, PyMiddlewareConfig config);
std::expected<void, ErrorValue> velder_set_monitoring_config(const PyVelder& self, PyMonitoringConfig config);
std::expected<void, ErrorValue> velder_with_auth(const PyVelder& self, PyVelderAuthPlugin plugin);
std::expected<void, ErrorValue> velder_set_builtin_root_route(const PyVelder& self, BoolArg enabled);
// Shares the service of an `A2AService` object with the application, which mounts the
// agent-to-agent channel over it when it builds its router.
std::expected<void, ErrorValue> velder_set_a2a_service(const PyVelder& self, PyRef service);

// The shared service behind an `A2AService` object, or null (nothing pending) when the
// object is not one. The agent-to-agent binding installs it with its class; until then
// `set_a2a_service` refuses every argument. Requires the interpreter lock.
using A2aServiceLookup = std::shared_ptr<const ::verided::a2a::A2AService> (*)(PyObject* object);
void install_a2a_service_lookup(A2aServiceLookup lookup);

}  // namespace verided::py::velder

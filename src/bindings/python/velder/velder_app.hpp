// The values behind the Python classes `Velder` (the server application: registration,
// set-up, state, dependency overrides, events, start and shutdown) and `_VelderOverride`
// (the context manager that installs one dependency override for a `with` block).
//
// Every method holds the object shared, except `emit_event` (exclusive), so `shutdown()`
// and the shared-cell methods work from other threads while `start()` serves.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "bindings/python/velder/velder_binding.hpp"

namespace verided::py::velder {

using auth::PyAuthGuard;

struct PyVelder {
  std::shared_ptr<VelderBinding> binding;
};

struct PyVelderOverride {
  struct Slots {
    std::mutex mu;
    PyRef fake;
    bool entered = false;
    std::optional<DependencyOverrideCell::Entry> prior;
  };
  std::shared_ptr<DependencyOverrideCell> cell;
  PyRef real;
  std::shared_ptr<Slots> slots;
};

// handler(): one plain handler, as `Velder.handler` registers it.
std::expected<void, ErrorValue> register_plain_handler(const PyVelder& self, std::string name, PyRef func,
                                                       std::optional<std::vector<PyHandlerParam>> params,
                                                       std::optional<std::string> description,
                                                       std::optional<PyAuthGuard> guard);
// Calls `callback` on the application's runtime with every event (of `event_type` when
// given), as `Velder.on` and `Velder.subscribe` do.
std::expected<void, ErrorValue> subscribe_python_callback(const PyVelder& self, std::optional<std::string> event_type,
                                                          PyRef callback);

// start(), run() and serve(): serves until shutdown() or the console interrupt.
std::expected<void, ErrorValue> velder_start(const PyVelder& self);
// shutdown(): fires the running start's signal, if any.
void velder_shutdown(const PyVelder& self);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyVelder);
VERIDED_PY_CLASS(verided::py::velder::PyVelderOverride);

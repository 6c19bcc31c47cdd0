#include "bindings/python/velder_server/velder_setup.hpp"

#include <utility>

#include "velder/auth_plugin.hpp"

namespace verided::py::velder_server {

std::expected<void, ErrorValue> velder_preset(const PyVelder& self, PyPreset preset) {
  return self.binding->with_inner([&](velder::Velder& app) { app.apply_preset(preset.preset); });
}

// Replaces the middleware settings whole; unlike set_middleware it leaves no copy for
// start() to put back.
std::expected<void, ErrorValue> velder_add_middleware(const PyVelder& self, PyMiddlewareConfig config) {
  return self.binding->with_inner(
      [&](velder::Velder& app) { app.set_middleware_config(std::move(config.config)); });
}

// Monitoring and request logging go on whatever the settings say; the router applies the
// stored settings again when it is built, so a later preset or stack does not undo them.
std::expected<void, ErrorValue> velder_set_monitoring_config(const PyVelder& self, PyMonitoringConfig config) {
  return self.binding->with_inner([&](velder::Velder& app) {
    velder::VelderConfig cfg = app.config();
    cfg.enable_monitoring = true;
    app.set_config(std::move(cfg));
    velder::MiddlewareConfig mw = app.middleware_config();
    mw.logging = true;
    app.set_middleware_config(std::move(mw));
    app.set_monitoring(std::move(config.config));
  });
}

std::expected<void, ErrorValue> velder_with_auth(const PyVelder& self, PyVelderAuthPlugin plugin) {
  auto done = self.binding->with_inner([&](velder::Velder& app) { return velder::with_auth(app, std::move(plugin.plugin)); });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(runtime_error("auth plugin registration failed: " + done->error().message()));
  return {};
}

std::expected<void, ErrorValue> velder_set_builtin_root_route(const PyVelder& self, BoolArg enabled) {
  return self.binding->with_inner([&](velder::Velder& app) {
    velder::VelderConfig cfg = app.config();
    cfg.enable_builtin_root_route = enabled;
    app.set_config(std::move(cfg));
  });
}

}  // namespace verided::py::velder_server

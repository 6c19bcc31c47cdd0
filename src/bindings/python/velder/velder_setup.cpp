#include "bindings/python/velder/velder_setup.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "velder/application/auth_steps.hpp"
#include "velder/plugins/auth_plugin.hpp"

namespace verided::py::velder {

namespace {

std::atomic<A2aServiceLookup> a2a_lookup{nullptr};

// The entry `with_auth` leaves in the binding's plugin list: the authentication plugin
// itself went to the application's assembly steps.
class InstalledAuthPlugin final : public verided::velder::Plugin {
 public:
  const std::string& name() const override { return name_; }
  Result<void, verided::velder::VelderError> on_register() override { return {}; }

 private:
  std::string name_{verided::velder::VelderAuthPlugin::kName};
};

}  // namespace

std::expected<void, ErrorValue> velder_preset(const PyVelder& self, PyPreset preset) {
  return self.binding->with_inner([&](verided::velder::Velder& app) { app.apply_preset(preset.preset); });
}

// Replaces the middleware settings whole; unlike set_middleware it leaves no copy for
// start() to put back.
std::expected<void, ErrorValue> velder_add_middleware(const PyVelder& self, PyMiddlewareConfig config) {
  return self.binding->with_inner(
      [&](verided::velder::Velder& app) { app.set_middleware_config(std::move(config.config)); });
}

// Monitoring and request logging go on whatever the settings say; the router applies the
// stored settings again when it is built, so a later preset or stack does not undo them.
std::expected<void, ErrorValue> velder_set_monitoring_config(const PyVelder& self, PyMonitoringConfig config) {
  return self.binding->with_inner([&](verided::velder::Velder& app) {
    verided::velder::VelderConfig cfg = app.config();
    cfg.enable_monitoring = true;
    app.set_config(std::move(cfg));
    verided::velder::MiddlewareConfig mw = app.middleware_config();
    mw.logging = true;
    app.set_middleware_config(std::move(mw));
    app.set_monitoring(std::move(config.config));
  });
}

std::expected<void, ErrorValue> velder_with_auth(const PyVelder& self, PyVelderAuthPlugin plugin) {
  auto done = self.binding->with_inner([&](verided::velder::Velder& app) {
    auto installed = verided::velder::with_auth(app, std::move(plugin.plugin));
    if (installed) self.binding->plugins.push_back(std::make_shared<InstalledAuthPlugin>());
    return installed;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(runtime_error("auth plugin registration failed: " + done->error().message()));
  return {};
}

void install_a2a_service_lookup(A2aServiceLookup lookup) { a2a_lookup.store(lookup); }

std::expected<void, ErrorValue> velder_set_a2a_service(const PyVelder& self, PyRef service) {
  A2aServiceLookup lookup = a2a_lookup.load();
  std::shared_ptr<const ::verided::a2a::A2AService> shared = lookup ? lookup(service.get()) : nullptr;
  if (!shared) {
    raise_type_mismatch(service.get(), "A2AService");
    add_note_to_pending("while processing 'service'");
    return std::unexpected(pending_error());
  }
  return self.binding->with_inner([&](verided::velder::Velder&) { self.binding->channels.a2a_service = std::move(shared); });
}

std::expected<void, ErrorValue> velder_set_builtin_root_route(const PyVelder& self, BoolArg enabled) {
  return self.binding->with_inner([&](verided::velder::Velder& app) {
    verided::velder::VelderConfig cfg = app.config();
    cfg.enable_builtin_root_route = enabled;
    app.set_config(std::move(cfg));
  });
}

}  // namespace verided::py::velder

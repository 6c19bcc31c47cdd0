/*
 * Binds an authentication plugin to a Velder by storing callbacks that run later, against the
 * application as it stands then. One callback checks guards and settings; two more act at fixed
 * positions of the assembly. All three share one const plugin through a shared_ptr, so it outlives
 * the registering call, and a null pointer stands for no explicit plugin.
 */
#include "velder/application/auth_steps.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "observability/diag.hpp"
#include "velder/middleware/middleware_stack.hpp"
#include "velder/router.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;

constexpr std::string_view kAssemblyTarget = "verided_velder::velder";

// One guarded handler or endpoint is enough; an empty registry gives false. Both lists come from
// the same snapshot.
bool any_guard(const Velder& app) {
  const auto snap = app.handler_registry().snapshot();
  for (const auto& h : snap->handlers) {
    if (h->guard) return true;
  }
  for (const auto& e : snap->endpoints) {
    if (e->guard) return true;
  }
  return false;
}

}  // namespace

// The plugin's own registration runs first, so a failure returns before the count, the flag or the
// steps of the application have changed.
Result<void, VelderError> with_auth(Velder& app, VelderAuthPlugin plugin) {
  if (auto ok = plugin.on_register(); !ok) {
    return unexpected(VelderError::plugin("plugin " + std::string(VelderAuthPlugin::kName) +
                                          " failed to register: " + ok.error().message()));
  }
  obs::emit(obs::Level::Info, kAssemblyTarget, "plugin registered", {{"plugin", std::string(VelderAuthPlugin::kName)}});
  app.set_plugin_count(app.plugin_count() + 1);
  // Makes a later note_auth_plugin_registered return early instead of setting its own check.
  app.set_auth_installed(true);
  install_authentication_steps(app, std::make_shared<const VelderAuthPlugin>(std::move(plugin)));
  return {};
}

void note_auth_plugin_registered(Velder& app) {
  if (app.auth_installed()) return;
  // Passes true and a null plugin, since a bare registration supplies no plugin object to check
  // against.
  app.set_auth_check([](const Velder& v) -> Result<void, VelderError> {
    if (auto ok = check_auth_guards(any_guard(v), true, nullptr); !ok) return ok;
    return check_auth_toggle(v.config().enable_auth, nullptr, v.effective_middleware_config().enterprise);
  });
}

void install_authentication_steps(Velder& app, std::shared_ptr<const VelderAuthPlugin> explicit_plugin) {
  app.set_auth_check([explicit_plugin](const Velder& v) -> Result<void, VelderError> {
    if (auto ok = check_auth_guards(any_guard(v), false, explicit_plugin.get()); !ok) return ok;
    return check_auth_toggle(v.config().enable_auth, explicit_plugin.get(), v.effective_middleware_config().enterprise);
  });
  app.set_assembly_step(AssemblyPosition::MetricsInsideAuth,
                        [explicit_plugin](const Velder&, AssemblyContext& ctx) -> Result<void, VelderError> {
                          if (!metrics_route_inside_auth(explicit_plugin.get(), ctx.effective_middleware)) return {};
                          const auto& endpoint = ctx.effective_middleware.enterprise->metrics.endpoint;
                          if (auto r = ctx.router.route(endpoint, MethodRouter::get(metrics_handler())); !r) return r;
                          // Set only after the route was accepted, so a failed or skipped mount
                          // leaves the flag as it was.
                          ctx.metrics_route_mounted = true;
                          return {};
                        });
  app.set_assembly_step(AssemblyPosition::Authentication,
                        [explicit_plugin](const Velder&, AssemblyContext& ctx) -> Result<void, VelderError> {
                          return install_authentication(ctx.router, explicit_plugin.get(),
                                                        ctx.effective_middleware.enterprise);
                        });
}

}  // namespace verided::velder

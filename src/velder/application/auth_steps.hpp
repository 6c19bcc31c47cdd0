// The authentication steps of the server application's assembly: registering an explicit
// authentication plugin on a Velder (with_auth), noting a plugin that was only registered,
// and installing the checks and positions that put the plugin's layers
// (plugins/auth_plugin.hpp) into the router the application builds. The application
// installs them with no explicit plugin when it is made, so a setting that requires
// authentication never serves without it. Run on the owner's thread before the router is
// built.
#pragma once

#include <memory>

#include "core/result.hpp"
#include "velder/application/velder.hpp"
#include "velder/error.hpp"
#include "velder/plugins/auth_plugin.hpp"

namespace verided::velder {

// with_auth / add_auth: the registration check (a failure is Plugin "plugin velder-auth
// failed to register: ..." and the plugin is dropped), then the authentication steps of
// the application's assembly with this plugin.
Result<void, VelderError> with_auth(Velder& app, VelderAuthPlugin plugin);
// A plugin named "velder-auth" was registered by a bare add_plugin: unless with_auth
// installed a plugin, guarded routes are refused with the text that says so.
void note_auth_plugin_registered(Velder& app);
// The authentication steps of the assembly (checks 2 and 3, positions 12 and 13) with the
// explicit plugin, if any; without one they serve the enterprise shorthand alone.
void install_authentication_steps(Velder& app, std::shared_ptr<const VelderAuthPlugin> explicit_plugin = nullptr);

}  // namespace verided::velder

// PluginManager: the loaded plugins in load order with an index by name. Loading checks that
// the name is new and every declared dependency is loaded, then registers the plugin;
// unloading refuses while another loaded plugin depends on the name; reloading tries the
// plugin's fast path and falls back to an unload/register cycle. Every refusal is a
// plugin-kind VelderError whose text names the plugin.
//
// Not synchronised: the owner serialises calls (the Python class does so by its borrows).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/plugins/plugin.hpp"

namespace verided::velder {

class PluginManager {
 public:
  // After success the plugin is loaded; after a refusal nothing changed.
  Result<void, VelderError> load(std::shared_ptr<Plugin> plugin);
  // After success the plugin is gone; after a refusal it stays loaded.
  Result<void, VelderError> unload(std::string_view name);
  // The plugin stays loaded under its name whatever the outcome.
  Result<void, VelderError> reload(std::string_view name);

  bool is_loaded(std::string_view name) const { return index_.find(name) != index_.end(); }
  std::vector<std::string> list() const;
  std::size_t plugin_count() const { return index_.size(); }
  // Every loaded plugin's health; a failing check is Unhealthy("health check failed: ...").
  std::map<std::string, PluginHealth> health_check_all() const;

 private:
  std::vector<std::shared_ptr<Plugin>> order_;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> index_;
};

}  // namespace verided::velder

/*
 * Keeps a load-ordered list and a by-name index of the same plugins in step, and converts plugin
 * health to and from text. Loading and unloading run their checks and the plugin's hook first and
 * touch the two containers last, so a refusal leaves both as they were. Reloading runs hooks only,
 * while listing and health checks walk the ordered list.
 */
#include "velder/plugins/plugin_manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::velder {

namespace {

// The colon is part of each prefix, so "degraded" alone does not parse while "degraded:" parses
// with an empty reason.
constexpr std::string_view kDegraded = "degraded:";
constexpr std::string_view kUnhealthy = "unhealthy:";

}  // namespace

// Only the prefix is cut off, so later colons stay in the reason: "degraded:disk: slow" gives
// Degraded with "disk: slow".
Result<PluginHealth, VelderError> PluginHealth::parse(std::string_view text) {
  if (text == "healthy") return healthy();
  if (text.starts_with(kDegraded)) return degraded(std::string(text.substr(kDegraded.size())));
  if (text.starts_with(kUnhealthy)) return unhealthy(std::string(text.substr(kUnhealthy.size())));
  return std::unexpected(VelderError::invalid_input(
      fmt::format("invalid plugin health string: {}, expected 'healthy', 'degraded:reason', or 'unhealthy:reason'",
                  core::text_forms::string_debug(text))));
}

// Drops no reason for Healthy, because the private constructor leaves `healthy()` as the way to
// build that kind, with an empty reason.
std::string PluginHealth::to_string() const {
  switch (kind_) {
    case Kind::Healthy: return "healthy";
    case Kind::Degraded: return fmt::format("{}{}", kDegraded, reason_);
    case Kind::Unhealthy: return fmt::format("{}{}", kUnhealthy, reason_);
  }
  return {};
}

// `plugin` must not be null, since its name is read before any check.
Result<void, VelderError> PluginManager::load(std::shared_ptr<Plugin> plugin) {
  const std::string& name = plugin->name();
  if (is_loaded(name)) return std::unexpected(VelderError::plugin(fmt::format("plugin '{}' is already loaded", name)));
  // Dependencies must already be loaded, which also refuses a plugin that names itself.
  for (const std::string& dependency : plugin->dependencies()) {
    if (!is_loaded(dependency))
      return std::unexpected(VelderError::plugin(
          fmt::format("Plugin '{}' requires plugin '{}' which is not loaded", name, dependency)));
  }
  if (auto registered = plugin->on_register(); !registered)
    return std::unexpected(
        VelderError::plugin(fmt::format("plugin '{}' failed to register: {}", name, registered.error().message())));
  // The index takes its copy of the pointer first, because the next line moves `plugin` away.
  index_.emplace(name, plugin);
  order_.push_back(std::move(plugin));
  return {};
}

Result<void, VelderError> PluginManager::unload(std::string_view name) {
  auto found = index_.find(name);
  if (found == index_.end())
    return std::unexpected(VelderError::plugin(fmt::format("plugin '{}' is not loaded", name)));
  // Dependencies are asked for afresh here, not remembered from loading.
  for (const auto& other : order_) {
    const auto deps = other->dependencies();
    if (std::find(deps.begin(), deps.end(), name) != deps.end())
      return std::unexpected(VelderError::plugin(
          fmt::format("Cannot unload '{}': plugin '{}' depends on it", name, other->name())));
  }
  // This copy outlives the index entry, whose iterator is dead after the erase, and is what the
  // list is then searched for.
  std::shared_ptr<Plugin> plugin = found->second;
  if (auto unloaded = plugin->on_unload(); !unloaded)
    return std::unexpected(
        VelderError::plugin(fmt::format("plugin '{}' on_unload failed: {}", name, unloaded.error().message())));
  index_.erase(found);
  std::erase(order_, plugin);
  return {};
}

Result<void, VelderError> PluginManager::reload(std::string_view name) {
  auto found = index_.find(name);
  if (found == index_.end())
    return std::unexpected(VelderError::plugin(fmt::format("plugin '{}' is not loaded", name)));
  Plugin& plugin = *found->second;
  // The error of a failed fast path is dropped, and only errors of the fallback hooks reach the
  // caller.
  if (plugin.on_reload()) return {};
  if (auto unloaded = plugin.on_unload(); !unloaded)
    return std::unexpected(VelderError::plugin(
        fmt::format("plugin '{}' on_unload during reload failed: {}", name, unloaded.error().message())));
  if (auto registered = plugin.on_register(); !registered)
    return std::unexpected(VelderError::plugin(
        fmt::format("plugin '{}' on_register during reload failed: {}", name, registered.error().message())));
  return {};
}

std::vector<std::string> PluginManager::list() const {
  std::vector<std::string> names;
  names.reserve(order_.size());
  for (const auto& plugin : order_) names.push_back(plugin->name());
  return names;
}

std::map<std::string, PluginHealth> PluginManager::health_check_all() const {
  std::map<std::string, PluginHealth> report;
  for (const auto& plugin : order_) {
    auto health = plugin->health_check();
    // PluginHealth has no default constructor, so `report[name] = ...` would not compile.
    report.insert_or_assign(plugin->name(),
                            health ? std::move(*health)
                                   : PluginHealth::unhealthy(fmt::format("health check failed: {}",
                                                                         health.error().message())));
  }
  return report;
}

}  // namespace verided::velder

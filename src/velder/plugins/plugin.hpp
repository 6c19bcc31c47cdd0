// The server's plugin contract: a named extension with dependencies on other plugins and
// lifecycle hooks (register, unload, reload) plus a health report. Plugins written in Python
// implement it through an adapter in the bindings; the PluginManager drives the hooks.
//
// PluginHealth is a plain value. Implementations of Plugin must tolerate calls from any
// thread; the manager never calls two hooks of one plugin at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "velder/error.hpp"

namespace verided::velder {

class PluginHealth {
 public:
  enum class Kind { Healthy, Degraded, Unhealthy };

  static PluginHealth healthy() { return {Kind::Healthy, {}}; }
  static PluginHealth degraded(std::string reason) { return {Kind::Degraded, std::move(reason)}; }
  static PluginHealth unhealthy(std::string reason) { return {Kind::Unhealthy, std::move(reason)}; }

  // "healthy", "degraded:<reason>" or "unhealthy:<reason>" (case-sensitive, reason may be
  // empty); any other text is an invalid-input error naming it.
  static Result<PluginHealth, VelderError> parse(std::string_view text);

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  // The form `parse` reads.
  std::string to_string() const;

  friend bool operator==(const PluginHealth&, const PluginHealth&) = default;

 private:
  PluginHealth(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual const std::string& name() const = 0;
  virtual Result<void, VelderError> on_register() = 0;
  virtual std::vector<std::string> dependencies() const { return {}; }
  virtual Result<void, VelderError> on_unload() { return {}; }
  // An error (any) makes a reload fall back to on_unload then on_register.
  virtual Result<void, VelderError> on_reload() {
    return std::unexpected(VelderError::internal("on_reload not implemented, falling back to unload/register cycle"));
  }
  virtual Result<PluginHealth, VelderError> health_check() { return PluginHealth::healthy(); }
};

}  // namespace verided::velder

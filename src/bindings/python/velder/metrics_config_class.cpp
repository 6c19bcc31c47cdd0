/*
 * Exposes the metrics endpoint settings to Python as `MetricsConfig`. The constructor and the
 * `enabled_at` factory each build a complete record, small accessors read it back, and `define`
 * binds these functions to their Python names and defaults. No bound function changes a built
 * object, so a different setting needs a new object.
 */
#include "bindings/python/velder/metrics_config_class.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/velder/repr_text.hpp"

namespace verided::py::velder::metrics_config_class {

using settings_text::flag_text;
using settings_text::quoted;
using settings_text::quoted_list;

namespace {

PyMetricsConfig make_metrics_config(BoolArg enabled, std::string endpoint, BoolArg allow_unauthenticated) {
  // The record is filled by position, and its first and third members are both flags, so
  // exchanging them would still compile. The path is stored as given, without a check here.
  return PyMetricsConfig{verided::velder::MetricsConfig{enabled, std::move(endpoint), allow_unauthenticated}};
}

PyMetricsConfig metrics_enabled_at(std::string endpoint) {
  // Only the path is open to the caller: `enabled_at("/m")` gives enabled true, endpoint "/m" and
  // allow_unauthenticated false, which keeps the endpoint inside the authentication stack.
  return PyMetricsConfig{verided::velder::MetricsConfig{true, std::move(endpoint), false}};
}

bool mc_enabled(const PyMetricsConfig& s) { return s.config.enabled; }
const std::string& mc_endpoint(const PyMetricsConfig& s) { return s.config.endpoint; }
bool mc_allow_unauthenticated(const PyMetricsConfig& s) { return s.config.allow_unauthenticated; }

std::string mc_repr(const PyMetricsConfig& s) {
  // allow_unauthenticated is left out of the text, so two configurations that differ only there
  // print alike.
  return fmt::format("MetricsConfig(enabled={}, endpoint={})", flag_text(s.config.enabled), quoted(s.config.endpoint));
}

constexpr const char* kMetricsConfigDoc =
    "Prometheus-compatible metrics endpoint configuration.\n"
    "\n"
    "When enabled, a metrics endpoint is exposed at the configured path.\n"
    "\n"
    "Args:\n"
    "    enabled: Whether the metrics endpoint is enabled (default: False).\n"
    "    endpoint: The path for the metrics endpoint (default: \"/metrics\").\n"
    "    allow_unauthenticated: Whether the endpoint is served outside the\n"
    "        authentication stack (default: False).";

}  // namespace

}  // namespace verided::py::velder::metrics_config_class

namespace verided::py {

ClassDef<velder::PyMetricsConfig> PyClass<velder::PyMetricsConfig>::define() {
  using velder::PyMetricsConfig;
  using namespace velder::metrics_config_class;
  return ClassDef<PyMetricsConfig>("MetricsConfig", kMetricsConfigDoc)
      .constructor<&make_metrics_config>(
          {arg("enabled", false), arg("endpoint", "/metrics"), arg("allow_unauthenticated", false)})
      .static_method<&metrics_enabled_at>(
          "enabled_at", "Create an enabled metrics configuration at the given endpoint.", {"endpoint"})
      .frozen_field<&mc_enabled>("enabled", "Whether the metrics endpoint is enabled.")
      .frozen_field<&mc_endpoint>("endpoint", "The path for the metrics endpoint.")
      .frozen_field<&mc_allow_unauthenticated>("allow_unauthenticated",
                                               "Whether the metrics endpoint is served without authentication.")
      .repr<&mc_repr>()
      .subclassable();
}

}  // namespace verided::py

// LoggingConfig: the presets, `custom` with its level text, `apply` and the representation.
#include "bindings/python/vantor/logging_config.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace verided::py::vantor {

namespace {

using verided::vantor::express::LoggingConfig;

// Gives Python an immutable LoggingConfig class over the framework's logging presets. Each static
// constructor wraps a framework configuration by value in a PyLoggingConfig; `custom` first has to
// turn its level text into a parsed level and can refuse. The getters, the representation and
// `apply` then read that one held configuration through a const reference, so no call changes an
// object. The definition at the end ties the free functions to their Python names, docstrings and
// argument defaults.
constexpr const char kLoggingConfigDoc[] =
    "Configurable logging presets for Vantor operations.\n"
    "\n"
    "Presets:\n"
    "    lc_production(): errors only, no SQL logging.\n"
    "    lc_development(): SQL queries at DEBUG, results at TRACE, timing enabled.\n"
    "    lc_quiet(): no logging at all.\n"
    "    lc_custom(...): full control over each switch and the level.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "config = LoggingConfig.development()\n"
    "config.apply()\n"
    "```";

// The level names are written out by hand here and again in the refusal text of lc_custom, so a
// change to what parse_log_level accepts needs both updated.
constexpr const char kCustomDoc[] =
    "Custom preset with full control.\n"
    "\n"
    "Args:\n"
    "    log_queries: Log SQL queries (bool).\n"
    "    log_results: Log query results (bool).\n"
    "    log_timing: Log timing (bool).\n"
    "    level: One of \"error\", \"warn\" (or \"warning\"), \"info\", \"debug\", \"trace\".";

PyLoggingConfig lc_production() { return {LoggingConfig::production()}; }
PyLoggingConfig lc_development() { return {LoggingConfig::development()}; }
PyLoggingConfig lc_quiet() { return {LoggingConfig::quiet()}; }

std::expected<PyLoggingConfig, ErrorValue> lc_custom(bool lc_log_queries, bool lc_log_results, bool lc_log_timing,
                                                     std::string_view level) {
  // The level is parsed before a configuration is built, so an unknown name yields a ValueError
  // value that quotes the text given, and no object is created.
  auto parsed = verided::vantor::express::parse_log_level(level);
  if (!parsed)
    return std::unexpected(
        value_error(fmt::format("unknown log level: '{}'. Valid levels: error, warn, info, debug, trace", level)));
  return PyLoggingConfig{LoggingConfig::custom(lc_log_queries, lc_log_results, lc_log_timing, *parsed)};
}

void lc_apply(const PyLoggingConfig& self) { self.config.apply(); }

bool lc_log_queries(const PyLoggingConfig& self) { return self.config.log_queries; }
bool lc_log_results(const PyLoggingConfig& self) { return self.config.log_results; }
bool lc_log_timing(const PyLoggingConfig& self) { return self.config.log_timing; }
std::string lc_preset_name(const PyLoggingConfig& self) { return self.config.preset; }

// The level is not part of this text: two custom configurations that differ only in level print
// the same.
std::string logging_repr(const PyLoggingConfig& self) {
  // fmt would write a bool as true or false; the lambda gives the Python spelling instead.
  const auto flag = [](bool b) { return b ? "True" : "False"; };
  return fmt::format("LoggingConfig(preset={}, queries={}, results={}, timing={})", self.config.preset,
                     flag(self.config.log_queries), flag(self.config.log_results), flag(self.config.log_timing));
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// The defaults of `custom` live here, not in the C++ signature. Calling it with no arguments logs
// queries and timing but not results, at level debug. Argument entries follow the parameter order
// of lc_custom, whose first three parameters are all bool, so a swap would still compile.
ClassDef<PyLoggingConfig> PyClass<PyLoggingConfig>::define() {
  return ClassDef<PyLoggingConfig>("LoggingConfig", kLoggingConfigDoc)
      .static_method<&lc_production>("production", "Production preset: errors only, no SQL logging.")
      .static_method<&lc_development>("development",
                                   "Development preset: SQL queries at DEBUG, results at TRACE, timing enabled.")
      .static_method<&lc_quiet>("quiet", "Quiet preset: no logging at all.")
      .static_method<&lc_custom>("custom", kCustomDoc,
                              {arg("log_queries", true), arg("log_results", false), arg("log_timing", true),
                               arg("level", "debug")})
      .method<&lc_apply>("apply", "Apply this logging configuration globally.")
      .getter<&lc_log_queries>("log_queries", "Whether SQL queries are logged.")
      .getter<&lc_log_results>("log_results", "Whether query results are logged.")
      .getter<&lc_log_timing>("log_timing", "Whether timing is logged.")
      .getter<&lc_preset_name>("preset_name", "The preset's name.")
      .repr<&logging_repr>();
}

}  // namespace verided::py

// LoggingConfig: the presets, `custom` with its level text, `apply` and the representation.
#include "bindings/python/vantor_db/logging_config.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace verided::py::vantor_db {

namespace {

using vantor::express::LoggingConfig;

// Exposes the framework's logging configuration to Python as presets, a custom form, read-only
// attributes and a global `apply`. Each factory wraps a framework configuration in a Python
// object, and nothing takes effect until `apply()` is called on it. `custom` is the only factory
// that can fail, because it alone parses text. `define()` registers no constructor, so in Python
// an instance comes from one of the four static methods.
constexpr const char kLoggingConfigDoc[] =
    "Configurable logging presets for Vantor operations.\n"
    "\n"
    "Presets:\n"
    "    production(): errors only, no SQL logging.\n"
    "    development(): SQL queries at DEBUG, results at TRACE, timing enabled.\n"
    "    quiet(): no logging at all.\n"
    "    custom(...): full control over each switch and the level.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "config = LoggingConfig.development()\n"
    "config.apply()\n"
    "```";

constexpr const char kCustomDoc[] =
    "Custom preset with full control.\n"
    "\n"
    "Args:\n"
    "    log_queries: Log SQL queries (bool).\n"
    "    log_results: Log query results (bool).\n"
    "    log_timing: Log timing (bool).\n"
    "    level: One of \"error\", \"warn\" (or \"warning\"), \"info\", \"debug\", \"trace\".";

PyLoggingConfig production() { return {LoggingConfig::production()}; }
PyLoggingConfig development() { return {LoggingConfig::development()}; }
PyLoggingConfig quiet() { return {LoggingConfig::quiet()}; }

// Parses the level before building anything, so an unknown name raises ValueError and yields no
// object. The rejected text is quoted back in the message.
std::expected<PyLoggingConfig, ErrorValue> custom(bool log_queries, bool log_results, bool log_timing,
                                                  std::string_view level) {
  auto parsed = vantor::express::parse_log_level(level);
  if (!parsed)
    return std::unexpected(
        value_error(fmt::format("unknown log level: '{}'. Valid levels: error, warn, info, debug, trace", level)));
  return PyLoggingConfig{LoggingConfig::custom(log_queries, log_results, log_timing, *parsed)};
}

// Works through a const reference, so the object is unchanged and can be applied again, for
// instance to return to it after another configuration was in force.
void apply(const PyLoggingConfig& self) { self.config.apply(); }

bool log_queries(const PyLoggingConfig& self) { return self.config.log_queries; }
bool log_results(const PyLoggingConfig& self) { return self.config.log_results; }
bool log_timing(const PyLoggingConfig& self) { return self.config.log_timing; }
// Returns a copy of the name, so the Python string does not depend on the configuration's storage.
std::string preset_name(const PyLoggingConfig& self) { return self.config.preset; }

// Shows the preset and the three switches; the level is not part of the text. A configuration with
// queries and timing on and results off ends in "queries=True, results=False, timing=True)".
std::string logging_repr(const PyLoggingConfig& self) {
  // fmt would print a bool as true or false; this gives Python's spelling.
  const auto flag = [](bool b) { return b ? "True" : "False"; };
  return fmt::format("LoggingConfig(preset={}, queries={}, results={}, timing={})", self.config.preset,
                     flag(self.config.log_queries), flag(self.config.log_results), flag(self.config.log_timing));
}

}  // namespace

}  // namespace verided::py::vantor_db

namespace verided::py {

using namespace vantor_db;

// The defaults given to `custom` apply when arguments are left out: `LoggingConfig.custom()` logs
// queries and timing but not results, at "debug". They live only here, since the C++ function has
// no defaults of its own, so a change to them belongs in this list.
ClassDef<PyLoggingConfig> PyClass<PyLoggingConfig>::define() {
  return ClassDef<PyLoggingConfig>("LoggingConfig", kLoggingConfigDoc)
      .static_method<&production>("production", "Production preset: errors only, no SQL logging.")
      .static_method<&development>("development",
                                   "Development preset: SQL queries at DEBUG, results at TRACE, timing enabled.")
      .static_method<&quiet>("quiet", "Quiet preset: no logging at all.")
      .static_method<&custom>("custom", kCustomDoc,
                              {arg("log_queries", true), arg("log_results", false), arg("log_timing", true),
                               arg("level", "debug")})
      .method<&apply>("apply", "Apply this logging configuration globally.")
      .getter<&log_queries>("log_queries", "Whether SQL queries are logged.")
      .getter<&log_results>("log_results", "Whether query results are logged.")
      .getter<&log_timing>("log_timing", "Whether timing is logged.")
      .getter<&preset_name>("preset_name", "The preset's name.")
      .repr<&logging_repr>();
}

}  // namespace verided::py

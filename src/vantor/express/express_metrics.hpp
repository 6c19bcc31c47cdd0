// What the framework measures of its data-fabric queries: the query metrics on the
// process-wide recorder (duration, count, errors by operation and model), the bounded
// model label, the per-query statistics with the slow-query warning, and the event that
// reports a logging configuration. The pool metrics are the connection layer's
// (connection/pool_monitor.hpp).
//
// Thread safety: any thread; the model-label set takes one lock for its lookup and
// insertion, the recorder and the statistics are internally synchronised.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/express/fabric_guard.hpp"

namespace verided::vantor::express {

namespace query_metrics {

inline constexpr std::size_t kModelLabelLimit = 128;

// "insert" for "create"; "update" and "delete" themselves; "select" for anything else.
std::string_view operation_label(std::string_view operation);
// The model name while fewer than 128 names have been labelled (and for every name seen
// before), afterwards "__over_cardinality__", for the life of the process.
std::string bounded_model_label(std::string_view model);
// Duration, count and, for a failure, error count; nothing while no recorder is installed.
void record_query(std::string_view operation, std::string_view model, std::chrono::nanoseconds elapsed, bool ok);

}  // namespace query_metrics

// One data-fabric query: its statistics under "{operation}.{model label}", its metrics, and
// "vantor.slow_query" when it took strictly longer than the tracker's threshold.
void record_fabric_query(QueryTracker& tracker, std::string_view operation, std::string_view model,
                         std::chrono::nanoseconds elapsed, bool ok);
// As above from the instant the query started (zero elapsed for an instant in the future).
void record_fabric_query(QueryTracker& tracker, std::string_view operation, std::string_view model,
                         std::chrono::steady_clock::time_point started, bool ok);

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };
// "error", "warn", "info", "debug", "trace".
std::string_view log_level_text(LogLevel level);
// The level of a text, matched exactly: those five, and "warning" for Warn; none else.
std::optional<LogLevel> parse_log_level(std::string_view text);

struct LoggingConfig {
  std::string preset;
  LogLevel level = LogLevel::Info;
  bool log_queries = false;
  bool log_results = false;
  bool log_timing = false;

  // Errors only, no SQL logging; `quiet` is the same under its own name.
  static LoggingConfig production();
  static LoggingConfig quiet();
  // SQL at DEBUG, results at TRACE, timing on.
  static LoggingConfig development();
  static LoggingConfig custom(bool log_queries, bool log_results, bool log_timing, LogLevel level);

  // Reports the configuration ("Vantor logging configured"); changes nothing else.
  void apply() const;
};

}  // namespace verided::vantor::express

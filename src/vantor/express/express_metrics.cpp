/*
 * Turns one finished query into up to three reports: the tracker's statistics, the recorder's
 * metrics and a slow-query event. A start instant is first reduced to an elapsed time, and the
 * duration overload then does the reporting. Statistics and metrics take their model label from
 * one process-wide set that only grows, so a name once admitted or turned away gets the same
 * answer from then on. The logging presets at the end are plain values, and applying one only
 * emits an event.
 */
#include "vantor/express/express_metrics.hpp"

#include <array>
#include <mutex>
#include <span>
#include <set>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "vantor/connection/pool_monitor.hpp"

namespace verided::vantor::express {

namespace {

// The total counts failures too, so the error rate is errors over total.
constexpr std::string_view kDuration = "verided_vantor_query_duration_seconds";
constexpr std::string_view kTotal = "verided_vantor_query_total";
constexpr std::string_view kErrors = "verided_vantor_query_errors_total";

// The recorder after the framework's metric descriptions were given to it.
observability::MetricsRecorder* described_recorder() { return connection::pool_metrics::described_recorder(); }

// Truncates: 500.4 ms reads 500, so a slow-query event can show equal elapsed and threshold
// figures.
std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

namespace query_metrics {

// For "update" and "delete" the result views the caller's own text and lives no longer than it.
std::string_view operation_label(std::string_view operation) {
  if (operation == "create") return "insert";
  if (operation == "update" || operation == "delete") return operation;
  return "select";
}

// Lookup and insertion share one lock, so two threads cannot both take the last place. Known names
// are checked before the limit: with 128 names held, the 5th still gets its own label, while a
// 129th gets the shared one and is not stored.
std::string bounded_model_label(std::string_view model) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mu);
  if (seen.contains(model)) return std::string(model);
  if (seen.size() >= kModelLabelLimit) return std::string(observability::kOverCardinality);
  seen.emplace(model);
  return std::string(model);
}

void record_query(std::string_view operation, std::string_view model, std::chrono::nanoseconds elapsed, bool ok) {
  observability::MetricsRecorder* recorder = described_recorder();
  if (recorder == nullptr) return;
  // A named local, so that a label viewing its text stays valid through the recorder calls.
  const std::string bounded = bounded_model_label(model);
  // Labels borrows its pairs: they live in this array for the three calls.
  const std::array<observability::Label, 2> pairs{{{"operation", operation_label(operation)},
                                                   {"model", recorder->check_cardinality(bounded)}}};
  const observability::Labels labels{std::span<const observability::Label>(pairs)};
  recorder->record_histogram(kDuration, labels, std::chrono::duration<double>(elapsed).count());
  recorder->increment_counter(kTotal, labels, 1);
  if (!ok) recorder->increment_counter(kErrors, labels, 1);
}

}  // namespace query_metrics

void record_fabric_query(QueryTracker& tracker, std::string_view operation, std::string_view model,
                         std::chrono::nanoseconds elapsed, bool ok) {
  // The key keeps the raw operation, so a create is counted under "create." here but as "insert"
  // in the metrics.
  tracker.record_query(fmt::format("{}.{}", operation, query_metrics::bounded_model_label(model)), elapsed);
  query_metrics::record_query(operation, model, elapsed, ok);
  const std::chrono::nanoseconds threshold = tracker.slow_threshold();
  if (elapsed <= threshold) return;
  // An event is not a metric series, so it carries the full model name even when the label was
  // replaced.
  observability::emit(observability::Level::Warn, "verided_vantor::fabric", "vantor.slow_query",
                      {{"op", std::string(operation)},
                       {"model", std::string(model)},
                       {"elapsed_ms", std::to_string(whole_millis(elapsed))},
                       {"threshold_ms", std::to_string(whole_millis(threshold))},
                       {"ok", ok ? "true" : "false"}});
}

void record_fabric_query(QueryTracker& tracker, std::string_view operation, std::string_view model,
                         std::chrono::steady_clock::time_point started, bool ok) {
  // The clock is read once, so the comparison and the subtraction agree and the elapsed time
  // cannot be negative.
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = started > now ? std::chrono::nanoseconds(0)
                                     : std::chrono::duration_cast<std::chrono::nanoseconds>(now - started);
  record_fabric_query(tracker, operation, model, elapsed, ok);
}

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text == "warning") return LogLevel::Warn;
  // Matching against log_level_text keeps the spellings in one place; a new level must join this
  // list to be parsed.
  for (LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace})
    if (log_level_text(level) == text) return level;
  return std::nullopt;
}

// The initialisers are positional: preset, level, queries, results, timing. Reordering the bool
// fields would still compile and silently change the presets.
LoggingConfig LoggingConfig::production() { return {"production", LogLevel::Error, false, false, false}; }
LoggingConfig LoggingConfig::quiet() { return {"quiet", LogLevel::Error, false, false, false}; }
LoggingConfig LoggingConfig::development() { return {"development", LogLevel::Debug, true, true, true}; }
LoggingConfig LoggingConfig::custom(bool log_queries, bool log_results, bool log_timing, LogLevel level) {
  return {"custom", level, log_queries, log_results, log_timing};
}

void LoggingConfig::apply() const {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // Emitted at Info whatever the configured level, which travels only as a field.
  observability::emit(observability::Level::Info, "verided_vantor::logging", "Vantor logging configured",
                      {{"preset", preset},
                       {"log_queries", flag(log_queries)},
                       {"log_results", flag(log_results)},
                       {"log_timing", flag(log_timing)},
                       {"level", std::string(log_level_text(level))}});
}

}  // namespace verided::vantor::express

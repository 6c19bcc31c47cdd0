// Two in-memory collectors for observing agents. AgentDiagnostics keeps the trace events of
// one agent run in recording order and writes their canonical JSON array; LogAggregator
// keeps structured log entries in a ring buffer of bounded size and answers filtered
// queries.
//
// Thread-safe: each holds one lock, taken only to push, count, copy or filter-and-copy;
// serialisation happens after it is released.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/observability/facade.hpp"

namespace verided::pellix::observability {

inline constexpr std::string_view kDiagnosticsPoisoned = "AgentDiagnostics mutex poisoned";

class AgentDiagnostics {
 public:
  AgentDiagnostics(std::string agent_id, std::string run_id)
      : agent_id_(std::move(agent_id)), run_id_(std::move(run_id)) {}

  // Appends the event as given (its run id is not compared with this collector's).
  Result<void, std::string> record(facade::TraceEvent event);
  Result<std::size_t, std::string> len() const;
  Result<bool, std::string> is_empty() const;
  // A copy; later records do not change it.
  Result<std::vector<facade::TraceEvent>, std::string> events() const;
  // "[" + the events' canonical JSON texts joined by "," + "]", pure ASCII unless UTF-8 is
  // asked for.
  Result<std::string, std::string> serialize_json(facade::JsonCharset charset = facade::JsonCharset::Ascii) const;

  const std::string& agent_id() const { return agent_id_; }
  const std::string& run_id() const { return run_id_; }

 private:
  std::string agent_id_;
  std::string run_id_;
  mutable core::PoisonMutex<std::vector<facade::TraceEvent>> events_;
};

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error };
std::string_view level_name(LogLevel level);  // "debug", "info", "warn", "error"
// Lower-cases the text (full Unicode), then "debug", "info", "warn" or "warning", "error".
Result<LogLevel, std::string> parse_log_level(std::string_view text);

struct LogEntry {
  std::string agent_name;
  std::string message;
  std::optional<facade::SpanContext> span_context;
  std::uint64_t timestamp = 0;  // ms since the Unix epoch; 0 before it
  std::optional<std::unordered_map<std::string, std::string>> metadata;
  LogLevel level = LogLevel::Info;
};

class LogAggregator {
 public:
  explicit LogAggregator(std::size_t max_entries) : max_entries_(max_entries) {}

  // Appends an entry stamped now, dropping the oldest once full (the newest is always kept,
  // so a capacity of 0 keeps one).
  void log(LogLevel level, std::string_view agent_name, std::string_view message,
           std::optional<std::unordered_map<std::string, std::string>> metadata = std::nullopt,
           std::optional<facade::SpanContext> span_context = std::nullopt);
  // Copies of the entries with exactly this level, this agent name and a timestamp at or
  // after `since` (each filter only when given), oldest first.
  std::vector<LogEntry> get_logs(std::optional<LogLevel> level = std::nullopt,
                                 std::optional<std::string> agent_name = std::nullopt,
                                 std::optional<std::uint64_t> since = std::nullopt) const;
  std::size_t max_entries() const { return max_entries_; }
  // The number of entries held now.
  std::size_t len() const;

 private:
  std::size_t max_entries_;
  // A plain lock: a holder that failed leaves the queue whole (its one change is a push or
  // a pop), so later calls go on using it.
  mutable std::mutex mu_;
  std::deque<LogEntry> entries_;
};

}  // namespace verided::pellix::observability

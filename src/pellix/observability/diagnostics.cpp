/*
 * Collects trace events and log entries in memory and hands out copies of them. The event side
 * goes through a poison mutex, and a poisoned lock comes back as one fixed error text. Its JSON
 * output starts from a copied snapshot, so formatting does not hold up threads that are recording.
 * The log side keeps a bounded queue under a plain mutex, evicting from the front and filtering in
 * queue order.
 */
#include "pellix/observability/diagnostics.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/facade.hpp"

namespace verided::pellix::observability {

namespace {

std::string poisoned() { return std::string(kDiagnosticsPoisoned); }

std::uint64_t now_millis() {
  // The system clock can be set before 1970, giving a negative count; casting that to unsigned
  // would produce a huge timestamp, so it becomes 0.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

Result<void, std::string> AgentDiagnostics::record(facade::TraceEvent event) {
  auto done = events_.with([&](std::vector<facade::TraceEvent>& events) { events.push_back(std::move(event)); });
  if (!done) return unexpected(poisoned());
  return {};
}

Result<std::size_t, std::string> AgentDiagnostics::len() const {
  auto n = events_.with([](std::vector<facade::TraceEvent>& events) { return events.size(); });
  if (!n) return unexpected(poisoned());
  return *n;
}

// Derived from one call to len, so the lock is taken once and a poisoned lock is passed on as the
// same text.
Result<bool, std::string> AgentDiagnostics::is_empty() const {
  auto n = len();
  if (!n) return unexpected(n.error());
  return *n == 0;
}

Result<std::vector<facade::TraceEvent>, std::string> AgentDiagnostics::events() const {
  // The lambda returns by value, so the vector is copied while the lock is held.
  auto copy = events_.with([](std::vector<facade::TraceEvent>& events) { return events; });
  if (!copy) return unexpected(poisoned());
  return std::move(*copy);
}

Result<std::string, std::string> AgentDiagnostics::serialize_json(facade::JsonCharset charset) const {
  auto snapshot = events();
  if (!snapshot) return unexpected(snapshot.error());
  std::string out = "[";
  for (std::size_t i = 0; i < snapshot->size(); ++i) {
    // The comma precedes all but the first event, so an empty collector gives "[]" and two events
    // give "[a,b]".
    if (i) out += ',';
    facade::write_canonical(out, (*snapshot)[i]);
  }
  out += ']';
  if (charset == facade::JsonCharset::Utf8) return out;
  // Escaping runs once over the finished array, since write_canonical leaves non-ASCII characters
  // raw.
  return verided::observability::facade::escape_non_ascii(out);
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "info";
}

Result<LogLevel, std::string> parse_log_level(std::string_view text) {
  const std::string lower = core::utf8::lower_case(text);
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warn" || lower == "warning") return LogLevel::Warn;
  if (lower == "error") return LogLevel::Error;
  // The message quotes the lower-cased text, so an input of "TRACE" is reported as trace.
  return unexpected(fmt::format("unknown log level: {}; valid levels: debug, info, warn, error",
                                core::text_forms::string_debug(lower)));
}

void LogAggregator::log(LogLevel level, std::string_view agent_name, std::string_view message,
                        std::optional<std::unordered_map<std::string, std::string>> metadata,
                        std::optional<facade::SpanContext> span_context) {
  // Built before the lock is taken, which keeps the string copies and the clock read outside it.
  // Two threads may therefore append in a different order from their timestamps. The initialisers
  // are positional and must follow LogEntry's field order.
  LogEntry entry{std::string(agent_name), std::string(message), std::move(span_context), now_millis(),
                 std::move(metadata), level};
  std::lock_guard lock(mu_);
  // Evicts at most one entry, enough because each call adds one. With a maximum of 2, the third
  // call drops the first entry and leaves the second and third. The empty test keeps pop_front off
  // an empty queue when the maximum is 0.
  if (!entries_.empty() && entries_.size() >= max_entries_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::size_t LogAggregator::len() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::vector<LogEntry> LogAggregator::get_logs(std::optional<LogLevel> level, std::optional<std::string> agent_name,
                                              std::optional<std::uint64_t> since) const {
  std::lock_guard lock(mu_);
  std::vector<LogEntry> out;
  // Visits the whole queue instead of stopping at a time boundary, because timestamps need not
  // ascend.
  for (const LogEntry& e : entries_) {
    if (level && e.level != *level) continue;
    if (agent_name && e.agent_name != *agent_name) continue;
    // An entry stamped exactly at the bound is kept.
    if (since && e.timestamp < *since) continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace verided::pellix::observability

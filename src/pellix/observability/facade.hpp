// TraceEvent: the canonical record of one event of an agent execution trace (a run, step,
// tool or LLM call starting or ending, a judge verdict, a suspected loop, an exceeded
// budget, an error), with its byte-exact canonical JSON text; and SpanContext, the trace
// and span identifiers that tie a log entry or a call to a distributed trace.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace verided::pellix::observability::facade {

enum class TraceEventType : std::uint8_t {
  AgentRunStart,
  AgentRunEnd,
  AgentStep,
  ToolCallStart,
  ToolCallEnd,
  LlmCallStart,
  LlmCallEnd,
  JudgeVerdict,
  LoopSuspected,
  BudgetExceeded,
  Error,
};
// "agent.run.start", ..., "error".
std::string_view wire_name(TraceEventType type);
std::optional<TraceEventType> parse_event_type(std::string_view name);

enum class TraceEventStatus : std::uint8_t { Ok, Error, Cancelled };
std::string_view wire_name(TraceEventStatus status);  // "ok", "error", "cancelled"

// The character set of a canonical JSON text: pure ASCII (non-ASCII characters as \u
// escapes), or the raw UTF-8 of the strings.
enum class JsonCharset : std::uint8_t { Ascii, Utf8 };

struct SpanContext {
  std::string trace_id;
  std::string span_id;
  std::string name;
  std::optional<std::string> parent_span_id;  // none for a root span

  // A new trace: fresh random trace and span ids, no parent.
  static SpanContext root(std::string name);
  // The same trace, a fresh span id, this span as the parent.
  SpanContext child(std::string name) const;
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

// The fields of a trace event as a caller names them; event_type, status and timestamp as
// texts, checked by TraceEvent::build.
struct TraceEventInit {
  std::string event_type;
  std::string run_id;
  std::string agent_id;
  std::optional<std::string> event_id;
  std::optional<std::string> timestamp;  // RFC 3339, any offset
  std::uint64_t cost_microdollars = 0;
  std::optional<std::string> parent_event_id;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> envelope_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> llm_model;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<double> duration_ms;
  std::optional<std::string> status;
  std::optional<std::string> payload_hash;
  std::optional<core::json::Json> payload;
};

struct TraceEvent {
  std::string event_id;
  TraceEventType event_type = TraceEventType::AgentStep;
  core::UtcNanos timestamp{};
  std::string run_id;
  std::string agent_id;
  std::uint64_t cost_microdollars = 0;
  std::optional<std::string> parent_event_id;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> envelope_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> llm_model;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<double> duration_ms;
  std::optional<TraceEventStatus> status;
  std::optional<std::string> payload_hash;  // the producer's, carried as is
  std::optional<core::json::Json> payload;

  // A fresh random event id, now, cost 0, nothing else set.
  static TraceEvent create(TraceEventType type, std::string run_id, std::string agent_id);
  // Checks the event type, then the timestamp, then the status; the first failure is the
  // error text. Missing id and time take the defaults of create.
  static Result<TraceEvent, std::string> build(TraceEventInit init);

  // The nineteen fields by key, every one present (empty ones null), keys in byte order.
  std::map<std::string, core::json::Json> to_canonical_map() const;
  // The canonical map without whitespace, made pure ASCII unless UTF-8 is asked for.
  Result<std::string, std::string> serialize_canonical_json(JsonCharset charset = JsonCharset::Ascii) const;
};

// The canonical timestamp form: "2024-01-02T01:04:05.123456+00:00", always six fraction
// digits (finer ones cut) and the offset "+00:00".
std::string canonical_time(core::UtcNanos at);

// The canonical map written without whitespace, before the ASCII step.
void write_canonical(std::string& out, const TraceEvent& event);

}  // namespace verided::pellix::observability::facade

/*
 * Builds trace events, from typed arguments or from checked texts, and turns them into canonical
 * JSON. Two routes give the same fields: a sorted map of JSON values, and a direct writer whose
 * hand-ordered members must match that map. The enum names come from tables indexed by enumerator
 * value and are used both for parsing and for writing. Serialisation writes UTF-8 first and
 * escapes it afterwards when ASCII is wanted.
 */
#include "pellix/observability/facade.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/rfc3339_failure.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"
#include "observability/facade.hpp"

namespace verided::pellix::observability::facade {

namespace {

// Indexed by the numeric value of TraceEventType, so the order here must match the enum's
// declaration. A new enumerator needs its name at the same position, and the array size raised.
constexpr std::array<std::string_view, 11> kTypeNames = {
    "agent.run.start", "agent.run.end",   "agent.step",     "tool.call.start", "tool.call.end", "llm.call.start",
    "llm.call.end",    "judge.verdict", "loop.suspected", "budget.exceeded", "error"};
// Same rule as above, for TraceEventStatus.
constexpr std::array<std::string_view, 3> kStatusNames = {"ok", "error", "cancelled"};

core::UtcNanos now_nanos() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Keeps an empty optional as an explicit JSON null, so its key still appears in the map.
template <class T>
core::json::Json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return core::json::Json(*v);
}

}  // namespace

std::string canonical_time(core::UtcNanos at) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
  // the epoch falls on 1969-12-31 and prints 23:59:59.999999.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  // Cuts to whole microseconds. For 01:04:05.123456789 the count is 3845123456, so secs is 3845:
  // 3845 / 3600 is hour 1, 64 % 60 is minute 4, 3845 % 60 is second 5, and the fraction is 123456.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at - day).count();
  const auto secs = micros / 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), secs / 3600,
                     (secs / 60) % 60, secs % 60, micros % 1'000'000);
}

// The index is unchecked here and in the overload below, so the argument must be a declared
// enumerator.
std::string_view wire_name(TraceEventType type) { return kTypeNames[static_cast<std::size_t>(type)]; }
std::string_view wire_name(TraceEventStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

// Exact, case-sensitive match; the table position found is the enumerator's value. An unknown name
// gives nullopt.
std::optional<TraceEventType> parse_event_type(std::string_view name) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<TraceEventType>(i);
  }
  return std::nullopt;
}

SpanContext SpanContext::root(std::string name) {
  return {core::Uuid::new_v4().to_string(), core::Uuid::new_v4().to_string(), std::move(name), std::nullopt};
}

SpanContext SpanContext::child(std::string name) const {
  // Keeps this span's trace id and puts its span id in the parent slot, which is how a chain of
  // spans can be followed back to the root.
  return {trace_id, core::Uuid::new_v4().to_string(), std::move(name), span_id};
}

TraceEvent TraceEvent::create(TraceEventType type, std::string run_id, std::string agent_id) {
  TraceEvent e;
  e.event_id = core::Uuid::new_v4().to_string();
  e.event_type = type;
  e.timestamp = now_nanos();
  e.run_id = std::move(run_id);
  e.agent_id = std::move(agent_id);
  return e;
}

// Starts from the defaults of create and overwrites them with what the caller gave. The type must
// be known before that, so it is checked first; a failure at any check returns without a partly
// filled event.
Result<TraceEvent, std::string> TraceEvent::build(TraceEventInit init) {
  const auto type = parse_event_type(init.event_type);
  if (!type) {
    return unexpected(fmt::format("unknown TraceEvent event_type: {} (see schemas/trace-event.v1.json)",
                                  core::text_forms::string_debug(init.event_type)));
  }
  TraceEvent e = create(*type, std::move(init.run_id), std::move(init.agent_id));
  if (init.timestamp) {
    // Replaces the current time set by create; a text that fails to parse is an error and does not
    // fall back to now.
    auto at = core::parse_rfc3339_kind(*init.timestamp);
    if (!at) return unexpected("invalid RFC 3339 timestamp: " + std::string(core::rfc3339_failure_text(at.error())));
    e.timestamp = *at;
  }
  if (init.status) {
    // Stays empty unless a name matches exactly, so "OK" is rejected while a missing status is
    // accepted and left unset.
    std::optional<TraceEventStatus> status;
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
      if (kStatusNames[i] == *init.status) status = static_cast<TraceEventStatus>(i);
    }
    if (!status) {
      return unexpected(fmt::format("unknown TraceEvent status: {} (must be 'ok', 'error', or 'cancelled')",
                                    core::text_forms::string_debug(*init.status)));
    }
    e.status = status;
  }
  // Without a caller's id the random one from create stays. A given id is taken as it is, even
  // when empty.
  if (init.event_id) e.event_id = std::move(*init.event_id);
  // From here on the fields are carried over unchecked; a non-finite duration, for instance, is
  // kept and becomes null only when written.
  e.cost_microdollars = init.cost_microdollars;
  e.parent_event_id = std::move(init.parent_event_id);
  e.trace_id = std::move(init.trace_id);
  e.span_id = std::move(init.span_id);
  e.tenant_id = std::move(init.tenant_id);
  e.envelope_id = std::move(init.envelope_id);
  e.tool_name = std::move(init.tool_name);
  e.llm_model = std::move(init.llm_model);
  e.prompt_tokens = init.prompt_tokens;
  e.completion_tokens = init.completion_tokens;
  e.duration_ms = init.duration_ms;
  e.payload_hash = std::move(init.payload_hash);
  e.payload = std::move(init.payload);
  return e;
}

std::map<std::string, core::json::Json> TraceEvent::to_canonical_map() const {
  using core::json::Json;
  // The ordered map sorts its keys by bytes, whatever the insertion order below. That sorted order
  // is the one write_canonical has to reproduce by hand.
  std::map<std::string, Json> m;
  m.emplace("event_id", event_id);
  m.emplace("event_type", wire_name(event_type));
  m.emplace("timestamp", canonical_time(timestamp));
  m.emplace("run_id", run_id);
  m.emplace("agent_id", agent_id);
  m.emplace("cost_microdollars", cost_microdollars);
  m.emplace("parent_event_id", or_null(parent_event_id));
  m.emplace("trace_id", or_null(trace_id));
  m.emplace("span_id", or_null(span_id));
  m.emplace("tenant_id", or_null(tenant_id));
  m.emplace("envelope_id", or_null(envelope_id));
  m.emplace("tool_name", or_null(tool_name));
  m.emplace("llm_model", or_null(llm_model));
  m.emplace("prompt_tokens", or_null(prompt_tokens));
  m.emplace("completion_tokens", or_null(completion_tokens));
  // JSON has no NaN or infinity, so a non-finite duration is written as null, like a missing one.
  m.emplace("duration_ms", duration_ms && std::isfinite(*duration_ms) ? Json(*duration_ms) : Json(nullptr));
  m.emplace("status", status ? Json(wire_name(*status)) : Json(nullptr));
  m.emplace("payload_hash", or_null(payload_hash));
  m.emplace("payload", payload ? *payload : Json(nullptr));
  return m;
}

namespace {

// Appends the key text unescaped, with its punctuation included: the first call brings the opening
// brace, later ones a leading comma. It suits fixed literals, not caller data.
void member(std::string& out, std::string_view key_and_colon) { out += key_and_colon; }

void optional_text(std::string& out, const std::optional<std::string>& v) {
  if (v)
    core::json::write_string(out, *v);
  else
    out += "null";
}

void optional_count(std::string& out, const std::optional<std::uint64_t>& v) {
  if (v)
    core::json::write_unsigned(out, *v);
  else
    out += "null";
}

}  // namespace

// The members in the canonical map's key order, written straight into the buffer: the same
// bytes as writing to_canonical_map(), without building it.
void write_canonical(std::string& out, const TraceEvent& event) {
  using core::json::write_string;
  // A new field needs a line here at its byte-order position as well as an entry in
  // to_canonical_map, or the two forms stop agreeing.
  member(out, "{\"agent_id\":");
  write_string(out, event.agent_id);
  member(out, ",\"completion_tokens\":");
  optional_count(out, event.completion_tokens);
  member(out, ",\"cost_microdollars\":");
  core::json::write_unsigned(out, event.cost_microdollars);
  member(out, ",\"duration_ms\":");
  // Must apply the same finite test as the map version to keep the bytes equal.
  if (event.duration_ms && std::isfinite(*event.duration_ms))
    core::json::write_float(out, *event.duration_ms);
  else
    out += "null";
  member(out, ",\"envelope_id\":");
  optional_text(out, event.envelope_id);
  member(out, ",\"event_id\":");
  write_string(out, event.event_id);
  member(out, ",\"event_type\":");
  write_string(out, wire_name(event.event_type));
  member(out, ",\"llm_model\":");
  optional_text(out, event.llm_model);
  member(out, ",\"parent_event_id\":");
  optional_text(out, event.parent_event_id);
  member(out, ",\"payload\":");
  if (event.payload)
    core::json::write(out, *event.payload);
  else
    out += "null";
  // Follows "payload" because a key that is a prefix of another sorts before it.
  member(out, ",\"payload_hash\":");
  optional_text(out, event.payload_hash);
  member(out, ",\"prompt_tokens\":");
  optional_count(out, event.prompt_tokens);
  member(out, ",\"run_id\":");
  write_string(out, event.run_id);
  member(out, ",\"span_id\":");
  optional_text(out, event.span_id);
  member(out, ",\"status\":");
  if (event.status)
    write_string(out, wire_name(*event.status));
  else
    out += "null";
  member(out, ",\"tenant_id\":");
  optional_text(out, event.tenant_id);
  member(out, ",\"timestamp\":");
  write_string(out, canonical_time(event.timestamp));
  member(out, ",\"tool_name\":");
  optional_text(out, event.tool_name);
  member(out, ",\"trace_id\":");
  optional_text(out, event.trace_id);
  // Closes the object; the text is appended to whatever the buffer already held, which lets a
  // caller join several events in one string.
  out += '}';
}

Result<std::string, std::string> TraceEvent::serialize_canonical_json(JsonCharset charset) const {
  std::string out;
  out.reserve(128);
  write_canonical(out, *this);
  if (charset == JsonCharset::Utf8) return out;
  // Escaping the finished text is enough: JSON's own punctuation and these keys are ASCII, so only
  // characters inside strings can change.
  return verided::observability::facade::escape_non_ascii(out);
}

}  // namespace verided::pellix::observability::facade

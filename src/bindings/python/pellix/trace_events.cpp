/*
 * Binds agent trace events and their per-run collector to Python. A TraceEvent is checked and
 * built in one step from the constructor arguments, its payload is added last, and from then on it
 * is only read, through getters, canonical JSON or a dict. AgentDiagnostics holds shared pointers
 * to a collector and to a lock; recording copies an event in, and events() copies the whole list
 * out, so Python objects and the collector never share an event. Errors are sorted by origin: bad
 * arguments become value errors, failed serialization a runtime error, and a broken collector an
 * internal fault.
 */
#include "bindings/python/pellix/trace_events.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace obs = ::verided::pellix::observability;
namespace facade = ::verided::pellix::observability::facade;

namespace trace_events_ops {
namespace {

constexpr const char kTraceEventDoc[] =
    "Canonical, serializable event in an agent execution trace.\n"
    "\n"
    "Every field maps onto the cross-language trace-event schema (version 1); the canonical\n"
    "JSON form is byte-identical across implementations.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``event_type`` is not a known event type, ``status`` is not a\n"
    "        recognised terminal status, or ``timestamp`` fails RFC 3339 parsing.";
constexpr const char kDiagnosticsDoc[] =
    "Per-agent-run [`TraceEvent`] collector.\n"
    "\n"
    "Keeps copies of the recorded events in insertion order and writes them as a JSON array\n"
    "of canonical objects.";
constexpr const char kRecordDoc[] =
    "Records a new trace event.\n"
    "\n"
    "The event's ``run_id`` and ``agent_id`` are not validated against this collector's own\n"
    "identifiers: routing events to the right collector is the caller's duty.";
constexpr const char kEventsDoc[] =
    "Returns a snapshot of all recorded events in insertion order.\n"
    "\n"
    "Returns:\n"
    "    list[TraceEvent]: A cloned list of events.";
constexpr const char kSerializeDoc[] =
    "Serializes this event to canonical JSON for cross-SDK byte-match.\n"
    "\n"
    "Keys are sorted alphabetically, separators are ``,`` and ``:`` without blanks, and the\n"
    "timestamp is RFC 3339 with the explicit offset ``+00:00``.";
constexpr const char kPayloadJsonDoc[] =
    "Returns the JSON-encoded payload string, or ``None`` if unset.\n"
    "\n"
    "Use ``json.loads`` on the returned text to recover the structure.";
constexpr const char kStatusDoc[] =
    "Optional terminal status for ``*.end`` events.\n"
    "\n"
    "One of \"ok\", \"error\", \"cancelled\", or None.";

// A text payload is JSON when it is one JSON value (so `json.dumps` output keeps its
// structure), else the text itself as a JSON string; any other payload is converted by the
// one JSON conversion, a value JSON cannot carry refused naming its field.
std::expected<core::json::Json, ErrorValue> payload_from(PyObject* object) {
  // Examples: the text {"a": 1} is stored as an object and the text 12 as a number, while the text
  // hello is no JSON value and is stored as a JSON string. A dict skips the parser and is
  // converted directly.
  if (!PyUnicode_Check(object)) {
    auto converted = py_to_json(object);
    // A failed conversion leaves a Python exception set; pending_error() carries that exception on
    // instead of making a new one.
    if (!converted) return std::unexpected(pending_error());
    return std::move(*converted);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  // Null means that the text has no UTF-8 form, as with a lone surrogate such as U+D800. Python
  // has already set the exception.
  if (utf8 == nullptr) return std::unexpected(pending_error());
  // The view points into a buffer owned by the Python string, so it is valid only while `object`
  // lives; the caller's reference covers this call. Taking the size explicitly keeps text after an
  // embedded zero byte.
  const std::string_view body(utf8, static_cast<std::size_t>(size));
  // A failed parse is not an error here. It merely selects the plain-text form below, so malformed
  // JSON text is kept as a string and never refused.
  auto parsed = core::json::parse_keeping_number_text(body);
  if (parsed) return std::move(*parsed);
  return core::json::Json(std::string(body));
}

// Turns the Python arguments into an event in two stages: build() checks the fields, then the
// payload is converted and attached. An error at either stage returns before a PyTraceEvent
// exists, so Python never sees a partial event.
std::expected<PyTraceEvent, ErrorValue> make_event(
    std::string event_type, std::string run_id, std::string agent_id, std::optional<std::string> event_id,
    std::optional<std::string> timestamp, CountArg<std::uint64_t> cost_microdollars, std::optional<std::string> parent_event_id,
    std::optional<std::string> trace_id, std::optional<std::string> span_id, std::optional<std::string> tenant_id,
    std::optional<std::string> envelope_id, std::optional<std::string> tool_name, std::optional<std::string> llm_model,
    std::optional<CountArg<std::uint64_t>> prompt_tokens, std::optional<CountArg<std::uint64_t>> completion_tokens,
    std::optional<AmountArg> duration_ms, std::optional<std::string> status, std::optional<std::string> payload_hash,
    PyRef payload) {
  // The initializer is positional, and many neighbouring fields are optional strings, so two
  // swapped entries would still compile and quietly store values under the wrong names. Keep the
  // order equal to the field order of TraceEventInit. The closing nullopt leaves the last field
  // unset.
  facade::TraceEventInit init{std::move(event_type), std::move(run_id),    std::move(agent_id),
                              std::move(event_id),   std::move(timestamp), cost_microdollars,
                              std::move(parent_event_id), std::move(trace_id), std::move(span_id),
                              std::move(tenant_id),  std::move(envelope_id), std::move(tool_name),
                              std::move(llm_model),  prompt_tokens,        completion_tokens,
                              duration_ms,           std::move(status),    std::move(payload_hash),
                              std::nullopt};
  // The record's own checks come first, so a bad event type is reported before anything
  // of the payload runs.
  auto event = facade::TraceEvent::build(std::move(init));
  // build() reports its refusal as text, which becomes a value error unchanged.
  if (!event) return std::unexpected(value_error(event.error()));
  // Both a missing payload and an explicit None leave the field unset. To store a JSON null, pass
  // the text "null", which payload_from parses as a value.
  if (payload && payload.get() != Py_None) {
    auto value = payload_from(payload.get());
    if (!value) return std::unexpected(std::move(value.error()));
    // Assigned straight to the built event, so the checks in build() do not cover the payload;
    // payload_from is the one gate it passes.
    event->payload = std::move(*value);
  }
  return PyTraceEvent{std::move(*event)};
}

// Shorthand for the accessors below. It returns a reference into `e`, so the result must not
// outlive that object.
const facade::TraceEvent& ev(const PyTraceEvent& e) { return e.event; }

std::string event_id(const PyTraceEvent& e) { return ev(e).event_id; }
// The type is held as an enumerator and spelled out on each read, unlike the identifiers, which
// are stored as text.
std::string event_type(const PyTraceEvent& e) { return std::string(facade::wire_name(ev(e).event_type)); }
// Rendered from the stored time, not echoed from the input: a timestamp passed with the suffix Z
// reads back ending in +00:00.
std::string event_timestamp(const PyTraceEvent& e) { return facade::canonical_time(ev(e).timestamp); }
std::string event_run(const PyTraceEvent& e) { return ev(e).run_id; }
std::string event_agent(const PyTraceEvent& e) { return ev(e).agent_id; }
// Cost is a plain number, not an optional: an event made without one reads 0, so an omitted cost
// and a cost of zero look alike. The token counts below keep that difference by returning none.
std::uint64_t event_cost(const PyTraceEvent& e) { return ev(e).cost_microdollars; }
std::optional<std::string> event_parent(const PyTraceEvent& e) { return ev(e).parent_event_id; }
std::optional<std::string> event_trace(const PyTraceEvent& e) { return ev(e).trace_id; }
std::optional<std::string> event_span(const PyTraceEvent& e) { return ev(e).span_id; }
std::optional<std::string> event_tenant(const PyTraceEvent& e) { return ev(e).tenant_id; }
std::optional<std::string> event_envelope(const PyTraceEvent& e) { return ev(e).envelope_id; }
std::optional<std::string> event_tool(const PyTraceEvent& e) { return ev(e).tool_name; }
std::optional<std::string> event_model(const PyTraceEvent& e) { return ev(e).llm_model; }
std::optional<std::uint64_t> event_prompt(const PyTraceEvent& e) { return ev(e).prompt_tokens; }
std::optional<std::uint64_t> event_completion(const PyTraceEvent& e) { return ev(e).completion_tokens; }
std::optional<double> event_duration(const PyTraceEvent& e) { return ev(e).duration_ms; }
// The status is an optional enumerator, so it has to be tested before it is dereferenced for its
// wire name.
std::optional<std::string> event_status(const PyTraceEvent& e) {
  if (!ev(e).status) return std::nullopt;
  return std::string(facade::wire_name(*ev(e).status));
}
std::optional<std::string> event_payload_hash(const PyTraceEvent& e) { return ev(e).payload_hash; }
// Written from the stored value, so spacing may differ from the text that was passed in. A
// plain-text payload comes back as a quoted JSON string, which is why json.loads works on it too.
std::optional<std::string> event_payload_json(const PyTraceEvent& e) {
  if (!ev(e).payload) return std::nullopt;
  return core::json::to_text(*ev(e).payload);
}

// Arguments were checked at construction, so a failure here is reported as a runtime error, not a
// value error. The prefix names the method that failed.
std::expected<std::string, ErrorValue> serialize_event(const PyTraceEvent& e) {
  auto text = ev(e).serialize_canonical_json(facade::JsonCharset::Utf8);
  if (!text) return std::unexpected(runtime_error("serialize_canonical_json: " + text.error()));
  return std::move(*text);
}

// Fills a new dict from the canonical map. Python dicts keep insertion order, so the map's key
// order carries over to the result.
std::expected<PyRef, ErrorValue> event_to_dict(const PyTraceEvent& e) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  // The map may be a temporary; the loop keeps it alive until the last entry, and `key` and
  // `value` are references into it.
  for (const auto& [key, value] : ev(e).to_canonical_map()) {
    PyRef item = json_to_py(value);
    // PyDict_SetItemString takes its own reference, so `item` may drop its one at the end of each
    // round. On failure the partly filled dict is released by its PyRef, and the pending Python
    // exception is returned.
    if (!item || PyDict_SetItemString(dict.get(), key.c_str(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return dict;
}

// Shows the type in wire form and the three identifiers; cost, payload and the optional fields are
// left out to keep it short.
std::string event_repr(const PyTraceEvent& e) {
  using core::text_forms::string_debug;
  return "TraceEvent(event_type=" + string_debug(event_type(e)) + ", run_id=" + string_debug(ev(e).run_id) +
         ", agent_id=" + string_debug(ev(e).agent_id) + ", event_id=" + string_debug(ev(e).event_id) + ")";
}

// ---- AgentDiagnostics.

// A poisoned collector is a broken invariant of this process, not a caller's error.
template <class T>
std::expected<T, ErrorValue> collector_result(Result<T, std::string> r) {
  // Shared by the reads that return a value from the collector: events, length and emptiness. Each
  // error on this path counts as an internal fault.
  if (!r) return std::unexpected(internal_fault(r.error()));
  return std::move(*r);
}

// Takes agent_id before run_id, the reverse of the TraceEvent constructor. Both are strings, so a
// swap would compile and go unnoticed. Copies of the returned handle share one collector and one
// lock, because both members are shared pointers.
PyAgentDiagnostics make_diagnostics(std::string agent_id, std::string run_id) {
  return PyAgentDiagnostics{std::make_shared<obs::AgentDiagnostics>(std::move(agent_id), std::move(run_id)),
                            std::make_shared<std::mutex>()};
}

// The handle is const although the collector changes: constness covers the pointer, not what it
// points to.
std::expected<void, ErrorValue> record_event(const PyAgentDiagnostics& d, const PyTraceEvent& event) {
  // Copied first because record() is given an event to move from; the Python TraceEvent stays
  // intact and can be recorded again, which adds a second entry.
  facade::TraceEvent copy = event.event;
  auto done = d.core->record(std::move(copy));
  if (!done) return std::unexpected(internal_fault(done.error()));
  return {};
}

std::expected<std::vector<PyTraceEvent>, ErrorValue> diagnostics_events(const PyAgentDiagnostics& d) {
  // Declared outside the block so that the result outlives the lock scope.
  Result<std::vector<facade::TraceEvent>, std::string> copy;
  {
    // Held just for the copy, so snapshots of one collector run one after another while the
    // conversion below runs unlocked. record_event does not take this lock and relies on the
    // collector's own synchronisation.
    std::lock_guard order(*d.snapshot_lock);
    copy = d.core->events();
  }
  auto events = collector_result(std::move(copy));
  if (!events) return std::unexpected(std::move(events.error()));
  std::vector<PyTraceEvent> out;
  out.reserve(events->size());
  // The snapshot is private to this call, so its events are moved, not copied a second time.
  // Recording order is kept.
  for (auto& e : *events) out.push_back(PyTraceEvent{std::move(e)});
  return out;
}

std::expected<std::size_t, ErrorValue> diagnostics_len(const PyAgentDiagnostics& d) {
  return collector_result(d.core->len());
}

std::expected<bool, ErrorValue> diagnostics_empty(const PyAgentDiagnostics& d) {
  return collector_result(d.core->is_empty());
}

std::expected<std::string, ErrorValue> diagnostics_json(const PyAgentDiagnostics& d) {
  // Does not take the snapshot lock; that one orders events() calls only.
  auto text = d.core->serialize_json(facade::JsonCharset::Utf8);
  if (!text) {
    // The error arrives as text, so its kind is told by its opening words. If the collector's
    // message stopped beginning with kDiagnosticsPoisoned, a broken collector would be reported as
    // an ordinary runtime error.
    if (text.error().starts_with(obs::kDiagnosticsPoisoned)) return std::unexpected(internal_fault(text.error()));
    return std::unexpected(runtime_error("serialize_json: " + text.error()));
  }
  return std::move(*text);
}

std::string diagnostics_agent(const PyAgentDiagnostics& d) { return d.core->agent_id(); }
std::string diagnostics_run(const PyAgentDiagnostics& d) { return d.core->run_id(); }

// Needs the event count, so unlike event_repr it can fail: an error from the collector is passed
// on instead of a text without the count.
std::expected<std::string, ErrorValue> diagnostics_repr(const PyAgentDiagnostics& d) {
  auto n = diagnostics_len(d);
  if (!n) return std::unexpected(std::move(n.error()));
  using core::text_forms::string_debug;
  return "AgentDiagnostics(agent_id=" + string_debug(d.core->agent_id()) + ", run_id=" +
         string_debug(d.core->run_id()) + ", events=" + std::to_string(*n) + ")";
}

}  // namespace
}  // namespace trace_events_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names follow the parameter order of make_event, which binds them by position. The first
// three are required; those from event_id on are declared with kwarg and have defaults, none
// except for the cost, which is 0. Payload is read back as payload_json, not under its constructor
// name.
ClassDef<pellix::PyTraceEvent> PyClass<pellix::PyTraceEvent>::define() {
  using namespace pellix::trace_events_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyTraceEvent>("TraceEvent", kTraceEventDoc)
      .constructor<&make_event>({"event_type", "run_id", "agent_id", kwarg("event_id", none),
                                 kwarg("timestamp", none), kwarg("cost_microdollars", 0),
                                 kwarg("parent_event_id", none), kwarg("trace_id", none), kwarg("span_id", none),
                                 kwarg("tenant_id", none), kwarg("envelope_id", none), kwarg("tool_name", none),
                                 kwarg("llm_model", none), kwarg("prompt_tokens", none),
                                 kwarg("completion_tokens", none), kwarg("duration_ms", none), kwarg("status", none),
                                 kwarg("payload_hash", none), kwarg("payload", none)})
      .getter<&event_id>("event_id", "The event identifier (UUID v4 by default).")
      .getter<&event_type>("event_type", "The wire-form event type string (e.g. ``agent.run.start``).")
      .getter<&event_timestamp>("timestamp", "The RFC 3339 timestamp string, always with ``+00:00`` UTC offset.")
      .getter<&event_run>("run_id", "The correlation identifier for the enclosing run.")
      .getter<&event_agent>("agent_id", "The emitting agent's identifier.")
      .getter<&event_cost>("cost_microdollars", "Integer microdollar cost recorded for this event.")
      .getter<&event_parent>("parent_event_id")
      .getter<&event_trace>("trace_id")
      .getter<&event_span>("span_id")
      .getter<&event_tenant>("tenant_id")
      .getter<&event_envelope>("envelope_id")
      .getter<&event_tool>("tool_name")
      .getter<&event_model>("llm_model")
      .getter<&event_prompt>("prompt_tokens")
      .getter<&event_completion>("completion_tokens")
      .getter<&event_duration>("duration_ms")
      .getter<&event_status>("status", kStatusDoc)
      .getter<&event_payload_hash>("payload_hash")
      .getter<&event_payload_json>("payload_json", kPayloadJsonDoc)
      .method<&serialize_event>("serialize_canonical_json", kSerializeDoc)
      .method<&event_to_dict>("to_dict", "Returns this event as a Python dict (canonical sorted-key map).")
      .repr<&event_repr>();
}

// Binds the length as well as is_empty. Python treats an object of length 0 as false, so `if
// diagnostics:` tests for recorded events, not for the presence of a collector; compare with None
// for that.
ClassDef<pellix::PyAgentDiagnostics> PyClass<pellix::PyAgentDiagnostics>::define() {
  using namespace pellix::trace_events_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyAgentDiagnostics>("AgentDiagnostics", kDiagnosticsDoc)
      .constructor<&make_diagnostics>({"agent_id", "run_id"})
      .method<&record_event>("record_event", kRecordDoc, {"event"})
      .method<&diagnostics_events>("events", kEventsDoc)
      .method<&diagnostics_empty>("is_empty", "Returns ``True`` iff no events have been recorded.")
      .method<&diagnostics_json>("serialize_json", "Serializes every recorded event as a JSON array of canonical objects.")
      .getter<&diagnostics_agent>("agent_id", "The bound agent identifier.")
      .getter<&diagnostics_run>("run_id", "The bound run identifier.")
      .len<&diagnostics_len>()
      .repr<&diagnostics_repr>();
}

}  // namespace verided::py

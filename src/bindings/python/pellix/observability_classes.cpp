/*
 * Exposes spans, logs, metrics and traces to Python as thin wrappers over shared in-memory cores.
 * Calls go straight to the core; on the way back, records are turned into Python dicts or, for the
 * manager's two exports, into indented JSON text. The manager owns one core of each kind and its
 * getters return wrappers on those same cores, so whatever is recorded through them shows up in
 * its exports. Dict building reports failure through a pending Python exception, which the helpers
 * pass up as an ErrorValue.
 */
#include "bindings/python/pellix/observability_classes.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/json/writer.hpp"

namespace verided::py::pellix {

namespace obs = ::verided::pellix::observability;
namespace facade = ::verided::pellix::observability::facade;

namespace observability_classes_ops {
namespace {

// Applies to the log core that a manager creates for itself; a LogAggregator made from Python
// takes its limit from max_entries.
constexpr std::size_t kManagerLogEntries = 10000;

constexpr const char kSpanDoc[] = "Trace span context that propagates through agent calls.";
constexpr const char kLogDoc[] =
    "Structured log aggregator with ring buffer storage.\n"
    "\n"
    "Args:\n"
    "    max_entries: Maximum number of log entries to retain.";
constexpr const char kLogLogDoc[] =
    "Records a log entry.\n"
    "\n"
    "Args:\n"
    "    level: Severity level (\"debug\", \"info\", \"warn\", \"error\").\n"
    "    agent_name: The agent that produced the entry.\n"
    "    message: The message text.\n"
    "    metadata: Optional dict of string key-value metadata.\n"
    "    span_context: Optional SpanContext for log-trace correlation.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``level`` is not a recognized log level.";
constexpr const char kGetLogsDoc[] =
    "Retrieves log entries matching optional filter criteria.\n"
    "\n"
    "Args:\n"
    "    level: Optional severity level (\"debug\", \"info\", \"warn\", \"error\").\n"
    "    agent_name: Optional agent name to match exactly.\n"
    "\n"
    "Returns:\n"
    "    list[dict]: List of log entry dicts with keys: timestamp, level,\n"
    "    agent_name, message, metadata, span_context.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``level`` is provided but not a valid log level.";
constexpr const char kTracingDoc[] = "Distributed tracing manager for agent execution.";
constexpr const char kMetricsDoc[] =
    "Thread-safe metrics collector for agent execution.\n"
    "\n"
    "All operations are atomic and safe for concurrent use.";
constexpr const char kManagerDoc[] = "Central observability manager coordinating metrics, tracing, and logging.";
constexpr const char kExportTraceDoc[] =
    "Exports a specific trace as a JSON string.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the trace_id is not found.";

// ---- Indented JSON of the two exports: members in the order given, not sorted.

struct Pretty;
using PrettyMembers = std::vector<std::pair<std::string, Pretty>>;
// A JSON value as a tree. Objects are vectors of pairs, which keeps members in insertion order,
// and the vectors allow the type to contain itself.
struct Pretty {
  // There is no alternative for booleans or signed integers. Adding one needs its own branch in
  // write_pretty, because the final else there assumes an array and std::get would throw for
  // anything else.
  std::variant<std::nullptr_t, std::uint64_t, double, std::string, PrettyMembers, std::vector<Pretty>> value;
};

// Two spaces per level, so depth 2 gives four spaces.
void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Writes the node from the current position; the caller has already indented its line. The depth
// is that of the line the node starts on: children go one level deeper and the closing bracket
// returns to it. For {"a": {"b": 1}} started at depth 0, "a" gets two spaces, "b" gets four and
// the inner closing brace gets two.
void write_pretty(std::string& out, const Pretty& node, std::size_t depth) {
  if (std::holds_alternative<std::nullptr_t>(node.value)) {
    out += "null";
  } else if (auto* u = std::get_if<std::uint64_t>(&node.value)) {
    core::json::write_unsigned(out, *u);
  } else if (auto* f = std::get_if<double>(&node.value)) {
    // JSON has no spelling for NaN or infinity, so these become null and the output stays
    // parseable.
    if (std::isfinite(*f))
      core::json::write_float(out, *f);
    else
      out += "null";
  } else if (auto* s = std::get_if<std::string>(&node.value)) {
    core::json::write_string(out, *s);
  } else if (auto* members = std::get_if<PrettyMembers>(&node.value)) {
    // Without this early return an empty object would be spread over two lines; it is written as
    // {} instead.
    if (members->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < members->size(); ++i) {
      // Only the key is indented here. The value follows on the same line, and its own nested
      // lines are indented by the recursive call.
      indent(out, depth + 1);
      core::json::write_string(out, (*members)[i].first);
      out += ": ";
      write_pretty(out, (*members)[i].second, depth + 1);
      // A comma follows each member but the last, since JSON forbids a trailing one. With three
      // members, i = 0 and 1 get a comma and i = 2 only the newline.
      out += i + 1 < members->size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += '}';
  } else {
    // Reached only by the array alternative, the one type not tested above.
    const auto& items = std::get<std::vector<Pretty>>(node.value);
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Array items have no key, so each item starts directly after this indent.
      indent(out, depth + 1);
      write_pretty(out, items[i], depth + 1);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += ']';
  }
}

// Starts at depth 0 and adds no newline after the closing bracket.
std::string pretty_text(const Pretty& node) {
  std::string out;
  write_pretty(out, node, 0);
  return out;
}

// Turns an absent value into an explicit null, so the member stays in the output and readers find
// the same keys in every span. T has to be a type that the Pretty variant can hold.
template <class T>
Pretty or_null(const std::optional<T>& v) {
  if (!v) return Pretty{nullptr};
  return Pretty{*v};
}

// ---- SpanContext.

PySpanContext span_root(std::string name) { return PySpanContext{facade::SpanContext::root(std::move(name))}; }
// Leaves the parent as it is and returns a new context. It is derived from the parent context
// alone; no tracing manager takes part in the call.
PySpanContext span_child(const PySpanContext& self, std::string name) {
  return PySpanContext{self.context.child(std::move(name))};
}
std::string span_trace(const PySpanContext& s) { return s.context.trace_id; }
std::string span_id(const PySpanContext& s) { return s.context.span_id; }
std::optional<std::string> span_parent(const PySpanContext& s) { return s.context.parent_span_id; }
std::string span_name(const PySpanContext& s) { return s.context.name; }
// Prints "root" in place of a parent when there is no parent ID. The span's name is not part of
// the text.
std::string span_repr(const PySpanContext& s) {
  const auto& c = s.context;
  if (c.parent_span_id)
    return "SpanContext(trace_id=" + c.trace_id + ", span_id=" + c.span_id + ", parent=" + *c.parent_span_id + ")";
  return "SpanContext(trace_id=" + c.trace_id + ", span_id=" + c.span_id + ", root)";
}

// ---- LogAggregator.

std::expected<obs::LogLevel, ErrorValue> level_of(std::string_view text) {
  // Shared by log_entry and get_logs, so writing and filtering accept the same level names and
  // raise the same ValueError for others.
  auto level = obs::parse_log_level(text);
  if (!level) return std::unexpected(value_error(level.error()));
  return *level;
}

PyLogAggregator make_log(CountArg<std::uint64_t> max_entries) {
  return PyLogAggregator{std::make_shared<obs::LogAggregator>(static_cast<std::size_t>(max_entries))};
}

std::expected<void, ErrorValue> log_entry(const PyLogAggregator& self, std::string level, std::string agent_name,
                                          std::string message, std::optional<std::map<std::string, std::string>> metadata,
                                          std::optional<PySpanContext> span_context) {
  // The level is parsed before anything reaches the core, so a call with an unknown level records
  // nothing.
  auto parsed = level_of(level);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Copies the entries into the map type the core takes. None stays an empty optional, which
  // remains distinct from an empty dict, where the optional holds a map with no entries.
  std::optional<std::unordered_map<std::string, std::string>> meta;
  if (metadata) meta.emplace(metadata->begin(), metadata->end());
  std::optional<facade::SpanContext> context;
  // The argument was taken by value, so its context can be moved instead of copied a second time.
  if (span_context) context = std::move(span_context->context);
  self.core->log(*parsed, agent_name, message, std::move(meta), std::move(context));
  return {};
}

// Returns a null reference if building fails, with the Python exception left pending; the caller
// has to test for it.
PyRef span_context_dict(const facade::SpanContext& c) {
  return DictBuilder()
      .add("trace_id", c.trace_id)
      .add("span_id", c.span_id)
      .add("parent_span_id", c.parent_span_id)
      .add("name", c.name)
      .finish();
}

std::expected<PyRef, ErrorValue> entry_dict(const obs::LogEntry& e) {
  // A missing span context becomes Python's None object, not a null reference. Null therefore has
  // one meaning in the next check: building the nested dict failed.
  PyRef context = e.span_context ? span_context_dict(*e.span_context) : PyRef::borrow(Py_None);
  if (!context) return std::unexpected(pending_error());
  // The keys are the ones promised by the get_logs docstring, so the two must change together. The
  // level goes out as its name, not as the enum's number.
  PyRef dict = DictBuilder()
                   .add("timestamp", e.timestamp)
                   .add("level", std::string(obs::level_name(e.level)))
                   .add("agent_name", e.agent_name)
                   .add("message", e.message)
                   .add("metadata", e.metadata)
                   .add("span_context", std::move(context))
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<std::vector<PyRef>, ErrorValue> get_logs(const PyLogAggregator& self, std::optional<std::string> level,
                                                       std::optional<std::string> agent_name) {
  // An empty optional means no filtering by level. An unknown level name is an error and does not
  // fall back to an unfiltered search.
  std::optional<obs::LogLevel> wanted;
  if (level) {
    auto parsed = level_of(*level);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    wanted = *parsed;
  }
  std::vector<PyRef> out;
  // Entries keep the order in which the core returns them.
  for (const obs::LogEntry& e : self.core->get_logs(wanted, std::move(agent_name))) {
    auto dict = entry_dict(e);
    // One failed conversion gives up the whole list. The dicts already in out are released by
    // their PyRef destructors, so nothing needs undoing by hand.
    if (!dict) return std::unexpected(std::move(dict.error()));
    out.push_back(std::move(*dict));
  }
  return out;
}

std::string log_repr(const PyLogAggregator& self) {
  return "LogAggregator(entries=" + std::to_string(self.core->len()) + ")";
}

// ---- TracingManager.

PyTracingManager make_tracing() { return PyTracingManager{std::make_shared<obs::TracingManager>()}; }

// Returns the context the core made for the new span. The caller needs to keep it, since end_span
// and add_attribute identify the span by it.
PySpanContext start_span(const PyTracingManager& self, std::string name, std::optional<PySpanContext> parent) {
  std::optional<facade::SpanContext> from;
  if (parent) from = std::move(parent->context);
  return PySpanContext{self.core->start_named_span(std::move(name), from)};
}
// The context is passed as const and does not change; the end time is seen through get_trace or
// the JSON export.
void end_span(const PyTracingManager& self, const PySpanContext& ctx) { self.core->end_span(ctx.context); }
void add_attribute(const PyTracingManager& self, const PySpanContext& ctx, std::string key, std::string value) {
  self.core->add_span_attribute(ctx.context, std::move(key), std::move(value));
}

std::expected<PyRef, ErrorValue> trace_dict(const obs::Trace& trace) {
  // PyList_New returns a new reference, so steal takes it over without adding another count.
  PyRef spans = PyRef::steal(PyList_New(0));
  if (!spans) return std::unexpected(pending_error());
  for (const obs::SpanRecord& s : trace.spans) {
    PyRef span = DictBuilder()
                     .add("span_id", s.span_id)
                     .add("parent_span_id", s.parent_span_id)
                     .add("name", s.name)
                     .add("start_time", s.start_time)
                     .add("end_time", s.end_time)
                     .add("attributes", s.attributes)
                     .finish();
    // The null test comes first, so a failed dict is never appended. PyList_Append takes its own
    // reference, which lets span drop its count at the end of each pass while the list keeps the
    // dict alive.
    if (!span || PyList_Append(spans.get(), span.get()) < 0) return std::unexpected(pending_error());
  }
  // The finished list is moved into the outer dict. A trace without spans still has a "spans" key,
  // holding an empty list.
  PyRef dict = DictBuilder().add("trace_id", trace.trace_id).add("spans", std::move(spans)).finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<PyRef, ErrorValue> get_trace(const PyTracingManager& self, std::string trace_id) {
  auto trace = self.core->get_trace(trace_id);
  // An unknown trace ID gives None here, whereas export_trace raises ValueError for the same case.
  if (!trace) return PyRef::borrow(Py_None);
  return trace_dict(*trace);
}

std::string tracing_repr(const PyTracingManager&) { return "TracingManager()"; }

// ---- MetricsCollector.

PyMetricsCollector make_metrics() { return PyMetricsCollector{std::make_shared<obs::MetricsCollector>()}; }

// The three recording calls below and this one only forward to the core, so totals live there and
// not in the wrapper. A collector obtained from a manager adds to that manager's figures.
void record_latency(const PyMetricsCollector& self, std::string agent_name, CountArg<std::uint64_t> duration_ms) {
  self.core->record_latency_ms(agent_name, duration_ms);
}
void record_tokens(const PyMetricsCollector& self, std::string agent_name, CountArg<std::uint64_t> input_tokens,
                   CountArg<std::uint64_t> output_tokens) {
  self.core->record_tokens(agent_name, input_tokens, output_tokens);
}
void record_error(const PyMetricsCollector& self, std::string agent_name, std::string) {
  self.core->record_error(agent_name);
}
void record_tool_call(const PyMetricsCollector& self, std::string agent_name, std::string, std::uint64_t) {
  self.core->record_tool_call(agent_name);
}

// Builds a dict of dicts keyed by agent name. With no recorded agents the result is an empty dict.
std::expected<PyRef, ErrorValue> metrics_dict(const obs::MetricsCollector& core) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  // One snapshot feeds the whole loop, so calls recorded while the dicts are being built do not
  // alter the result.
  for (const auto& [name, m] : core.snapshot()) {
    PyRef entry = DictBuilder()
                      .add("total_calls", m.total_calls)
                      .add("total_latency_ms", m.total_latency_ms)
                      .add("avg_latency_ms", m.avg_latency_ms)
                      .add("total_input_tokens", m.total_input_tokens)
                      .add("total_output_tokens", m.total_output_tokens)
                      .add("error_count", m.error_count)
                      .add("tool_calls", m.tool_calls)
                      .finish();
    if (!entry) return std::unexpected(pending_error());
    // The explicit length keeps any NUL inside a name. The bytes must be valid UTF-8; otherwise
    // CPython returns null with an exception set, which the next check passes on.
    PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    // PyDict_SetItem does not steal references, so key and entry each release their own at the end
    // of the pass and the dict holds its own.
    if (!key || PyDict_SetItem(dict.get(), key.get(), entry.get()) < 0) return std::unexpected(pending_error());
  }
  return dict;
}

std::expected<PyRef, ErrorValue> get_metrics(const PyMetricsCollector& self) { return metrics_dict(*self.core); }
// Clears the shared core, so every wrapper on it sees the reset, including the manager that handed
// it out.
void reset_metrics(const PyMetricsCollector& self) { self.core->reset(); }
// The number of agents is the size of a full snapshot, taken for each call.
std::string metrics_repr(const PyMetricsCollector& self) {
  return "MetricsCollector(agents=" + std::to_string(self.core->snapshot().size()) + ")";
}

// ---- ObservabilityManager.

PyObservabilityManager make_manager() {
  // Creates three new cores, so two managers share no state with each other.
  return PyObservabilityManager{std::make_shared<obs::MetricsCollector>(), std::make_shared<obs::TracingManager>(),
                                std::make_shared<obs::LogAggregator>(kManagerLogEntries)};
}
// This getter and the next two copy the shared pointer, not the collector. What Python records
// through the returned wrapper appears in the manager's exports, and the wrapper keeps its core
// alive even after the manager is gone.
PyMetricsCollector manager_metrics(const PyObservabilityManager& self) { return PyMetricsCollector{self.metrics}; }
PyTracingManager manager_tracing(const PyObservabilityManager& self) { return PyTracingManager{self.tracing}; }
PyLogAggregator manager_logging(const PyObservabilityManager& self) { return PyLogAggregator{self.logging}; }

// Writes the same seven fields under the same names as metrics_dict, so a new metric has to be
// added in both places to keep the dict and the JSON in step. With no agents the text is just {}.
std::string export_metrics(const PyObservabilityManager& self) {
  PrettyMembers agents;
  // Agents appear in the snapshot's own order; nothing here sorts them.
  for (const auto& [name, m] : self.metrics->snapshot()) {
    agents.emplace_back(name, Pretty{PrettyMembers{
                                  {"total_calls", Pretty{m.total_calls}},
                                  {"total_latency_ms", Pretty{m.total_latency_ms}},
                                  {"avg_latency_ms", Pretty{m.avg_latency_ms}},
                                  {"total_input_tokens", Pretty{m.total_input_tokens}},
                                  {"total_output_tokens", Pretty{m.total_output_tokens}},
                                  {"error_count", Pretty{m.error_count}},
                                  {"tool_calls", Pretty{m.tool_calls}},
                              }});
  }
  return pretty_text(Pretty{std::move(agents)});
}

// Gives the same keys as trace_dict, as indented text instead of Python objects. It reads the
// manager's own tracing core, so it finds spans started through the manager's tracing wrapper, not
// those of a separate TracingManager.
std::expected<std::string, ErrorValue> export_trace(const PyObservabilityManager& self, std::string trace_id) {
  auto trace = self.tracing->get_trace(trace_id);
  // Raises instead of returning None, because the method's result is a JSON string and the
  // docstring promises ValueError.
  if (!trace) return std::unexpected(value_error("trace not found: " + trace_id));
  std::vector<Pretty> spans;
  for (const obs::SpanRecord& s : trace->spans) {
    PrettyMembers attributes;
    // Attribute values are strings and are written as quoted JSON strings, even when they look
    // like numbers.
    for (const auto& [k, v] : s.attributes) attributes.emplace_back(k, Pretty{v});
    // A root span has a null parent_span_id, and a span with no end time recorded has a null
    // end_time; the keys themselves are present in both cases.
    spans.push_back(Pretty{PrettyMembers{
        {"span_id", Pretty{s.span_id}},
        {"parent_span_id", or_null(s.parent_span_id)},
        {"name", Pretty{s.name}},
        {"start_time", Pretty{s.start_time}},
        {"end_time", or_null(s.end_time)},
        {"attributes", Pretty{std::move(attributes)}},
    }});
  }
  // The trace ID is placed before the spans, and the writer keeps that order. An empty span list
  // is written as [].
  return pretty_text(Pretty{PrettyMembers{{"trace_id", Pretty{trace->trace_id}}, {"spans", Pretty{std::move(spans)}}}});
}

std::string manager_repr(const PyObservabilityManager&) { return "ObservabilityManager()"; }

}  // namespace
}  // namespace observability_classes_ops

}  // namespace verided::py::pellix

namespace verided::py {

// There is no constructor; Python gets a context from root, from child on an existing one, or from
// a tracing manager's start_span.
ClassDef<pellix::PySpanContext> PyClass<pellix::PySpanContext>::define() {
  using namespace pellix::observability_classes_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PySpanContext>("SpanContext", kSpanDoc)
      .static_method<&span_root>("root", "Creates a root span context with a new trace.", {"name"})
      .method<&span_child>("child", "Creates a child span under this span.", {"name"})
      .getter<&span_trace>("trace_id", "The trace-wide unique identifier.")
      .getter<&span_id>("span_id", "The unique identifier for this span.")
      .getter<&span_parent>("parent_span_id", "The parent span's ID, or None for root spans.")
      .getter<&span_name>("name", "The human-readable name of this span.")
      .repr<&span_repr>();
}

// Both optional log arguments and both filters default to None, which arrives in C++ as an empty
// optional. The max_entries argument has no default and must be given.
ClassDef<pellix::PyLogAggregator> PyClass<pellix::PyLogAggregator>::define() {
  using namespace pellix::observability_classes_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyLogAggregator>("LogAggregator", kLogDoc)
      .constructor<&make_log>({"max_entries"})
      .method<&log_entry>("log", kLogLogDoc,
                          {"level", "agent_name", "message", arg("metadata", none), arg("span_context", none)})
      .method<&get_logs>("get_logs", kGetLogsDoc, {arg("level", none), arg("agent_name", none)})
      .repr<&log_repr>();
}

// A manager made through this constructor has a fresh core, separate from the one an
// ObservabilityManager holds. Leaving out parent has the same effect as passing None.
ClassDef<pellix::PyTracingManager> PyClass<pellix::PyTracingManager>::define() {
  using namespace pellix::observability_classes_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyTracingManager>("TracingManager", kTracingDoc)
      .constructor<&make_tracing>()
      .method<&start_span>("start_span", "Starts a new span, optionally as a child of an existing span.",
                           {"name", arg("parent", none)})
      .method<&end_span>("end_span", "Ends a span by recording its completion time.", {"ctx"})
      .method<&add_attribute>("add_span_attribute", "Adds a key-value attribute to a span.", {"ctx", "key", "value"})
      .method<&get_trace>("get_trace", "Retrieves a complete trace by its trace ID.", {"trace_id"})
      .repr<&tracing_repr>();
}

// The names in braces follow the order of the C++ parameters after self. Python callers can depend
// on them as keywords, so renaming one changes the public interface.
ClassDef<pellix::PyMetricsCollector> PyClass<pellix::PyMetricsCollector>::define() {
  using namespace pellix::observability_classes_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyMetricsCollector>("MetricsCollector", kMetricsDoc)
      .constructor<&make_metrics>()
      .method<&record_latency>("record_latency", "Records a latency measurement for the given agent.",
                               {"agent_name", "duration_ms"})
      .method<&record_tokens>("record_tokens", "Records token usage for the given agent.",
                              {"agent_name", "input_tokens", "output_tokens"})
      .method<&record_error>("record_error", "Records an error for the given agent.", {"agent_name", "error_type"})
      .method<&record_tool_call>("record_tool_call", "Records a tool call for the given agent.",
                                 {"agent_name", "tool_name", "duration_ms"})
      .method<&get_metrics>("get_metrics", "Returns a point-in-time snapshot of all agent metrics.")
      .method<&reset_metrics>("reset", "Clears all recorded metrics.")
      .repr<&metrics_repr>();
}

// The three subsystems are registered as getters without setters, so the binding offers no way to
// swap a core after construction.
ClassDef<pellix::PyObservabilityManager> PyClass<pellix::PyObservabilityManager>::define() {
  using namespace pellix::observability_classes_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyObservabilityManager>("ObservabilityManager", kManagerDoc)
      .constructor<&make_manager>()
      .getter<&manager_metrics>("metrics", "The metrics collector subsystem.")
      .getter<&manager_tracing>("tracing", "The tracing manager subsystem.")
      .getter<&manager_logging>("logging", "The log aggregator subsystem.")
      .method<&export_metrics>("export_metrics_json", "Exports all current metrics as a JSON string.")
      .method<&export_trace>("export_trace_json", kExportTraceDoc, {"trace_id"})
      .repr<&manager_repr>();
}

}  // namespace verided::py

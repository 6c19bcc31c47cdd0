/*
 * Connects the native health model to its Python classes. Small free functions each take the value
 * struct behind a class, call the native object and turn the answer into something Python can
 * hold, and the `define()` functions at the end attach them by name. A check pass travels from the
 * native monitor through `report_of` and `component_of` into copied records, with durations turned
 * into floating-point numbers. Failures mostly return as an `ErrorValue` inside `std::expected`,
 * while the functions that build a dict return an empty `PyRef` with the Python exception already
 * pending.
 */
#include "bindings/python/velder/health_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/velder/server_settings_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder {

namespace {

// The `double` representation keeps the fraction: 1,500,000 ns gives 1.5, where a cast to whole
// milliseconds would give 1.
double to_ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }
// With no ratio given the unit is one second, so 2,500,000,000 ns gives 2.5.
double to_secs(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Sits outside the unnamed namespace because the header declares it for other bindings. The result
// is a reference the caller must release, or null when the conversion fails.
PyObject* wrap_health_status(verided::velder::HealthStatus status) {
  return ToPython<PyHealthStatus>::convert(PyHealthStatus{std::move(status)});
}

namespace {

// ---- K8sProbeState

PyK8sProbeState make_probe_state() { return {}; }
PyK8sProbeState probe_starting() { return {verided::velder::K8sProbeState::starting()}; }
bool probe_alive(const PyK8sProbeState& s) { return s.state.is_alive(); }
bool probe_ready(const PyK8sProbeState& s) { return s.state.is_ready(); }
bool probe_started(const PyK8sProbeState& s) { return s.state.is_started(); }
// The setters take a const reference and still change the state, because the flags are shared
// atomics behind `state`. Each call changes one flag by itself, so a reader on another thread may
// see the new readiness before the new startup status.
void probe_set_alive(const PyK8sProbeState& s, BoolArg v) { s.state.set_alive(v.value); }
void probe_set_ready(const PyK8sProbeState& s, BoolArg v) { s.state.set_ready(v.value); }
void probe_set_started(const PyK8sProbeState& s, BoolArg v) { s.state.set_started(v.value); }
// Reads the flags one after another, so the text can mix values from before and after a concurrent
// change. fmt writes a bool in lower case, giving `alive=true` and not Python's `True`.
std::string probe_repr(const PyK8sProbeState& s) {
  return fmt::format("K8sProbeState(alive={}, ready={}, started={})", s.state.is_alive(), s.state.is_ready(),
                     s.state.is_started());
}

// ---- HealthStatus

using StatusKind = verided::velder::HealthStatus::Kind;

// The empty braces rely on the default initializer of `PyHealthStatus::status`, which is healthy;
// changing that default would change this constructor too.
PyHealthStatus status_healthy() { return {}; }
PyHealthStatus status_degraded(std::string reason) { return {verided::velder::HealthStatus::degraded(std::move(reason))}; }
PyHealthStatus status_unhealthy(std::string reason) { return {verided::velder::HealthStatus::unhealthy(std::move(reason))}; }
bool status_is_healthy(const PyHealthStatus& s) { return s.status.kind() == StatusKind::Healthy; }
bool status_is_degraded(const PyHealthStatus& s) { return s.status.kind() == StatusKind::Degraded; }
bool status_is_unhealthy(const PyHealthStatus& s) { return s.status.kind() == StatusKind::Unhealthy; }
std::string status_word(const PyHealthStatus& s) { return std::string(s.status.word()); }
// The kind decides, not the text: a degraded status made with an empty reason answers an empty
// string, and only a healthy one answers None.
std::optional<std::string> status_reason(const PyHealthStatus& s) {
  if (s.status.kind() == StatusKind::Healthy) return std::nullopt;
  return s.status.reason();
}
// The reason goes through `string_debug` here, for a form that suits a repr, while `status_str`
// prints it as it is.
std::string status_repr(const PyHealthStatus& s) {
  if (s.status.kind() == StatusKind::Healthy) return "HealthStatus.healthy";
  return fmt::format("HealthStatus.{}({})", s.status.word(), core::text_forms::string_debug(s.status.reason()));
}
// A degraded status with the reason `high latency` reads `degraded: high latency`. A healthy one
// has no reason, so it returns early without the colon.
std::string status_str(const PyHealthStatus& s) {
  if (s.status.kind() == StatusKind::Healthy) return "healthy";
  return fmt::format("{}: {}", s.status.word(), s.status.reason());
}
bool status_eq(const PyHealthStatus& a, const PyHealthStatus& b) { return a.status == b.status; }

// ---- ComponentHealth and HealthReport

PyComponentHealth component_of(const verided::velder::ComponentHealth& c) {
  // The values are matched by position to the fields of `PyComponentHealth`: status, name,
  // details, milliseconds. Reordering the struct means reordering this list.
  return {c.status, c.name, c.details, to_ms(c.check_duration)};
}

// Copies the whole native report, so the Python object stays unchanged whatever later check passes
// do to the monitor's history.
PyHealthReport report_of(const verided::velder::HealthReport& r) {
  PyHealthReport out{r.overall, {}, to_secs(r.uptime)};
  out.components.reserve(r.components.size());
  // The key is dropped because the record carries its own name, which `report_components` later
  // uses as the dict key.
  for (const auto& [name, component] : r.components) out.components.push_back(component_of(component));
  return out;
}

std::string component_name(const PyComponentHealth& c) { return c.name; }
PyHealthStatus component_status(const PyComponentHealth& c) { return {c.status}; }
double component_duration(const PyComponentHealth& c) { return c.check_duration_ms; }
std::optional<std::string> component_details(const PyComponentHealth& c) { return c.details; }
// The duration is rounded to two decimals for display only: 1.5 prints as 1.50 and 0.004 as 0.00,
// while the `check_duration_ms` property keeps the full value.
std::string component_repr(const PyComponentHealth& c) {
  return fmt::format("ComponentHealth(name={}, status=\"{}\", duration_ms={:.2f})",
                     core::text_forms::string_debug(c.name), c.status.word(), c.check_duration_ms);
}

PyHealthStatus report_overall(const PyHealthReport& r) { return {r.overall}; }
double report_uptime(const PyHealthReport& r) { return r.uptime_secs; }
std::uint64_t report_count(const PyHealthReport& r) { return r.components.size(); }
// Builds a new dict on each call, so a caller may change the result without touching the report.
// Should two records share a name, the later one would replace the earlier, and the dict would be
// shorter than `component_count`.
PyRef report_components(const PyHealthReport& r) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& c : r.components) {
    PyRef key = PyRef::steal(ToPython<std::string>::convert(c.name));
    PyRef value = PyRef::steal(ToPython<PyComponentHealth>::convert(c));
    // `PyDict_SetItem` takes its own references, so `key` and `value` can drop theirs at the end
    // of each turn. On failure the partly filled dict is released and the pending exception tells
    // the caller why.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return {};
  }
  return dict;
}
// Shows the number of records rather than their contents, and rounds the uptime to one decimal:
// 12.34 seconds prints as 12.3s.
std::string report_repr(const PyHealthReport& r) {
  return fmt::format("HealthReport(overall=\"{}\", components={}, uptime={:.1f}s)", r.overall.word(),
                     r.components.size(), r.uptime_secs);
}

// ---- HealthMonitor

PyHealthMonitor make_monitor(std::optional<PyHealthMonitorConfig> config) {
  // Without a config the native defaults apply. The runtime slot is created along with the monitor
  // but stays empty until `loop_runtime` first needs it.
  return {verided::velder::HealthMonitor::create(config ? config->config : verided::velder::HealthMonitorConfig{})};
}

// A native failure becomes a Python RuntimeError; a component that is merely unhealthy is no
// failure and comes back inside the report.
std::expected<PyHealthReport, ErrorValue> monitor_check_now(const PyHealthMonitor& m) {
  auto report = m.monitor->check_now();
  if (!report) return std::unexpected(runtime_error(report.error()));
  return report_of(*report);
}

// The answer has two layers: the outer one says whether the lookup worked, the inner one whether
// there is a report yet.
std::expected<std::optional<PyHealthReport>, ErrorValue> monitor_latest(const PyHealthMonitor& m) {
  auto newest = m.monitor->latest();
  if (!newest) return std::unexpected(runtime_error(newest.error()));
  // An empty optional is still a success, so Python gets None here and no exception.
  if (!*newest) return std::optional<PyHealthReport>{};
  return report_of(**newest);
}

// Copies each stored report with its components, so the cost grows with both the history length
// and the number of components.
std::expected<std::vector<PyHealthReport>, ErrorValue> monitor_history(const PyHealthMonitor& m) {
  auto all = m.monitor->history();
  if (!all) return std::unexpected(runtime_error(all.error()));
  std::vector<PyHealthReport> out;
  out.reserve(all->size());
  for (const auto& r : *all) out.push_back(report_of(r));
  return out;
}

// The runtime the loop runs on: the calling thread's, else the monitor's own (one worker).
std::expected<async::Runtime*, ErrorValue> loop_runtime(const PyHealthMonitor& m) {
  if (async::Runtime* current = async::Runtime::current()) return current;
  // Held until the function returns, so when two threads start the monitor at once, one builds the
  // runtime and the other finds it ready.
  std::lock_guard lock(m.own_runtime->mu);
  if (!m.own_runtime->runtime) {
    auto built = async::Runtime::create({async::RuntimeFlavour::MultiThread, 1, "verided-health"});
    if (!built) return std::unexpected(runtime_error(fmt::format("failed to create runtime: {}", built.error().message)));
    // The runtime stays in the slot after `monitor_stop`, so a later start from a plain thread
    // uses it again instead of building another.
    m.own_runtime->runtime.emplace(GuardedRuntime::wrap(std::move(*built)));
  }
  // Access can fail even when the runtime exists; that error is already an `ErrorValue` and passes
  // on unchanged.
  auto handle = m.own_runtime->runtime->access();
  if (!handle) return std::unexpected(handle.error());
  return &**handle;
}

std::expected<void, ErrorValue> monitor_start(const PyHealthMonitor& m) {
  // Returns before `loop_runtime`, so a repeated start does not build a runtime that nothing would
  // use.
  if (m.monitor->is_running()) return {};
  auto runtime = loop_runtime(m);
  auto started = m.monitor->start(runtime ? *runtime : nullptr);
  // Tested before `started`, so a runtime failure is the one reported, as the cause nearer the
  // root.
  if (!runtime) return std::unexpected(runtime.error());
  if (!started) return std::unexpected(runtime_error(started.error()));
  return {};
}

// Stops the loop only; the slot in `own_runtime` is left alone.
std::expected<void, ErrorValue> monitor_stop(const PyHealthMonitor& m) {
  if (auto stopped = m.monitor->stop(); !stopped) return std::unexpected(runtime_error(stopped.error()));
  return {};
}

bool monitor_running(const PyHealthMonitor& m) { return m.monitor->is_running(); }

PyHealthMonitorConfig monitor_config(const PyHealthMonitor& m) { return {m.monitor->config()}; }

std::string monitor_repr(const PyHealthMonitor& m) {
  return fmt::format("HealthMonitor(running={}, history={})", m.monitor->is_running(), m.monitor->history_len());
}

// ---- BackgroundServiceRegistry

PyBackgroundServiceRegistry make_registry() { return {}; }

// Even the count can fail, since reading it takes the registry's lock; the failure reaches Python
// as a RuntimeError starting with `lock failed:`.
std::expected<std::uint64_t, ErrorValue> registry_len(const PyBackgroundServiceRegistry& r) {
  auto n = r.registry->size();
  if (!n) return std::unexpected(runtime_error(fmt::format("lock failed: {}", n.error().text())));
  return *n;
}
// Goes through `registry_len` so that a failed lock raises with the same message and is not taken
// for an empty registry.
std::expected<bool, ErrorValue> registry_empty(const PyBackgroundServiceRegistry& r) {
  auto n = registry_len(r);
  if (!n) return std::unexpected(n.error());
  return *n == 0;
}
// Has no error path: a failed count is read as 0, so `bool(registry)` gives False where
// `len(registry)` raises.
bool registry_truth(const PyBackgroundServiceRegistry& r) {
  return r.registry->size().value_or(0) != 0;
}
// Returns a `PyRef` and not a `std::expected`, so it must raise the error itself before returning
// empty.
PyRef registry_health(const PyBackgroundServiceRegistry& r) {
  auto health = r.registry->health_check();
  if (!health) {
    runtime_error(fmt::format("lock failed: {}", health.error().text())).raise();
    return {};
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, healthy] : *health) {
    PyRef key = PyRef::steal(ToPython<std::string>::convert(name));
    // `Py_True` and `Py_False` are passed as borrowed references, which is enough because the dict
    // takes its own.
    if (!key || PyDict_SetItem(dict.get(), key.get(), healthy ? Py_True : Py_False) != 0) return {};
  }
  return dict;
}
// Like `registry_truth`, prints 0 when the count cannot be read, so that a repr does not raise.
std::string registry_repr(const PyBackgroundServiceRegistry& r) {
  return fmt::format("BackgroundServiceRegistry(services={})", r.registry->size().value_or(0));
}

// Neighbouring literals join into one string with nothing between them, so each line of these
// docstrings needs its own `\n`.
constexpr const char* kProbeStateDoc =
    "Shared state for Kubernetes health probes.\n"
    "\n"
    "Tracks liveness, readiness, and startup status using atomic\n"
    "booleans for lock-free concurrent access. All probes pass by\n"
    "default; call the setter methods to update status.";

constexpr const char* kHealthStatusDoc =
    "Health status of a component or of the whole platform.\n"
    "\n"
    "Three states:\n"
    "\n"
    "- \"healthy\" -- all checks pass, fully operational.\n"
    "- \"degraded\" -- some issues but operational, with a reason.\n"
    "- \"unhealthy\" -- critical failure, with a reason.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    HealthStatus.healthy()\n"
    "    HealthStatus.degraded(\"high latency\")\n"
    "    HealthStatus.unhealthy(\"connection refused\")\n"
    "    ```";

constexpr const char* kComponentDoc =
    "Health of one checked component (a database, a cache, an outside API): its name,\n"
    "status, how long the check took and optional details. Read-only; handed out by\n"
    "``HealthReport.components()``.";

constexpr const char* kReportDoc =
    "An aggregated health report across all monitored components, produced by\n"
    "``HealthMonitor.check_now()``.\n"
    "\n"
    "Attributes:\n"
    "    overall: The overall aggregated health status.\n"
    "    components: Per-component health details.\n"
    "    uptime_secs: Time since the monitor was created, in seconds.";

constexpr const char* kMonitorDoc =
    "Continuous health monitoring for the Velder platform.\n"
    "\n"
    "The monitor maintains a list of registered health checks, runs them on demand or\n"
    "periodically via a background task, and stores results in a bounded history.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    config = HealthMonitorConfig(check_interval_secs=10, history_size=50)\n"
    "    monitor = HealthMonitor(config)\n"
    "    report = monitor.check_now()\n"
    "    assert report.overall.is_healthy\n"
    "    ```";

constexpr const char* kRegistryDoc =
    "Registry of the background services that run beside the server (health checks,\n"
    "scheduled jobs, clean-up), answering how many are registered and how healthy each\n"
    "one is.";

}  // namespace

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// The plain constructor starts with the probes passing, while `starting` is for a service that
// must still report itself ready. The names in braces are the arguments' Python names, so renaming
// one breaks callers that pass it by keyword.
ClassDef<PyK8sProbeState> PyClass<PyK8sProbeState>::define() {
  return ClassDef<PyK8sProbeState>("K8sProbeState", kProbeStateDoc)
      .constructor<&make_probe_state>()
      .static_method<&probe_starting>("starting",
                                      "Creates a probe state for a service that has not yet started.\n\n"
                                      "Liveness passes, but readiness and startup fail until\n"
                                      "``set_ready(True)`` and ``set_started(True)`` are called.")
      .method<&probe_alive>("is_alive", "Returns whether the service is alive.")
      .method<&probe_ready>("is_ready", "Returns whether the service is ready to accept traffic.")
      .method<&probe_started>("is_started", "Returns whether the service has completed startup.")
      .method<&probe_set_alive>("set_alive", "Sets the liveness status.", {"alive"})
      .method<&probe_set_ready>("set_ready", "Sets the readiness status.", {"ready"})
      .method<&probe_set_started>("set_started", "Sets the startup status.", {"started"})
      .repr<&probe_repr>();
}

// There is no constructor, so Python code makes a status through the three static methods. The
// `is_` members are properties, read without parentheses, unlike the methods of `K8sProbeState`;
// changing one kind into the other breaks existing callers.
ClassDef<PyHealthStatus> PyClass<PyHealthStatus>::define() {
  return ClassDef<PyHealthStatus>("HealthStatus", kHealthStatusDoc)
      .static_method<&status_healthy>("healthy", "Creates a ``Healthy`` status.")
      .static_method<&status_degraded>("degraded", "Creates a ``Degraded`` status with a reason.", {"reason"})
      .static_method<&status_unhealthy>("unhealthy", "Creates an ``Unhealthy`` status with a reason.", {"reason"})
      .getter<&status_is_healthy>("is_healthy", "Returns ``True`` if the status is healthy.")
      .getter<&status_is_degraded>("is_degraded", "Returns ``True`` if the status is degraded.")
      .getter<&status_is_unhealthy>("is_unhealthy", "Returns ``True`` if the status is unhealthy.")
      .getter<&status_word>("status",
                            "Returns the status as a string: ``\"healthy\"``, ``\"degraded\"``, or "
                            "``\"unhealthy\"``.")
      .getter<&status_reason>("reason", "Returns the reason string, or ``None`` if healthy.")
      .repr<&status_repr>()
      .str<&status_str>()
      .equality<&status_eq>();
}

// Plain members are exposed directly as frozen fields, but the status needs a getter that wraps
// the native value in `PyHealthStatus`, the type Python knows.
ClassDef<PyComponentHealth> PyClass<PyComponentHealth>::define() {
  return ClassDef<PyComponentHealth>("ComponentHealth", kComponentDoc)
      .frozen_field<&PyComponentHealth::name>("name", "The component name.")
      .getter<&component_status>("status", "The current health status.")
      .frozen_field<&PyComponentHealth::check_duration_ms>("check_duration_ms",
                                                           "Duration of the health check in milliseconds.")
      .frozen_field<&PyComponentHealth::details>("details", "Optional human-readable details about the check result.")
      .repr<&component_repr>();
}

// `components` is a method and not a property, which fits the new dict it builds on each call.
ClassDef<PyHealthReport> PyClass<PyHealthReport>::define() {
  return ClassDef<PyHealthReport>("HealthReport", kReportDoc)
      .getter<&report_overall>("overall", "The overall aggregated health status.")
      .method<&report_components>("components", "Returns per-component health details as a dict.")
      .method<&report_count>("component_count", "Returns the number of components in the report.")
      .frozen_field<&PyHealthReport::uptime_secs>("uptime_secs", "Time since the monitor was created, in seconds.")
      .repr<&report_repr>();
}

// The `none` default lets Python leave out `config`, and pairs with the `std::optional` parameter
// of `make_monitor`.
ClassDef<PyHealthMonitor> PyClass<PyHealthMonitor>::define() {
  return ClassDef<PyHealthMonitor>("HealthMonitor", kMonitorDoc)
      .constructor<&make_monitor>({arg("config", none)})
      .method<&monitor_check_now>("check_now",
                                  "Runs all registered health checks immediately and returns a report.\n\n"
                                  "The report is also stored in the history.\n\n"
                                  "Returns:\n    A ``HealthReport`` with the aggregated results.")
      .method<&monitor_latest>("latest", "Returns the most recent health report, or ``None`` if no checks have run.")
      .method<&monitor_history>("history", "Returns the health report history as a list.")
      .method<&monitor_start>("start",
                              "Starts the background monitoring task.\n\n"
                              "Runs health checks at the configured interval until ``stop()`` is called.\n"
                              "If already running, this is a no-op.")
      .method<&monitor_stop>("stop", "Stops the background monitoring task.\n\nIf not running, this is a no-op.")
      .getter<&monitor_running>("is_running", "Returns whether the background monitoring task is running.")
      .getter<&monitor_config>("config", "Returns the monitor's configuration.")
      .repr<&monitor_repr>();
}

// `registry_len` serves both the `len` method and Python's `len()`. The separate truth function
// matters because Python would otherwise use the length for `bool()`, which can raise here.
ClassDef<PyBackgroundServiceRegistry> PyClass<PyBackgroundServiceRegistry>::define() {
  return ClassDef<PyBackgroundServiceRegistry>("BackgroundServiceRegistry", kRegistryDoc)
      .constructor<&make_registry>()
      .method<&registry_len>("len", "Returns the number of registered services.")
      .method<&registry_empty>("is_empty", "Returns ``True`` when no service is registered.")
      .method<&registry_health>("health_check", "Returns a dict from service name to whether it is healthy.")
      .len<&registry_len>()
      .truth<&registry_truth>()
      .repr<&registry_repr>();
}

}  // namespace verided::py

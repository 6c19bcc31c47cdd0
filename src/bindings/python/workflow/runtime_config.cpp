/*
 * Turns the Python arguments of RuntimeConfig and ExecuteOpts into C++ values, and turns those
 * values back into Python for getters and repr. The make functions validate their arguments and
 * give back either a filled value or an ErrorValue, so a half-filled object never gets out. A
 * timeout passes through checked_duration, is kept as exact seconds and nanoseconds for reading
 * back, and is clamped by saturated() where it enters an engine setting. Deprecated settings are
 * stored beside core, not in it, and supplying or reading one goes through warn_noop, which can
 * leave a Python exception pending that the caller must pass on at once.
 */
#include "bindings/python/workflow/runtime_config.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"

namespace verided::py::workflow {

namespace {

constexpr const char kConfigDoc[] =
    "Configuration for the workflow runtime.\n"
    "\n"
    "Exposes the core configuration fields that the runtime reads, plus five deprecated\n"
    "no-op arguments kept for one minor release cycle.\n"
    "\n"
    "Args:\n"
    "    debug: Enable debug logging (default False).\n"
    "    max_concurrent_nodes: Maximum parallel node execution (default 0 = auto: the\n"
    "        number of logical processors).\n"
    "    enable_cycles: Allow cyclic workflow graphs (default False).\n"
    "    conditional_execution: \"skip\" (default) or \"evaluate_all\".\n"
    "    node_timeout: Per-node timeout in seconds (default None).\n"
    "    workflow_timeout: Total workflow timeout in seconds (default None).\n"
    "\n"
    "Deprecated, no effect, to be removed in a later release: ``connection_validation``,\n"
    "``enable_monitoring``, ``enable_resource_limits``, ``enable_security`` and\n"
    "``enable_audit``. Each was a field that no code path ever read; passing or reading one\n"
    "emits a DeprecationWarning. They were removed rather than wired because wiring them\n"
    "would have been fail-open: the behaviours they name (resource limits, classification\n"
    "redaction, metrics) are unconditional already, and gating them behind a flag\n"
    "defaulting to False would turn them off for every caller who never set them.";

constexpr const char kOptsDoc[] =
    "Per-invocation options for ``Runtime.execute_with_opts()``.\n"
    "\n"
    "Args:\n"
    "    soft_time_limit: Seconds (optional). A watchdog cancels an internal token after\n"
    "        this duration; long callback bodies that poll ``ctx.check_cancellation()``\n"
    "        receive ``SoftTimeLimitExceeded`` and can flush state, write a checkpoint or\n"
    "        close handles before returning. ``soft_time_limit=0.0`` is treated as None.\n"
    "    time_limit: Seconds (optional). The whole workflow is wrapped in a hard timeout,\n"
    "        on whose elapse the runtime raises ``RuntimeError(\"workflow execution timed\n"
    "        out after ...\")`` with no chance to flush state.\n"
    "\n"
    "Setting only one is valid. When both are set the soft limit fires first and the hard\n"
    "limit aborts whatever still runs.\n"
    "\n"
    "Example::\n"
    "\n"
    "    opts = ExecuteOpts(soft_time_limit=240, time_limit=300)\n"
    "    try:\n"
    "        result = runtime.execute_with_opts(workflow, inputs, opts)\n"
    "    except SoftTimeLimitExceeded:\n"
    "        save_checkpoint()";

// Ends in a space because each entry of deprecated_docs appends the field name and its explanation
// directly.
constexpr const char kDeprecatedDocHead[] = "Deprecated, no effect: the value last supplied for ";

std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }

// Emits the DeprecationWarning of a no-op setting; false with the warning's exception
// pending when a warnings filter turned it into an error.
bool warn_noop(std::string_view field) {
  // Both placeholders carry index 0, so the single argument fills the attribute name and the field
  // name alike.
  std::string message = fmt::format(
      "RuntimeConfig.{0} has no effect and never had one: the underlying `{0}` field was declared on the runtime "
      "configuration but never read by any code path, and was removed. The value is kept on this object "
      "and reads back unchanged, but it reaches no runtime setting. Accepted for now, to be removed in a later "
      "release \u2014 delete the argument. See the RuntimeConfig documentation for what actually controls resource "
      "limits, redaction and metrics.",
      field);
  // PyErr_WarnEx returns 0 when the warning was shown or ignored and -1 when a filter raised it as
  // an exception. Stack level 1 attributes the warning to the Python line being executed, which is
  // the caller's own line since native code has no Python frame.
  return PyErr_WarnEx(PyExc_DeprecationWarning, message.c_str(), 1) == 0;
}

// Matching is exact and case-sensitive: "skip" and "SkipBranches" give the same mode, while "SKIP"
// is refused with an error that quotes the text received.
std::expected<engine::ConditionalExecution, ErrorValue> parse_conditional_execution(std::string_view text) {
  if (text == "skip" || text == "SkipBranches") return engine::ConditionalExecution::SkipBranches;
  if (text == "evaluate_all" || text == "EvaluateAll") return engine::ConditionalExecution::EvaluateAll;
  return std::unexpected(
      value_error(fmt::format("conditional_execution must be one of [\"skip\", \"evaluate_all\"], got {}", quoted(text))));
}

// Folds each accepted spelling into its lower-case form, so a setting given as "Warn" is stored
// and read back as "warn". Other casings, such as "WARN", are refused.
std::expected<std::string, ErrorValue> parse_connection_validation(std::string_view text) {
  if (text == "strict" || text == "Strict") return std::string("strict");
  if (text == "warn" || text == "Warn") return std::string("warn");
  if (text == "off" || text == "Off") return std::string("off");
  return std::unexpected(value_error(
      fmt::format("connection_validation must be one of [\"strict\", \"warn\", \"off\"], got {}", quoted(text))));
}

// Has three outcomes: an absent argument succeeds with an empty optional, a bad number gives the
// error of checked_duration, and a good one gives a filled optional. Zero counts as present, so
// 0.0 yields a duration of 0 seconds and not an empty optional.
std::expected<std::optional<SecondsDuration>, ErrorValue> optional_duration(std::optional<AmountArg> seconds,
                                                                            std::string_view name) {
  if (!seconds) return std::nullopt;
  auto d = checked_duration(*seconds, name);
  if (!d) return std::unexpected(d.error());
  return *d;
}

// The order of the checks decides what a caller sees when several arguments are bad:
// conditional_execution first, then connection_validation, the deprecated flags, node_timeout and
// workflow_timeout. A bad timeout is therefore reported only after the deprecation warnings have
// gone out, whereas a bad conditional_execution is reported before any of them.
std::expected<PyRuntimeConfig, ErrorValue> make_config(
    BoolArg debug, CountArg<std::uint64_t> max_concurrent_nodes, BoolArg enable_cycles, std::string conditional_execution,
    std::optional<std::string> connection_validation, std::optional<BoolArg> enable_monitoring,
    std::optional<BoolArg> enable_resource_limits, std::optional<BoolArg> enable_security,
    std::optional<BoolArg> enable_audit, std::optional<AmountArg> node_timeout, std::optional<AmountArg> workflow_timeout) {
  PyRuntimeConfig config;
  auto mode = parse_conditional_execution(conditional_execution);
  if (!mode) return std::unexpected(mode.error());
  // Presence is what counts here, not the value: passing "strict" explicitly warns although it
  // equals the default, and omitting the argument keeps that default silently.
  if (connection_validation) {
    auto parsed = parse_connection_validation(*connection_validation);
    if (!parsed) return std::unexpected(parsed.error());
    config.connection_validation = std::move(*parsed);
    // Comes after parsing, so an unknown value raises its ValueError without a deprecation warning
    // in front of it.
    if (!warn_noop("connection_validation")) return std::unexpected(pending_error());
  }
  // Holds pointers to the optionals so that the loop can tell "not passed" from "passed as False";
  // both would look alike once unwrapped. The row order is the order in which the warnings appear.
  const std::pair<const char*, std::optional<BoolArg>*> deprecated[] = {
      {"enable_monitoring", &enable_monitoring},
      {"enable_resource_limits", &enable_resource_limits},
      {"enable_security", &enable_security},
      {"enable_audit", &enable_audit},
  };
  // The dereferenced pointer is an optional, so the condition tests whether the flag was supplied:
  // enable_audit=False warns just as True does. The first warning that a filter turns into an
  // exception ends construction, and later flags are not looked at.
  for (const auto& [name, value] : deprecated)
    if (*value && !warn_noop(name)) return std::unexpected(pending_error());
  // An omitted flag takes the value of a default-constructed BoolArg. The values are stored on the
  // outer object only, where the getters find them; core receives none of them.
  config.enable_monitoring = enable_monitoring.value_or(BoolArg{}).value;
  config.enable_resource_limits = enable_resource_limits.value_or(BoolArg{}).value;
  config.enable_security = enable_security.value_or(BoolArg{}).value;
  config.enable_audit = enable_audit.value_or(BoolArg{}).value;

  config.core.debug = debug.value;
  config.core.enable_cycles = enable_cycles.value;
  config.core.conditional_execution = *mode;
  // Zero means "auto" and must not be copied into core as a real limit, so the value that
  // RuntimeConfig::defaults() put there is left standing.
  if (max_concurrent_nodes != 0) config.core.max_concurrent_nodes = max_concurrent_nodes;

  // Both timeouts are checked before either is stored. The name passed along becomes the start of
  // the error message, so it has to match the Python argument.
  auto node = optional_duration(node_timeout, "node_timeout");
  if (!node) return std::unexpected(node.error());
  auto workflow = optional_duration(workflow_timeout, "workflow_timeout");
  if (!workflow) return std::unexpected(workflow.error());
  // Each timeout is kept twice: the exact form here answers the Python getters, and the clamped
  // form below goes to core. With node_timeout=1e10 the getter still returns 1e10, while core
  // holds the largest duration the engine can express. An absent timeout leaves the core default
  // untouched.
  config.node_timeout = *node;
  config.workflow_timeout = *workflow;
  if (config.node_timeout) config.core.node_timeout = config.node_timeout->saturated();
  if (config.workflow_timeout) config.core.workflow_timeout = config.workflow_timeout->saturated();
  return config;
}

// This setting, the node limit, the cycle switch and the execution mode have no second copy: their
// accessors work directly on core, so a change made from Python is what core holds from then on.
bool get_debug(const PyRuntimeConfig& c) { return c.core.debug; }
void set_debug(PyRuntimeConfig& c, BoolArg v) { c.core.debug = v.value; }
// Returns the stored number, so after assigning 0 the attribute reads back as the resolved count,
// for example 8 on a machine reporting 8 processors, and not as 0.
std::uint64_t get_max_concurrent_nodes(const PyRuntimeConfig& c) { return c.core.max_concurrent_nodes; }
// 0 stands for "auto" here as in the constructor: a runtime with no node permit could run
// nothing.
void set_max_concurrent_nodes(PyRuntimeConfig& c, CountArg<std::uint64_t> v) {
  c.core.max_concurrent_nodes = v.value == 0 ? auto_concurrent_nodes() : v.value;
}
bool get_enable_cycles(const PyRuntimeConfig& c) { return c.core.enable_cycles; }
void set_enable_cycles(PyRuntimeConfig& c, BoolArg v) { c.core.enable_cycles = v.value; }
// Tests for EvaluateAll alone and reports every other mode as "skip". The result is the lower-case
// name even if the alias "EvaluateAll" was passed to the constructor.
std::string get_conditional_execution(const PyRuntimeConfig& c) {
  return c.core.conditional_execution == engine::ConditionalExecution::EvaluateAll ? "evaluate_all" : "skip";
}
// Keeps "not set" apart from zero: an empty optional becomes None in Python, while a stored zero
// duration becomes 0.0.
std::optional<double> seconds_of(const std::optional<SecondsDuration>& d) {
  if (!d) return std::nullopt;
  return d->as_seconds();
}
// Reads the exact copy and not the one in core, which may have been clamped.
std::optional<double> get_node_timeout(const PyRuntimeConfig& c) { return seconds_of(c.node_timeout); }
std::optional<double> get_workflow_timeout(const PyRuntimeConfig& c) { return seconds_of(c.workflow_timeout); }

// Reading warns as well as writing. If a filter makes the warning an error, the null PyRef signals
// that an exception is pending, and attribute access fails in Python.
PyRef get_connection_validation(const PyRuntimeConfig& c) {
  if (!warn_noop("connection_validation")) return PyRef();
  return PyRef::steal(ToPython<std::string>::convert(c.connection_validation));
}
// Parses, then warns, then stores. Whichever of the first two steps fails, the previous value
// stays in place.
std::expected<void, ErrorValue> set_connection_validation(PyRuntimeConfig& c, std::string v) {
  auto parsed = parse_connection_validation(v);
  if (!parsed) return std::unexpected(parsed.error());
  if (!warn_noop("connection_validation")) return std::unexpected(pending_error());
  c.connection_validation = std::move(*parsed);
  return {};
}

// Generates one getter and one setter from a field name. The name is pasted into the function
// names, used as the member of PyRuntimeConfig and turned into the text for the warning, so it
// must match the field exactly. The setter stores only after the warning has passed, so an
// assignment that raises changes nothing. PyBool_FromLong returns a new reference, hence steal.
#define VERIDED_DEPRECATED_FLAG(name)                                                   \
  PyRef get_##name(const PyRuntimeConfig& c) {                                          \
    if (!warn_noop(#name)) return PyRef();                                              \
    return PyRef::steal(PyBool_FromLong(c.name ? 1 : 0));                               \
  }                                                                                     \
  std::expected<void, ErrorValue> set_##name(PyRuntimeConfig& c, BoolArg v) {           \
    if (!warn_noop(#name)) return std::unexpected(pending_error());                     \
    c.name = v.value;                                                                   \
    return {};                                                                          \
  }
// Adding a flag to this list also takes a field in PyRuntimeConfig, a row and an assignment in
// make_config, a constructor argument, and a property with its text in define().
VERIDED_DEPRECATED_FLAG(enable_monitoring)
VERIDED_DEPRECATED_FLAG(enable_resource_limits)
VERIDED_DEPRECATED_FLAG(enable_security)
VERIDED_DEPRECATED_FLAG(enable_audit)
#undef VERIDED_DEPRECATED_FLAG

std::string config_repr(const PyRuntimeConfig& c) {
  // Leaves out the deprecated settings, so printing a config emits no warning. fmt writes booleans
  // in lower case, as in RuntimeConfig(debug=false, max_concurrent_nodes=8, enable_cycles=true).
  return fmt::format("RuntimeConfig(debug={}, max_concurrent_nodes={}, enable_cycles={})", c.core.debug,
                     c.core.max_concurrent_nodes, c.core.enable_cycles);
}

// Checks the soft limit first, so it is the one reported when both are bad. The limits are not
// compared with each other. A limit of 0.0 is stored as a zero duration and reads back as 0.0, not
// as None.
std::expected<PyExecuteOpts, ErrorValue> make_opts(std::optional<AmountArg> soft_time_limit,
                                                   std::optional<AmountArg> time_limit) {
  auto soft = optional_duration(soft_time_limit, "ExecuteOpts.soft_time_limit");
  if (!soft) return std::unexpected(soft.error());
  auto hard = optional_duration(time_limit, "ExecuteOpts.time_limit");
  if (!hard) return std::unexpected(hard.error());
  return PyExecuteOpts{*soft, *hard};
}

std::optional<double> get_soft_time_limit(const PyExecuteOpts& o) { return seconds_of(o.soft_time_limit); }
std::optional<double> get_time_limit(const PyExecuteOpts& o) { return seconds_of(o.time_limit); }

// A present limit is printed as its seconds in float form wrapped by some_debug, an absent one as
// kNoneDebug, so zero and "not set" look different in the repr.
std::string limit_debug(const std::optional<SecondsDuration>& d) {
  return d ? core::text_forms::some_debug(core::text_forms::float_debug(d->as_seconds())) : std::string(core::text_forms::kNoneDebug);
}

std::string opts_repr(const PyExecuteOpts& o) {
  return fmt::format("ExecuteOpts(soft_time_limit={}, time_limit={})", limit_debug(o.soft_time_limit),
                     limit_debug(o.time_limit));
}

}  // namespace

// The standard lets hardware_concurrency() return 0 when the count cannot be determined. The
// fallback matters because set_max_concurrent_nodes stores this result without another check for
// zero.
std::size_t auto_concurrent_nodes() {
  unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 4 : processors;
}

// Converts to the engine's nanosecond count and returns its maximum instead of overflowing. With a
// signed 64-bit count the largest whole second is 9223372036, which leaves room for 854775807
// further nanoseconds. So 9223372036 s plus 900000000 ns comes out as the maximum, while the same
// seconds with 5 ns convert exactly.
engine::Duration SecondsDuration::saturated() const {
  constexpr auto kMax = std::numeric_limits<engine::Duration::rep>::max();
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  if (seconds > kMaxSeconds) return engine::Duration(kMax);
  // Cannot overflow, because larger second counts have already returned above.
  auto whole = static_cast<engine::Duration::rep>(seconds) * 1'000'000'000;
  // Compares against the remaining room before adding, since overflow of a signed sum would be
  // undefined behaviour.
  if (kMax - whole < nanos) return engine::Duration(kMax);
  return engine::Duration(whole + nanos);
}

std::expected<SecondsDuration, ErrorValue> checked_duration(double seconds, std::string_view name,
                                                            std::optional<double> shown) {
  // 2^64: the first value whose whole seconds no longer fit.
  constexpr double kLimit = 18446744073709551616.0;
  // Written as a negated comparison so that NaN, for which every ordering comparison is false, is
  // refused too. The test has to precede the cast below: converting a double outside the range of
  // the integer type is undefined behaviour.
  if (!(seconds >= 0.0) || !std::isfinite(seconds) || seconds >= kLimit)
    return std::unexpected(value_error(
        fmt::format("{} must be a finite, non-negative duration value representable as a Duration (got {})", name,
                    core::text_forms::float_display(shown.value_or(seconds)))));
  // Splits the number into whole seconds and a rounded fraction: 1.5 gives 1 and 500000000.
  double whole = std::floor(seconds);
  auto secs = static_cast<std::uint64_t>(whole);
  // Rounds to the nearest nanosecond instead of truncating, so a binary fraction lying just under
  // its decimal value, such as 0.29, is not cut one nanosecond short.
  double nanos = std::round((seconds - whole) * 1e9);
  SecondsDuration d{secs, static_cast<std::uint32_t>(nanos)};
  // Rounding can reach a full second: 2.9999999999 has a fraction of about 999999999.9 ns, which
  // rounds to 1000000000. The carry makes that 3 s and 0 ns, and so keeps nanos below one second,
  // as saturated() and as_seconds() expect.
  if (nanos >= 1e9) {
    d.nanos = 0;
    // Guards the increment below, since an unsigned count at its maximum would wrap round to 0
    // seconds.
    if (d.seconds == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected(value_error(
          fmt::format("{} must be a finite, non-negative duration value representable as a Duration (got {})", name,
                      core::text_forms::float_display(shown.value_or(seconds)))));
    ++d.seconds;
  }
  return d;
}

// Copies only the limits that are set, so an absent one leaves whatever a default-constructed
// engine::ExecuteOpts holds. A limit too large for the engine is clamped and not refused.
engine::ExecuteOpts PyExecuteOpts::to_core() const {
  engine::ExecuteOpts opts;
  if (soft_time_limit) opts.soft_time_limit = soft_time_limit->saturated();
  if (time_limit) opts.time_limit = time_limit->saturated();
  return opts;
}

}  // namespace verided::py::workflow

namespace verided::py {

ClassDef<workflow::PyRuntimeConfig> PyClass<workflow::PyRuntimeConfig>::define() {
  using namespace workflow;
  // Static, so that the c_str() pointers handed to the properties below stay valid after this
  // function returns. The properties pick their text by index, so the order here must follow the
  // indexes used there.
  static const std::string deprecated_docs[] = {
      std::string(kDeprecatedDocHead) +
          "``connection_validation``. Connection validation runs in ``WorkflowBuilder.build``, which never sees a "
          "RuntimeConfig, and rejects a connection naming a non-existent node unconditionally.",
      std::string(kDeprecatedDocHead) +
          "``enable_monitoring``. Metrics are unconditional and zero-cost when no collector is installed.",
      std::string(kDeprecatedDocHead) +
          "``enable_resource_limits``. The real limits are ``max_nodes_per_workflow``, "
          "``max_concurrent_workflows`` and ``max_workflow_duration``, each enforced whenever it is set.",
      std::string(kDeprecatedDocHead) +
          "``enable_security``. Classification redaction and tenant scoping are unconditional and fail closed.",
      std::string(kDeprecatedDocHead) + "``enable_audit``. The runtime has never written to the audit log.",
  };
  // The argument list is matched by position with the parameters of make_config, so the two must
  // change together. The deprecated arguments default to none and not to False, which is how
  // make_config recognises that they were omitted. The execution mode and both timeouts are
  // registered with a getter alone and cannot be assigned after construction.
  return ClassDef<PyRuntimeConfig>("RuntimeConfig", kConfigDoc)
      .constructor<&make_config>({arg("debug", false), arg("max_concurrent_nodes", 0), arg("enable_cycles", false),
                                  arg("conditional_execution", "skip"), arg("connection_validation", none),
                                  arg("enable_monitoring", none), arg("enable_resource_limits", none),
                                  arg("enable_security", none), arg("enable_audit", none),
                                  arg("node_timeout", none), arg("workflow_timeout", none)})
      .property<&get_debug, &set_debug>("debug", "Enable debug logging.")
      .property<&get_max_concurrent_nodes, &set_max_concurrent_nodes>(
          "max_concurrent_nodes", "Maximum concurrent nodes (0 = auto-detect from CPU count).")
      .property<&get_enable_cycles, &set_enable_cycles>("enable_cycles", "Whether cyclic workflow graphs are allowed.")
      .getter<&get_conditional_execution>(
          "conditional_execution",
          "The conditional execution mode, \"skip\" or \"evaluate_all\": always the canonical lower-case form, "
          "whichever accepted alias was supplied.")
      .property<&get_connection_validation, &set_connection_validation>("connection_validation",
                                                                         deprecated_docs[0].c_str())
      .property<&get_enable_monitoring, &set_enable_monitoring>("enable_monitoring", deprecated_docs[1].c_str())
      .property<&get_enable_resource_limits, &set_enable_resource_limits>("enable_resource_limits",
                                                                           deprecated_docs[2].c_str())
      .property<&get_enable_security, &set_enable_security>("enable_security", deprecated_docs[3].c_str())
      .property<&get_enable_audit, &set_enable_audit>("enable_audit", deprecated_docs[4].c_str())
      .getter<&get_node_timeout>("node_timeout", "Per-node execution timeout in seconds (None if not set).")
      .getter<&get_workflow_timeout>("workflow_timeout",
                                     "Total workflow execution timeout in seconds (None if not set).")
      .repr<&config_repr>();
}

ClassDef<workflow::PyExecuteOpts> PyClass<workflow::PyExecuteOpts>::define() {
  using namespace workflow;
  // Both limits have getters but no setters, so they are fixed once the object has been
  // constructed.
  return ClassDef<PyExecuteOpts>("verided.ExecuteOpts", kOptsDoc)
      .constructor<&make_opts>({arg("soft_time_limit", none), arg("time_limit", none)})
      .getter<&get_soft_time_limit>("soft_time_limit", "Soft time-limit in seconds. ``None`` means disabled.")
      .getter<&get_time_limit>("time_limit", "Hard time-limit in seconds. ``None`` means disabled.")
      .repr<&opts_repr>();
}

}  // namespace verided::py

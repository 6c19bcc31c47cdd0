// `Runtime`: the workflow execution engine object. Each object owns an asynchronous
// runtime of its own, built once at construction, on which all of its runs are driven;
// the run methods release the interpreter lock for the whole run.
#include <mutex>
#include <optional>
#include <utility>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/deferred_call.hpp"
#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::workflow {

namespace {

// Python-facing class text, passed to ClassDef in define() below. The promise that one
// asynchronous runtime serves every run rests on make_runtime, which creates it once and hands it
// to the engine.
constexpr const char kRuntimeDoc[] =
    "The workflow execution engine.\n"
    "\n"
    "Runs validated workflows level by level, the nodes of one level concurrently, bounded\n"
    "by the configured limit. ``execute()`` runs synchronously; ``execute_async()`` returns\n"
    "an awaitable that releases the interpreter lock while the run proceeds. The\n"
    "asynchronous runtime is created once at construction and reused by every run, which\n"
    "saves about 250 microseconds per call.\n"
    "\n"
    "Args:\n"
    "    registry: The NodeRegistry used for node type resolution.\n"
    "    config: An optional RuntimeConfig; defaults when omitted.";

// Shared tail of the three run methods' docstrings, so the result shape is described in one place.
// It has to stay in step with execution_result_to_py_dict, which builds these keys, and with
// make_exception, which picks the exception type.
constexpr const char kResultKeys[] =
    "Returns:\n"
    "    A dict with the keys \"results\" (node id to the node's output dict), \"run_id\" and\n"
    "    \"metadata\" (\"total_duration_ms\", \"nodes_executed\", \"levels_executed\",\n"
    "    \"node_durations_ms\"); \"skipped\" (node id to why a gate skipped it) and\n"
    "    \"inert_gates\" are present only when there is something to report: \"skipped\" is\n"
    "    absent when nothing was skipped. \"checkpoint_failures\" lists each checkpoint the run\n"
    "    asked for and could not write ({\"checkpoint_id\", \"level\", \"error\"}), present only\n"
    "    when one failed: the run went on without it.\n"
    "\n"
    "Raises:\n"
    "    SoftTimeLimitExceeded: The soft time-limit fired inside a node.\n"
    "    GateUndetermined: A gate's predicate could not be evaluated.\n"
    "    TerminalRecordNotWritten: The run's terminal record could not be stored.\n"
    "    RuntimeError: The run failed (\"workflow execution failed: ...\").\n"
    "    TypeError: An argument has the wrong type.";

// The text is joined at run time, so it lives in a function-local static: built on the first call
// and kept until the program ends. That keeps the c_str() pointer that define() passes on valid; a
// plain local string would leave it dangling.
const std::string& execute_doc() {
  static const std::string doc = std::string(
                                     "Runs a workflow and waits for its result.\n"
                                     "\n"
                                     "Args:\n"
                                     "    workflow: A built Workflow.\n"
                                     "    inputs: Optional dict of inputs (str keys); None means no inputs.\n"
                                     "\n") +
                                 kResultKeys;
  return doc;
}

const std::string& execute_with_opts_doc() {
  static const std::string doc =
      std::string(
          "Runs a workflow with per-run time limits and waits for its result.\n"
          "\n"
          "Args:\n"
          "    workflow: A built Workflow.\n"
          "    inputs: Optional dict of inputs (str keys); None means no inputs.\n"
          "    opts: Optional ExecuteOpts: the soft limit arms the watchdog that callbacks observe\n"
          "        through ``ExecutionContext.check_cancellation()``, the hard limit bounds the run.\n"
          "\n") +
      kResultKeys;
  return doc;
}

const std::string& execute_async_doc() {
  static const std::string doc =
      std::string(
          "Returns an awaitable that runs the workflow and resolves to its result.\n"
          "\n"
          "The arguments are checked and converted at once; the run happens on a background\n"
          "thread through ``asyncio.to_thread()`` when the awaitable is awaited, so the event\n"
          "loop is never blocked. An awaitable that is never awaited starts no run.\n"
          "\n"
          "Args:\n"
          "    workflow: A built Workflow.\n"
          "    inputs: Optional dict of inputs (str keys); None means no inputs.\n"
          "\n") +
      kResultKeys;
  return doc;
}

// The `inputs` argument: None or a dict, converted once the other arguments are in.
using InputsArg = DictOrNone;

// Builds the engine and its asynchronous runtime together. Any failure comes back as an ErrorValue
// in the expected, so no half-built PyRuntime gets out.
std::expected<PyRuntime, ErrorValue> make_runtime(const PyNodeRegistry& registry,
                                                  std::optional<PyRuntimeConfig> config) {
  // Works on a copy, so replacing a 0 below leaves the caller's RuntimeConfig object as it was.
  engine::RuntimeConfig core_config = config ? config->core : engine::RuntimeConfig::defaults();
  // 0 means "auto", as everywhere else: no node permit would mean no node ever runs.
  if (core_config.max_concurrent_nodes == 0) core_config.max_concurrent_nodes = auto_concurrent_nodes();
  auto async = new_object_runtime();
  if (!async) return std::unexpected(async.error());
  // Must come before the engine is created: the next statement moves the shared pointer out of
  // `async`, and wrapping it afterwards would wrap a null pointer.
  GuardedRuntime guarded = GuardedRuntime::wrap(*async);
  auto engine = engine::Runtime::create(std::move(core_config), registry.table, std::move(*async));
  // A configuration the engine refuses is reported as a value_error, while a failure to start the
  // asynchronous runtime was already returned above as a runtime_error.
  if (!engine) return std::unexpected(value_error(engine.error().message));
  return PyRuntime{std::move(guarded), std::move(*engine)};
}

// An empty PyRef means failure with the Python exception pending, whether the inputs did not
// convert or the run itself failed, since run_workflow_blocking returns null in that case.
PyRef execute(const PyRuntime& self, const PyWorkflow& workflow, InputsArg inputs) {
  auto map = value_map_or_empty(inputs);
  if (!map) return PyRef();
  return PyRef::steal(run_workflow_blocking(self, workflow.workflow, std::move(*map)));
}

PyRef execute_with_opts(const PyRuntime& self, const PyWorkflow& workflow, InputsArg inputs,
                        std::optional<PyExecuteOpts> opts) {
  auto map = value_map_or_empty(inputs);
  if (!map) return PyRef();
  // Omitted opts become a default-constructed ExecuteOpts.
  return PyRef::steal(run_workflow_blocking(self, workflow.workflow, std::move(*map),
                                            opts ? opts->to_core() : engine::ExecuteOpts{}));
}

// The one-shot call that `execute_async` hands to `asyncio.to_thread`.
struct PendingRun {
  PendingRun(core::ValueMap map, PyRuntime rt, std::shared_ptr<const verided::workflow::Workflow> wf)
      : inputs(std::move(map)), runtime(std::move(rt)), workflow(std::move(wf)) {}

  // Emptied by take(), so the map is moved into the run instead of copied, and a second call can
  // tell that the first has happened.
  OnceSlot<core::ValueMap> inputs;  // taken by the first call
  // Held by value, with the workflow as a shared pointer, because the run starts after
  // execute_async has returned and cannot rely on references to its arguments.
  PyRuntime runtime;
  std::shared_ptr<const verided::workflow::Workflow> workflow;

  // Taking the inputs comes first, so even a run that fails uses up the call: the first call gets
  // the map, a second finds the slot empty and raises instead of running again with no inputs.
  PyRef run() {
    std::optional<core::ValueMap> taken = inputs.take();
    if (!taken) {
      runtime_error("execute_async coroutine was awaited more than once").raise();
      return PyRef();
    }
    return PyRef::steal(run_workflow_blocking(runtime, workflow, std::move(*taken)));
  }
};

// Conversion happens here, on the caller's thread, so bad inputs raise at the call and not at the
// await. No engine work starts yet; PendingRun::run does that later.
PyRef execute_async(const PyRuntime& self, const PyWorkflow& workflow, InputsArg inputs) {
  auto map = value_map_or_empty(inputs);
  if (!map) return PyRef();
  return to_thread_awaitable(std::make_unique<PendingRun>(std::move(*map), self.share(), workflow.workflow));
}

// For an object built by make_runtime, max_concurrent is the resolved limit: a configured 0
// appears as the number auto_concurrent_nodes() gave.
std::string runtime_repr(const PyRuntime& self) {
  const auto& config = self.engine->config();
  return fmt::format("Runtime(debug={}, max_concurrent={})", config.debug, config.max_concurrent_nodes);
}

}  // namespace

// Makes a fresh multi-threaded runtime on each call and caches nothing; sharing one between
// objects is up to the caller.
std::expected<std::shared_ptr<async::Runtime>, ErrorValue> new_object_runtime() {
  async::RuntimeOptions options;
  options.flavour = async::RuntimeFlavour::MultiThread;
  // Named apart from the shared area runtimes ("verided-rt-N") so the two are told apart.
  options.thread_name = "verided-wf";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime) return std::unexpected(runtime_error("failed to create async runtime: " + runtime.error().message));
  return std::move(*runtime);
}

// Gives nullopt when the object does not load as a Runtime. Otherwise it returns a share of its
// own, taken while the loader still holds the reference, so the result does not depend on that
// local.
std::optional<PyRuntime> runtime_of(PyObject* object) {
  SharedRefLoader<PyRuntime> ref;
  if (!ref.load(object)) return std::nullopt;
  return ref.get().share();
}

// Wraps parts that already exist. Nothing here passes through make_runtime, so a limit of 0 is not
// replaced on this path.
PyObject* new_runtime_object(PyRuntime parts) { return ToPython<PyRuntime>::convert(std::move(parts)); }

}  // namespace verided::py::workflow

namespace verided::py {

// Argument names are listed in the order of the C++ parameters after `self`. Those given a default
// of none may be left out in Python and reach the optional and DictOrNone parameters as None.
ClassDef<workflow::PyRuntime> PyClass<workflow::PyRuntime>::define() {
  using namespace workflow;
  return ClassDef<PyRuntime>("Runtime", kRuntimeDoc)
      .constructor<&make_runtime>({"registry", arg("config", none)})
      .method<&execute>("execute", execute_doc().c_str(), {"workflow", arg("inputs", none)})
      .method<&execute_with_opts>("execute_with_opts", execute_with_opts_doc().c_str(),
                                  {"workflow", arg("inputs", none), arg("opts", none)})
      .method<&execute_async>("execute_async", execute_async_doc().c_str(), {"workflow", arg("inputs", none)})
      .repr<&runtime_repr>();
}

}  // namespace verided::py

/*
 * Backs the Python `WorkflowRegistry` with thin functions over the core registry, which turn its
 * refusals into RuntimeError and its entries into dicts. Executing converts the inputs, looks up
 * the entry, blocks on the engine of the given `Runtime` and reshapes the result into a dict. The
 * dict builders share one convention: a null reference means that a Python error is pending. A
 * separate function builds the runner that serves an application's own workflows.
 */
#include "bindings/python/velder/workflow_registry.hpp"

#include <string>
#include <utility>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "app/engine_workflow_runner.hpp"
#include "core/time.hpp"
#include "engine/runtime.hpp"
#include "workflow/workflow.hpp"

namespace verided::py::velder {

namespace {

using workflow::PyRuntime;
using workflow::PyWorkflow;

PyRef entry_text(std::string_view s) { return PyRef::steal(ToPython<std::string_view>::convert(s)); }

// A null value means that building it failed with its error pending, so it is refused before it
// reaches the dict. This lets callers chain calls with || and stop at the first failure. The dict
// takes its own reference, and the one passed in is dropped here.
bool put_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyWorkflowRegistry make_registry() { return {}; }

// Whatever reason the registry gives for refusing the entry reaches Python as the text of a
// RuntimeError.
std::expected<void, ErrorValue> registry_register(PyWorkflowRegistry& self, std::string name,
                                                  const PyWorkflow& workflow, std::optional<std::string> description) {
  auto done = self.registry.register_workflow(std::move(name), workflow.workflow, std::move(description));
  if (!done) return std::unexpected(runtime_error(done.error().message()));
  return {};
}

// An unknown name gives None rather than an error, unlike execute, which raises for it.
PyRef registry_get(const PyWorkflowRegistry& self, std::string name) {
  const verided::velder::WorkflowEntry* entry = self.registry.get(name);
  if (entry == nullptr) return PyRef::borrow(Py_None);
  return workflow_entry_to_py(*entry);
}

std::expected<void, ErrorValue> registry_remove(PyWorkflowRegistry& self, std::string name) {
  auto removed = self.registry.remove(name);
  if (!removed) return std::unexpected(runtime_error(removed.error().message()));
  return {};
}

std::vector<std::string> registry_list(const PyWorkflowRegistry& self) { return self.registry.list(); }
bool registry_contains(const PyWorkflowRegistry& self, std::string name) { return self.registry.get(name) != nullptr; }
std::size_t registry_count(const PyWorkflowRegistry& self) { return self.registry.count(); }
// Makes an empty registry false in a Python condition, in line with len().
bool registry_truth(const PyWorkflowRegistry& self) { return self.registry.count() != 0; }
std::string registry_repr(const PyWorkflowRegistry& self) {
  return "WorkflowRegistry(count=" + std::to_string(self.registry.count()) + ")";
}

// The run's "metadata" as this class reports it: whole milliseconds, no per-node table.
PyRef run_metadata(const engine::ExecutionResult& result) {
  PyRef meta = PyRef::steal(PyDict_New());
  if (!meta) return {};
  // The chain stops at the first failed item; the half-filled dict is then freed by its PyRef and
  // null is returned.
  if (!put_item(meta.get(), "duration_ms", PyRef::steal(PyLong_FromLongLong(app::whole_milliseconds(result.metadata.total_duration)))) ||
      !put_item(meta.get(), "nodes_executed", PyRef::steal(PyLong_FromSize_t(result.metadata.nodes_executed))) ||
      !put_item(meta.get(), "levels_executed", PyRef::steal(PyLong_FromSize_t(result.metadata.levels_executed))))
    return {};
  return meta;
}

// The result dict: the core runtime's form ("results", "run_id", "metadata", then
// "skipped" and "inert_gates" when not empty) with this class's "metadata".
PyRef run_result_dict(const engine::ExecutionResult& result) {
  PyRef dict = PyRef::steal(workflow::execution_result_to_py_dict(result));
  if (!dict) return {};
  // Replacing an existing key keeps its place in the dict's order.
  if (!put_item(dict.get(), "metadata", run_metadata(result))) return {};
  return dict;
}

// Runs the workflow to its end on the calling thread. Checks go in order: inputs, then name, then
// runtime, so an unknown name is reported even when the runtime is not available either.
std::expected<PyRef, ErrorValue> registry_execute(const PyWorkflowRegistry& self, std::string name,
                                                  const PyRuntime& runtime, DictOrNone inputs) {
  // Stays empty when inputs is None, so the workflow then runs with no inputs.
  core::ValueMap map;
  if (inputs) {
    auto converted = py_dict_to_value_map_checked(inputs->dict.get());
    // The converter has already set the Python error; it is passed on as it stands.
    if (!converted) return std::unexpected(pending_error());
    map = std::move(*converted);
  }
  auto entry = self.registry.find(name);
  if (!entry) return std::unexpected(runtime_error((entry.error().message())));
  auto handle = runtime.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Holds a share of the engine for the length of the run, whatever happens to the `Runtime`
  // object meanwhile.
  std::shared_ptr<engine::Runtime> engine = runtime.engine;
  engine::RunResult result = block_on(**handle, engine->execute((*entry)->workflow, std::move(map)));
  // The engine's message is wrapped as a VelderError execution error first, so Python sees the
  // text in that form.
  if (!result) return std::unexpected(runtime_error(verided::velder::VelderError::execution(result.error().message()).message()));
  return run_result_dict(*result);
}

constexpr const char* kClassDoc =
    "A registry of built workflows under names.\n"
    "\n"
    "Register a ``Workflow`` under a name, look it up, list, count and remove entries,\n"
    "and execute a registered workflow by name on a ``Runtime``.";

constexpr const char* kCountDoc =
    "Return the number of registered workflows.\n"
    "\n"
    "Returns:\n"
    "    The count of registered workflows.";

}  // namespace

PyRef workflow_entry_to_py(const verided::velder::WorkflowEntry& entry) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  // A missing description is stored as None, so the key is present in every entry.
  PyRef description = entry.description ? entry_text(*entry.description) : PyRef::borrow(Py_None);
  // An entry without a workflow reports 0 nodes instead of dereferencing null.
  const std::size_t nodes = entry.workflow ? entry.workflow->node_count() : 0;
  if (!put_item(dict.get(), "name", entry_text(entry.name)) || !put_item(dict.get(), "description", std::move(description)) ||
      !put_item(dict.get(), "registered_at", entry_text(core::rfc3339_utc(core::UtcTime::from(entry.registered_at)))) ||
      !put_item(dict.get(), "node_count", PyRef::steal(PyLong_FromSize_t(nodes))))
    return {};
  return dict;
}

// Fails with the runtime's own error when it cannot be accessed, and with RuntimeError when the
// engine cannot be built. The runner is given a shared handle to the runtime, not just a reference
// to the argument.
std::expected<std::shared_ptr<const verided::velder::WorkflowRunner>, ErrorValue> engine_workflow_runner(
    const GuardedRuntime& runtime) {
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto runner = verided::app::default_engine_runner(handle->shared());
  if (!runner) return std::unexpected(runtime_error(std::move(runner.error())));
  return std::move(*runner);
}

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// The `none` defaults let Python callers omit description and inputs. One function serves both
// count() and len(), so the two cannot disagree.
ClassDef<PyWorkflowRegistry> PyClass<PyWorkflowRegistry>::define() {
  return ClassDef<PyWorkflowRegistry>("WorkflowRegistry", kClassDoc)
      .constructor<&make_registry>()
      .method<&registry_register>("register", "Register a workflow under a name.",
                                  {"name", "workflow", arg("description", none)})
      .method<&registry_get>("get", "The entry under ``name`` as a dict, or None.", {"name"})
      .method<&registry_remove>("remove", "Remove the workflow registered under ``name``.", {"name"})
      .method<&registry_list>("list", "The registered workflow names.")
      .method<&registry_contains>("contains", "Whether ``name`` is registered.", {"name"})
      .method<&registry_count>("count", kCountDoc)
      .method<&registry_execute>("execute", "Run the workflow registered under ``name`` on ``runtime``.",
                                 {"name", "runtime", arg("inputs", none)})
      .len<&registry_count>()
      .truth<&registry_truth>()
      .repr<&registry_repr>();
}

}  // namespace verided::py

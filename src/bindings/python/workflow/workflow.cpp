// `Workflow`: the Python face of a built, immutable workflow.
#include <string>

#include <fmt/format.h>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/json/writer.hpp"
#include "workflow/definition.hpp"

namespace verided::py::workflow {

// Looks through the node configs before writing anything and stops at the first one that JSON
// cannot hold. The error names that node, so the user learns which config to change. With no
// refusal, the text is the plain to_json() of the definition. The builder's to_json uses this
// function too, so both report the problem in the same words.
std::expected<std::string, ErrorValue> readable_definition_json(const verided::workflow::WorkflowDefinition& definition) {
  for (const auto& node : definition.nodes) {
    // A filled result is the reason for refusing; an empty one means that this config can be
    // written.
    if (auto refusal = core::json::unstorable_refusal(node.config))
      return std::unexpected(
          runtime_error(fmt::format("the workflow cannot be written as JSON: config of node '{}': {}", node.node_id, *refusal)));
  }
  return definition.to_json();
}

namespace {

constexpr const char kWorkflowDoc[] =
    "An immutable, validated, pre-optimised workflow graph.\n"
    "\n"
    "Created by ``WorkflowBuilder.build()``; it cannot be modified after creation.";

constexpr const char kNodeCountDoc[] = "Returns the number of nodes in the workflow.";
constexpr const char kConnectionCountDoc[] = "Returns the number of connections in the workflow.";
constexpr const char kLevelCountDoc[] = "Returns the number of execution levels for parallel execution.";
constexpr const char kHasCyclesDoc[] =
    "Returns True if the workflow graph contains cycles.\n"
    "\n"
    "Cyclic workflows are built with ``WorkflowBuilder.enable_cycles(True)`` and must be run\n"
    "with ``RuntimeConfig(enable_cycles=True)``.";
constexpr const char kWorkflowToJsonDoc[] =
    "Converts the immutable workflow back to a serialisable definition and returns its JSON.\n"
    "\n"
    "Useful for persistence, sharing or version control.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: Serialization fails.";
constexpr const char kToDefinitionDoc[] =
    "Returns the workflow definition as a dict.\n"
    "\n"
    "The dict carries the keys ``version``, ``nodes``, ``connections`` and ``enable_cycles``\n"
    "(and ``cycle_groups`` when the workflow declares cycles).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: Serialization fails.";

std::uint64_t node_count(const PyWorkflow& self) { return self.workflow->node_count(); }
std::uint64_t connection_count(const PyWorkflow& self) { return self.workflow->connection_count(); }
// Counts the entries of levels(), so a chain of three nodes that must run one after another has
// three levels, however few connections it has.
std::uint64_t level_count(const PyWorkflow& self) { return self.workflow->levels().size(); }
bool has_cycles(const PyWorkflow& self) { return self.workflow->is_cyclic(); }

// The text the engine hashes the workflow by: a run stored under one hash must resume
// under the workflow read back from this text.
std::string definition_json(const PyWorkflow& self) { return self.workflow->to_definition().to_json(); }

// Unlike definition_json, this goes through the config check and can therefore fail. It backs both
// to_json and to_definition, so a workflow refused by one is refused by the other.
std::expected<std::string, ErrorValue> readable_workflow_json(const PyWorkflow& self) {
  return readable_definition_json(self.workflow->to_definition());
}

std::expected<std::string, ErrorValue> workflow_to_json(const PyWorkflow& self) { return readable_workflow_json(self); }

// Builds the dict by writing the JSON text and handing it to Python's own json.loads, so the
// result equals json.loads(workflow.to_json()) and holds plain Python objects. Each call creates a
// new dict, and changing it does not affect the workflow.
std::expected<PyRef, ErrorValue> to_definition(const PyWorkflow& self) {
  auto readable = readable_workflow_json(self);
  if (!readable) return std::unexpected(std::move(readable.error()));
  const std::string& text = *readable;
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  // From here on a failure comes from the Python API, which has already set an exception;
  // pending_error() passes that one on instead of composing a new message.
  if (!json) return std::unexpected(pending_error());
  PyRef arg = PyRef::steal(ToPython<std::string>::convert(text));
  if (!arg) return std::unexpected(pending_error());
  PyRef loaded = PyRef::steal(PyObject_CallMethod(json.get(), "loads", "O", arg.get()));
  if (!loaded) return std::unexpected(pending_error());
  return loaded;
}

// Gives for example Workflow(nodes=3, connections=2, levels=3).
std::string workflow_repr(const PyWorkflow& self) {
  return fmt::format("Workflow(nodes={}, connections={}, levels={})", node_count(self), connection_count(self),
                     level_count(self));
}

}  // namespace

// Returns null when the object cannot be loaded as a Workflow, so callers must test the result.
// The shared pointer is a copy that keeps the workflow alive even after the Python object has
// gone.
std::shared_ptr<const verided::workflow::Workflow> workflow_of(PyObject* object) {
  SharedRefLoader<PyWorkflow> ref;
  if (!ref.load(object)) return nullptr;
  return ref.get().workflow;
}

// Takes a share in the workflow instead of copying the graph.
PyObject* new_workflow_object(std::shared_ptr<const verided::workflow::Workflow> workflow) {
  return ToPython<PyWorkflow>::convert(PyWorkflow{std::move(workflow)});
}

}  // namespace verided::py::workflow

namespace verided::py {

ClassDef<workflow::PyWorkflow> PyClass<workflow::PyWorkflow>::define() {
  using namespace workflow;
  // No constructor is registered here; a Workflow object comes out of WorkflowBuilder.build() or
  // new_workflow_object. No method changes the graph.
  return ClassDef<PyWorkflow>("Workflow", kWorkflowDoc)
      .method<&node_count>("node_count", kNodeCountDoc)
      .method<&connection_count>("connection_count", kConnectionCountDoc)
      .method<&level_count>("level_count", kLevelCountDoc)
      .method<&has_cycles>("has_cycles", kHasCyclesDoc)
      .method<&workflow_to_json>("to_json", kWorkflowToJsonDoc)
      .method<&to_definition>("to_definition", kToDefinitionDoc)
      .repr<&workflow_repr>();
}

}  // namespace verided::py

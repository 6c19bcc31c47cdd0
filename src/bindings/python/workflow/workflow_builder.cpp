// `WorkflowBuilder`: nodes and connections collected as plain lists, checked once by
// `build()`, which consumes the builder.
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "workflow/definition.hpp"
#include "workflow/gate.hpp"

namespace verided::py::workflow {

namespace {

constexpr const char kWorkflowBuilderDoc[] =
    "Builder for constructing validated workflow graphs.\n"
    "\n"
    "Nodes are added by type name and unique id, then connected by naming source and\n"
    "target ports. ``build()`` validates the graph and produces an immutable ``Workflow``.";

constexpr const char kAddNodeDoc[] =
    "Adds a node to the workflow.\n"
    "\n"
    "Args:\n"
    "    type_name: A registered node type name, such as ``NoOpNode``.\n"
    "    node_id: A unique identifier for the node.\n"
    "    config: Optional configuration dict.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The builder was consumed by ``build()``.";

constexpr const char kAddNodeAutoIdDoc[] =
    "Adds a node under a generated id, for nodes that need not be referred to by name.\n"
    "\n"
    "The id is the type name in snake case, an underscore and a counter of this builder\n"
    "(``NoOpNode`` gives ``no_op_node_0``, then ``no_op_node_1``).\n"
    "\n"
    "Returns:\n"
    "    The generated node id.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The builder was consumed by ``build()``.";

constexpr const char kGetNodeIdsDoc[] = "Returns the node ids, in the order the nodes were added.";
constexpr const char kGetConnectionsDoc[] =
    "Returns the connections, in the order they were added, as dicts with the keys\n"
    "``source``, ``source_output``, ``target`` and ``target_input``.";
constexpr const char kEnableCyclesDoc[] =
    "Allows or forbids cycles in the graph.\n"
    "\n"
    "When enabled the builder does not reject cycles, allowing loop workflows. Such a\n"
    "workflow must also be run with ``RuntimeConfig(enable_cycles=True)``.";
constexpr const char kConnectDoc[] =
    "Connects an output port of one node to an input port of another.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The builder was consumed by ``build()``.";
constexpr const char kAddConnectionDoc[] =
    "Connects an output port of one node to an input port of another.\n"
    "\n"
    "An alias of ``connect``, so callers can use whichever name they prefer.";
constexpr const char kConnectWhenDoc[] =
    "Connects two ports through a gate that passes the value only when ``when`` holds.\n"
    "\n"
    "A ``GateNode`` named ``__gate__{source}__{source_output}__{target}__{target_input}``\n"
    "is inserted between the two ports. Its predicate is evaluated against the gate's own\n"
    "inputs, which hold the value under the key ``source_output``: a predicate for this\n"
    "edge names ``source_output``, not ``target_input``. A predicate naming an input the\n"
    "gate never receives is undetermined at run time, not closed.\n"
    "\n"
    "Accepted forms of ``when``::\n"
    "\n"
    "    {\"input\": \"matched\", \"equals\": \"branch_a\"}\n"
    "    {\"input\": \"ready\", \"truthy\": True}\n"
    "    {\"not\": <predicate>}\n"
    "    {\"all\": [<predicate>, ...]}   # at least one\n"
    "    {\"any\": [<predicate>, ...]}   # at least one\n"
    "\n"
    "Nesting deeper than 32 levels is refused.\n"
    "\n"
    "Raises:\n"
    "    ValueError: ``when`` is not a valid predicate (checked here, not at ``build()``).\n"
    "    RuntimeError: The builder was consumed by ``build()``.";
constexpr const char kBuildDoc[] =
    "Validates the graph and returns an immutable ``Workflow``.\n"
    "\n"
    "Consumes the builder: later calls of ``add_node``, ``connect`` or ``build`` raise\n"
    "RuntimeError.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The builder was consumed, or the workflow fails validation.";
constexpr const char kBuilderToJsonDoc[] =
    "Writes the builder's content as workflow definition JSON.\n"
    "\n"
    "The builder is not consumed: nodes can still be added afterwards.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The builder was consumed, or serialization fails.";
constexpr const char kFromJsonDoc[] =
    "Reads workflow definition JSON into a new builder.\n"
    "\n"
    "Args:\n"
    "    json_str: Text from an earlier ``to_json()``.\n"
    "\n"
    "Returns:\n"
    "    A new builder pre-populated with the nodes and connections.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The JSON is invalid.";

// Shared by the methods that need the builder's state, so that use after build() reads the same
// wherever it happens.
constexpr const char kConsumed[] = "WorkflowBuilder has already been consumed by build()";

// Methods returning PyRef must answer None explicitly on success, because a null PyRef stands for
// a pending exception. Py_None is held elsewhere, hence borrow and not steal.
PyRef none_ref() { return PyRef::borrow(Py_None); }

// Sets the Python exception and returns the null PyRef that reports it, so a method can write
// return raise(...) in one step.
PyRef raise(const ErrorValue& error) {
  error.raise();
  return PyRef();
}

// Starts with a filled state. The state becomes empty only through build(), and the other methods
// take emptiness as the sign that the builder was consumed.
PyWorkflowBuilder make_builder() { return PyWorkflowBuilder{verided::workflow::WorkflowBuilder()}; }

// Checks the state before converting the config, so a consumed builder is reported even when the
// config is bad as well. The node is added only after the whole config has been converted, so a
// failed conversion leaves the builder as it was.
PyRef add_node(PyWorkflowBuilder& self, std::string type_name, std::string node_id, DictOrNone config) {
  if (!self.state) return raise(runtime_error(kConsumed));
  auto map = value_map_or_empty(config);
  // Returns null without calling raise, relying on the conversion to have left its own exception
  // pending.
  if (!map) return PyRef();
  self.state->add_node(type_name, node_id, std::move(*map));
  return none_ref();
}

PyRef add_node_auto_id(PyWorkflowBuilder& self, std::string type_name, DictOrNone config) {
  if (!self.state) return raise(runtime_error(kConsumed));
  auto map = value_map_or_empty(config);
  if (!map) return PyRef();
  // The builder picks the id while adding the node, and this is the caller's only direct answer
  // about it. If making the Python string fails, the null result is passed on, but the node has
  // already been added.
  return PyRef::steal(ToPython<std::string>::convert(self.state->add_node_auto_id(type_name, std::move(*map))));
}

// Returns copies, so the list given to Python does not follow later additions. An empty builder
// gives an empty list, a consumed one an error.
std::expected<std::vector<std::string>, ErrorValue> get_node_ids(const PyWorkflowBuilder& self) {
  if (!self.state) return std::unexpected(runtime_error(kConsumed));
  std::vector<std::string> ids;
  ids.reserve(self.state->nodes().size());
  for (const auto& node : self.state->nodes()) ids.push_back(node.node_id);
  return ids;
}

// Builds the list by hand through the Python API. An early return drops the PyRefs held so far,
// which releases the partly filled list and the current dict.
PyRef get_connections(const PyWorkflowBuilder& self) {
  if (!self.state) return raise(runtime_error(kConsumed));
  const auto& connections = self.state->connections();
  // PyList_New creates the list at its final length with empty slots, which the loop fills by
  // index. Without connections the result is an empty list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(connections.size())));
  if (!list) return PyRef();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto& c = connections[i];
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return PyRef();
    // Points at the strings inside the connection instead of copying them; the pointers are used
    // only within this round of the loop.
    const std::pair<const char*, const std::string*> entries[] = {
        {"source", &c.source_node},
        {"source_output", &c.source_output},
        {"target", &c.target_node},
        {"target_input", &c.target_input},
    };
    for (const auto& [key, text] : entries) {
      PyRef value = PyRef::steal(ToPython<std::string>::convert(*text));
      // PyDict_SetItemString takes its own reference to the value, so the one held by this PyRef
      // is still released at the end of the round.
      if (!value || PyDict_SetItemString(dict.get(), key, value.get()) != 0) return PyRef();
    }
    // PyList_SetItem takes over the reference it is given, so release() must give up ownership
    // here; otherwise the dict would be released twice. It goes in only once all four keys are
    // set.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release());
  }
  return list;
}

// Sets a switch on the builder and can be called repeatedly before build(); the last value stands.
std::expected<void, ErrorValue> enable_cycles(PyWorkflowBuilder& self, BoolArg enabled) {
  if (!self.state) return std::unexpected(runtime_error(kConsumed));
  self.state->set_enable_cycles(enabled.value);
  return {};
}

// Only hands the connection to the builder and reports no verdict on the node or port names.
// Problems in the graph surface through build().
std::expected<void, ErrorValue> connect(PyWorkflowBuilder& self, std::string source, std::string source_output,
                                        std::string target, std::string target_input) {
  if (!self.state) return std::unexpected(runtime_error(kConsumed));
  self.state->connect(source, source_output, target, target_input);
  return {};
}

std::expected<void, ErrorValue> add_connection(PyWorkflowBuilder& self, std::string source, std::string source_output,
                                               std::string target, std::string target_input) {
  // Passes on to connect, including its check for a consumed builder, so the two names cannot
  // drift apart.
  return connect(self, std::move(source), std::move(source_output), std::move(target), std::move(target_input));
}

// Checks in a fixed order: the type of when, the builder's state, the conversion of the dict, then
// the predicate. A non-dict is therefore reported as a type mismatch even on a consumed builder.
// The builder is touched only in the last step, so a refused predicate leaves no gate or
// connection behind.
PyRef connect_when(PyWorkflowBuilder& self, std::string source, std::string source_output, std::string target,
                   std::string target_input, PyRef when) {
  if (!PyDict_Check(when.get())) {
    // Must come before the note, which is attached to the exception that this call leaves pending.
    raise_type_mismatch(when.get(), "dict");
    add_note_to_pending("while processing 'when'");
    return PyRef();
  }
  if (!self.state) return raise(runtime_error(kConsumed));
  auto map = py_dict_to_value_map_checked(when.get());
  if (!map) return PyRef();
  // Parsing here and not at build() lets the error point at the call that supplied the predicate
  // and name its connection.
  auto predicate = verided::workflow::GatePredicate::parse(core::Value(std::move(*map)));
  if (!predicate)
    return raise(value_error(fmt::format(
        "invalid `when` predicate for the {}.{} -> {}.{} connection: {}. Accepted forms are {{input, equals}}, "
        "{{input, truthy: True}}, {{not}}, {{all: [..]}} and {{any: [..]}}; an empty `all`/`any` is refused because "
        "a quantifier over nothing has no verdict.",
        source, source_output, target, target_input, predicate.error().message())));
  self.state->connect_when(source, source_output, target, target_input, *predicate);
  return none_ref();
}

// Takes the state out of the builder before validating, so the builder is consumed whether or not
// the build succeeds. A caller who wants to try again after a failure needs a new builder, for
// instance one read from text saved with to_json() beforehand.
std::expected<PyWorkflow, ErrorValue> build(PyWorkflowBuilder& self, const PyNodeRegistry& registry) {
  if (!self.state) return std::unexpected(runtime_error(kConsumed));
  verided::workflow::WorkflowBuilder state = std::move(*self.state);
  // Moving from an optional's content does not empty the optional. Without this reset the other
  // methods would still see a filled state and work on a moved-from builder.
  self.state.reset();
  // The build runs on an rvalue, so it may use up the local state, which is not needed afterwards.
  auto built = std::move(state).build(*registry.table);
  if (!built) {
    // The text ends with the node's own refusal, which also stays reachable as __cause__.
    return std::unexpected(
        with_stated_causes(runtime_error("workflow build failed: " + built.error().message()), built.error()));
  }
  return PyWorkflow{std::move(*built)};
}

// Writes the current content without validating the graph, so an unfinished builder can be saved.
// Configs that JSON cannot hold are refused in the same way as for a built workflow.
std::expected<std::string, ErrorValue> builder_to_json(const PyWorkflowBuilder& self) {
  if (!self.state) return std::unexpected(runtime_error(kConsumed));
  return readable_definition_json(self.state->to_definition());
}

// Checks only that the text reads as a definition; the graph itself is validated when build() is
// called on the new builder. Being registered as a static method, it returns a fresh object and
// changes no existing builder.
std::expected<PyWorkflowBuilder, ErrorValue> from_json(std::string_view json_str) {
  auto definition = verided::workflow::WorkflowDefinition::from_json(json_str);
  if (!definition) return std::unexpected(runtime_error("deserialization failed: " + definition.error().to_string()));
  return PyWorkflowBuilder{verided::workflow::WorkflowBuilder::from_definition(*definition)};
}

// Works on a consumed builder too, where most other methods raise.
std::string builder_repr(const PyWorkflowBuilder& self) {
  return self.state ? "WorkflowBuilder(active)" : "WorkflowBuilder(consumed)";
}

}  // namespace

// Moves the builder in, so the new Python object starts in the active state with whatever nodes
// and connections the builder already holds.
PyObject* new_workflow_builder_object(verided::workflow::WorkflowBuilder builder) {
  return ToPython<PyWorkflowBuilder>::convert(PyWorkflowBuilder{std::move(builder)});
}

}  // namespace verided::py::workflow

namespace verided::py {

ClassDef<workflow::PyWorkflowBuilder> PyClass<workflow::PyWorkflowBuilder>::define() {
  using namespace workflow;
  // The argument names are matched by position with the parameters after self, so reordering a
  // function's parameters means reordering its list here. Only config has a default; when and
  // registry must be given.
  return ClassDef<PyWorkflowBuilder>("WorkflowBuilder", kWorkflowBuilderDoc)
      .constructor<&make_builder>()
      .method<&add_node>("add_node", kAddNodeDoc, {"type_name", "node_id", arg("config", none)})
      .method<&add_node_auto_id>("add_node_auto_id", kAddNodeAutoIdDoc, {"type_name", arg("config", none)})
      .method<&get_node_ids>("get_node_ids", kGetNodeIdsDoc)
      .method<&get_connections>("get_connections", kGetConnectionsDoc)
      .method<&enable_cycles>("enable_cycles", kEnableCyclesDoc, {"enabled"})
      .method<&connect>("connect", kConnectDoc, {"source", "source_output", "target", "target_input"})
      .method<&add_connection>("add_connection", kAddConnectionDoc, {"source", "source_output", "target", "target_input"})
      .method<&connect_when>("connect_when", kConnectWhenDoc,
                             {"source", "source_output", "target", "target_input", "when"})
      .method<&build>("build", kBuildDoc, {"registry"})
      .method<&builder_to_json>("to_json", kBuilderToJsonDoc)
      .static_method<&from_json>("from_json", kFromJsonDoc, {"json_str"})
      .repr<&builder_repr>();
}

}  // namespace verided::py

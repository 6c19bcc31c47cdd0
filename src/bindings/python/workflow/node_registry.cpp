// `NodeRegistry`: the node type table that workflows are built against and runtimes create
// nodes from, with Python callables as further node types.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/register_all_nodes.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/workflow/callback_node.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "nodes/system/subworkflow.hpp"

namespace verided::py::workflow {

namespace {

constexpr const char kNodeRegistryDoc[] =
    "Registry of available node types.\n"
    "\n"
    "On construction all built-in nodes are registered: the core nodes (system, control\n"
    "flow, transform) and the node library's (HTTP, SQL, File, AI, Auth, Security,\n"
    "Monitoring, Admin, Edge, Transaction, Enterprise, Code).";

constexpr const char kHasTypeDoc[] = "Checks whether a node type is registered.";
constexpr const char kListTypesDoc[] = "Returns all registered node type names.";
// Part of the Python interface. The dicts described here are built by
// verided::workflow::describe_settings, so a key or kind changed there needs the same change in
// this text.
constexpr const char kSettingsDoc[] =
    "Lists the settings a node type declares, or None for a type that declares none yet.\n"
    "\n"
    "Each setting is a dict, in declaration order:\n"
    "\n"
    "- ``key``: the configuration key or input name;\n"
    "- ``kind``: \"bool\", \"count\" (a non-negative int), \"integer\", \"number\" (an int\n"
    "  or a finite float), \"text\", \"word\" (one of ``words``), \"texts\", \"words\"\n"
    "  (a list of str, or of ``words``), \"object\", \"array\" or \"any\";\n"
    "- ``read``: \"construction\" (read from the configuration when the node is made),\n"
    "  \"run\" (an input: a configured value is its value unless a connection feeds it) or\n"
    "  \"both\" (read when made, and a fed input overrides it when the node runs);\n"
    "- ``default``: the value taken when the key is absent or None (None: no default);\n"
    "- ``required``: whether the node refuses to run without it;\n"
    "- ``description``;\n"
    "- ``words``: the known words of a \"word\" or \"words\" setting (case, white space and\n"
    "  the separators \"-\", \"_\", \" \" are folded when read), else None;\n"
    "- ``minimum``, ``maximum``: a number's or a count's bounds, None when unbounded;\n"
    "- ``exclusive_minimum``: whether the minimum itself is refused;\n"
    "- ``members``: the declared members of an \"object\" setting (or of each object of an\n"
    "  \"array\" one), as a list of dicts of this same form, read by the same rules (an\n"
    "  undeclared member is refused naming its place, such as ``policy.retention_day``);\n"
    "  None for a free-form map (headers, a document, a filter) and for other kinds.\n"
    "\n"
    "A value of another kind than declared is refused naming the key and both kinds; a key\n"
    "the type does not declare is refused with the nearest declared one (see\n"
    "``takes_undeclared_keys``).\n"
    "\n"
    "Raises:\n"
    "    ValueError: No such node type is registered.\n"
    "\n"
    "Example::\n"
    "\n"
    "    [s[\"key\"] for s in verided.NodeRegistry().settings(\"RetryNode\")]\n"
    "    # ['data', 'attempt', 'error', 'max_retries', 'initial_delay_ms', 'backoff_multiplier']";
// The keys name, type and description are written by describe_outputs below; keep the two in step.
constexpr const char kOutputsDoc[] =
    "Lists the outputs a node of the type gives: the names a connection may read from it.\n"
    "\n"
    "The list is the one the builder holds connections to: that of a node made with\n"
    "``config`` (an empty configuration when None), so it includes the outputs a created node\n"
    "adds to the registered ones. Each output is a dict, in declaration order: ``name``,\n"
    "``type`` (\"String\", \"Integer\", \"Float\", \"Boolean\", \"Bytes\", \"Object\",\n"
    "\"Any\" or \"Array(<element>)\") and ``description`` (None when the type gives none).\n"
    "A type whose nodes pass on whatever reaches them (NoOpNode, GateNode) or, for a\n"
    "SubworkflowNode, their inner nodes' outputs (named \"<inner node id>.<output>\") lists\n"
    "its registered outputs, and a connection may name others.\n"
    "\n"
    "Raises:\n"
    "    ValueError: No such node type is registered, or a node of it cannot be made with\n"
    "        ``config`` (a type with required settings needs them here too).\n"
    "\n"
    "Example::\n"
    "\n"
    "    [o[\"name\"] for o in verided.NodeRegistry().outputs(\"RetryNode\")]\n"
    "    # ['result', 'attempts', 'retry', 'delay_ms']";
constexpr const char kTakesUndeclaredKeysDoc[] =
    "Whether a node of the type takes configuration keys beyond its declared settings.\n"
    "\n"
    "False for a type whose declaration is complete: an unknown key is refused when the\n"
    "workflow is built, with the nearest declared key (unless the node's configuration sets\n"
    "``allow_unknown_config_keys`` to True). True for a type that gathers whatever\n"
    "reaches it (MergeNode, GateNode), for one that declares no settings yet and for a Python\n"
    "callback registered without inputs.\n"
    "\n"
    "Raises:\n"
    "    ValueError: No such node type is registered.";
// The RuntimeError and ValueError cases are raised by register_callback below. The TypeError comes
// earlier, when the arguments are converted to NameList, before the function body runs.
constexpr const char kRegisterCallbackDoc[] =
    "Registers a Python callable as a node type.\n"
    "\n"
    "The callable takes one dict (the node's inputs) and returns a dict (its outputs).\n"
    "Python exceptions raised by it are caught and turned into workflow errors.\n"
    "\n"
    "It must be called before a Runtime is made from this registry: once a Runtime\n"
    "holds the registry it is immutable and registration raises RuntimeError.\n"
    "\n"
    "Args:\n"
    "    name: The node type name (for example \"MyProcessorNode\").\n"
    "    callback: The callable.\n"
    "    inputs: List of input parameter names: the keys a node of the type takes, configured\n"
    "        or fed (any other is refused with the nearest of them). An empty list registers\n"
    "        an open type, handed whatever reaches it.\n"
    "    outputs: List of output parameter names.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: The registry is shared with a Runtime.\n"
    "    TypeError: inputs or outputs are not lists of strings.\n"
    "    ValueError: The name is already registered. The registry is first-wins: node\n"
    "        types are immutable after registration, so the existing factory is kept and\n"
    "        the callback is not installed; pick a name not in\n"
    "        ``NodeRegistry().list_types()``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    registry = verided.NodeRegistry()\n"
    "\n"
    "    def uppercase(inputs):\n"
    "        return {\"result\": inputs.get(\"text\", \"\").upper()}\n"
    "\n"
    "    registry.register_callback(\"UppercaseNode\", uppercase, [\"text\"], [\"result\"])";

// A Python list of str, exactly as `register_callback` takes its port names.
using NameList = ExactList<std::string>;

PyNodeRegistry make_registry() {
  // This table and the nested one must be separate objects. If the SubworkflowNode factory held
  // `table` itself, the table would own a factory that owns the table, so it would not be freed,
  // and its use count would stay above 1, which makes register_callback refuse every callback.
  auto table = build_default_registry();
  // Nested workflows resolve their types against a table of their own: the built-in types,
  // without SubworkflowNode and without any callback registered later.
  std::shared_ptr<const verided::workflow::NodeRegistry> nested = build_default_registry();
  (void)table->register_factory(std::make_unique<nodes::SubworkflowNodeFactory>(std::move(nested)));
  return PyNodeRegistry{std::move(table)};
}

bool has_type(const PyNodeRegistry& self, std::string_view type_name) {
  // The table answers with a pointer to the type's metadata, or null for an unknown name; only its
  // presence matters here.
  return self.table->has_type(type_name) != nullptr;
}

// Copies each name into a string of its own, so the result does not depend on the table's storage
// once it is returned.
std::vector<std::string> list_types(const PyNodeRegistry& self) {
  std::vector<std::string> names;
  for (std::string_view name : self.table->list_types()) names.emplace_back(name);
  // Sorting makes the result independent of the table's own order. Byte order puts upper case
  // before lower case, so "ZNode" comes before "aNode".
  std::sort(names.begin(), names.end());  // byte order of the UTF-8 form
  return names;
}

// The lookup shared by settings, outputs and takes_undeclared_keys, so that an unknown name gives
// the same ValueError in all three. The pointer it returns belongs to the table and must not be
// freed or kept beyond it.
std::expected<const verided::workflow::NodeMetadata*, ErrorValue> registered(const PyNodeRegistry& self,
                                                                            std::string_view type_name) {
  if (const verided::workflow::NodeMetadata* m = self.table->has_type(type_name)) return m;
  return std::unexpected(value_error(
      fmt::format("unknown node type: {}; NodeRegistry.list_types() lists every registered type", type_name)));
}

std::expected<core::Value, ErrorValue> settings(const PyNodeRegistry& self, std::string_view type_name) {
  auto m = registered(self, type_name);
  if (!m) return std::unexpected(std::move(m).error());
  // An empty value stands for a type that declares no settings. A callback type does not take this
  // branch, even when registered without inputs, because its metadata always carries a settings
  // declaration.
  if (!(*m)->settings) return core::Value();
  return verided::workflow::describe_settings(*(*m)->settings);
}

// The outputs the builder will hold a connection to: those of a node made with `config`,
// or the registered list for a type whose nodes declare none of their own.
core::Value describe_outputs(const std::vector<verided::workflow::ParamDef>& params) {
  core::Array out;
  out.reserve(params.size());
  for (const verided::workflow::ParamDef& p : params) {
    core::ValueMap entry;
    entry.insert("name", core::Value::from_str(p.name.str()));
    // The debug text of the type is what Python callers see, so a change to that format changes
    // the result of outputs().
    entry.insert("type", core::Value::from_str(p.type.debug()));
    // The key is present in each entry; a parameter without a description gets an empty value
    // instead of a missing key.
    entry.insert("description", p.description ? core::Value::from_str(*p.description) : core::Value());
    out.push_back(core::Value(std::move(entry)));
  }
  return core::Value(std::move(out));
}

// Unlike its neighbours, this returns a plain reference, where null means that a Python error is
// pending. Each failing path must therefore raise before it returns an empty PyRef, or the caller
// would see a failure with no exception set.
PyRef outputs(const PyNodeRegistry& self, std::string_view type_name, DictOrNone config) {
  auto m = registered(self, type_name);
  if (!m) {
    m.error().raise();
    return PyRef();
  }
  // Lets None stand for an empty configuration. When the conversion fails, this path returns
  // without adding an error of its own.
  auto map = value_map_or_empty(config);
  if (!map) return PyRef();
  // Makes a real node just to ask for its outputs; it is not run and is dropped when the function
  // returns. The type's own checks apply, so a callback type registered with the input "text"
  // refuses a config holding only an unknown key "txt".
  auto node = self.table->create(type_name, std::move(*map));
  if (!node) {
    value_error(fmt::format("cannot list the outputs of {}: a node of it cannot be made with this config ({}); "
                            "pass the settings it needs as config",
                            type_name, node.error().message()))
        .raise();
    return PyRef();
  }
  // Refers into the node, which has to stay alive until the list below is built.
  const auto& made = (*node)->output_params();
  // A node that reports no outputs falls back to the registered list. For a callback type both
  // come from the same names: one registered with ["result"] lists "result" from the made node.
  return value_to_py(describe_outputs(made.empty() ? (*m)->outputs : made));
}

std::expected<bool, ErrorValue> takes_undeclared_keys(const PyNodeRegistry& self, std::string_view type_name) {
  auto m = registered(self, type_name);
  if (!m) return std::unexpected(std::move(m).error());
  // The first test also guards the second, which reads through the optional settings. A type
  // without settings gives true, a callback registered with ["text"] gives false, and one
  // registered with an empty list gives true. The opt-out in a single node's configuration is not
  // considered, as only the type is known here.
  return !(*m)->settings || (*m)->settings->open;
}

// Counts every type in the table, so registering a callback raises len() by one.
std::size_t length(const PyNodeRegistry& self) { return self.table->size(); }

std::string node_registry_repr(const PyNodeRegistry& self) {
  return fmt::format("NodeRegistry(types={})", self.table->size());
}

// Builds the factory first, then checks that the table is unshared, then registers. On either
// refusal the table is left as it was, and the factory is destroyed together with its reference to
// the callable.
std::expected<void, ErrorValue> register_callback(PyNodeRegistry& self, std::string name, PyRef callback,
                                                  NameList inputs, NameList outputs) {
  // Must come before the callback is moved into the factory. The answer is fixed at registration:
  // nodes made later do not inspect the callable again.
  const bool passes_context = callable_takes_context(callback.get());
  // The name is copied, not moved, because the refusal message below still needs it.
  auto factory = std::make_unique<CallbackNodeFactory>(name, inputs.items, outputs.items, std::move(callback),
                                                       passes_context);
  // A count of 1 means this Python object is the table's only owner. Any other holder, such as a
  // Runtime that kept the pointer, raises it to 2 or more and registration is refused, since the
  // table could then be in use while it changes.
  if (self.table.use_count() != 1)
    return std::unexpected(
        runtime_error("cannot register callback: registry is already shared with a Runtime. Register callbacks "
                      "before creating a Runtime."));
  // Adding a name twice fails here: the second call gets a ValueError, and nodes of that type keep
  // calling the first callable.
  if (auto refused = self.table->register_factory(std::move(factory)); !refused)
    return std::unexpected(value_error(fmt::format(
        "cannot register callback: {}. The registry is first-wins, so the existing factory for '{}' is kept and "
        "this callback was NOT installed. Choose a name that is not in `NodeRegistry().list_types()`.",
        refused.error().message(), name)));
  return {};
}

}  // namespace

// The table from here lacks SubworkflowNode; make_registry adds that type for registries
// constructed from Python.
std::shared_ptr<verided::workflow::NodeRegistry> build_default_registry() { return verided::app::build_default_registry(); }

// Returns a further owner of the same table, not a copy of it. While the caller keeps the pointer,
// register_callback on that Python object is refused. Null means that the object could not be read
// as a NodeRegistry.
std::shared_ptr<verided::workflow::NodeRegistry> registry_table_of(PyObject* object) {
  SharedRefLoader<PyNodeRegistry> ref;
  if (!ref.load(object)) return nullptr;
  return ref.get().table;
}

// The new object shares the table it is given. If the caller keeps its own pointer, the use count
// stays above 1 and callbacks cannot be registered through the new object.
PyObject* new_node_registry_object(std::shared_ptr<verided::workflow::NodeRegistry> table) {
  return ToPython<PyNodeRegistry>::convert(PyNodeRegistry{std::move(table)});
}

}  // namespace verided::py::workflow

namespace verided::py {

// Ties the functions above to their Python names. The listed argument names are the keywords
// Python callers use and follow the order of the C++ parameters after self; config may be left out
// and is then None, which outputs treats as an empty configuration.
ClassDef<workflow::PyNodeRegistry> PyClass<workflow::PyNodeRegistry>::define() {
  using namespace workflow;
  return ClassDef<PyNodeRegistry>("NodeRegistry", kNodeRegistryDoc)
      .constructor<&make_registry>()
      .method<&has_type>("has_type", kHasTypeDoc, {"type_name"})
      .method<&list_types>("list_types", kListTypesDoc)
      .method<&settings>("settings", kSettingsDoc, {"type_name"})
      .method<&outputs>("outputs", kOutputsDoc, {"type_name", arg("config", none)})
      .method<&takes_undeclared_keys>("takes_undeclared_keys", kTakesUndeclaredKeysDoc, {"type_name"})
      .method<&register_callback>("register_callback", kRegisterCallbackDoc,
                                  {"name", "callback", "inputs", "outputs"})
      .len<&length>()
      .repr<&node_registry_repr>();
}

}  // namespace verided::py

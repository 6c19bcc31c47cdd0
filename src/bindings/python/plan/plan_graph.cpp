/*
 * Gives Python the classes for building, inspecting and serializing an agent plan: a spec goes
 * into a node, and nodes and edges go into a plan. Small functions convert arguments and read
 * native fields, and the define() functions at the end bind them to Python names. Functions that
 * can fail return std::expected with an ErrorValue. Arguments arrive by value and are moved into
 * the native record, so a node's inputs have to be added before the node goes into a plan.
 * Structure is checked by validate, which lists problems instead of raising.
 */
#include "bindings/python/plan/plan_graph.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/gradient.hpp"
#include "bindings/python/plan/state.hpp"
#include "bindings/python/plan/suspension.hpp"
#include "pellix/topo_sort.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

namespace {

// The first line followed by `--` is CPython's convention for a text signature, which help() and
// inspect read. It has to agree with the class name and with the argument names and defaults that
// define() gives to the constructor.
constexpr const char kAgentSpecDoc[] =
    "AgentSpec(spec_id, name, envelope=None, description=None, capabilities=None, tool_ids=None, "
    "max_children=None, max_depth=None, max_lifetime_secs=None, metadata=None)\n--\n\n"
    "A blueprint containing everything needed to instantiate an agent at runtime; a value type\n"
    "that can be reused to spawn multiple instances.\n"
    "\n"
    "Args:\n"
    "    spec_id: unique identifier of the spec.\n"
    "    name: human-readable name.\n"
    "    envelope: the constraint envelope of agents built from the spec (default: unrestricted).\n"
    "    description: free description (default: empty).\n"
    "    capabilities: capability names.\n"
    "    tool_ids: tool identifiers.\n"
    "    max_children: maximum number of child agents.\n"
    "    max_depth: maximum delegation depth.\n"
    "    max_lifetime_secs: maximum lifetime of an instance, in seconds.\n"
    "    metadata: arbitrary orchestration-layer metadata (a dict with str keys).\n"
    "\n"
    "The metadata keys \"model\" and \"role_address\" are consumed by the agent factory builder:\n"
    "the first overrides the built agent's model, the second supplies the role address a governed\n"
    "LlmAgentBuilder scopes that agent's interceptor to.\n"
    "\n"
    "Example::\n"
    "\n"
    "    AgentSpec(\"reviewer\", \"Code Reviewer\", envelope=ConstraintEnvelope())\n"
    "    AgentSpec(\"coder\", \"Coder\", capabilities=[\"code\", \"review\"], max_depth=2)\n"
    "    AgentSpec(\"analyst\", \"Analyst\", metadata={\"role_address\": \"D1-R1-T1-R1\"})";
constexpr const char kPlanDoc[] =
    "Plan(name, envelope=None, gradient=None)\n--\n\n"
    "A directed acyclic graph of agent tasks with dependency edges: the unit of L3 execution.\n"
    "It contains nodes, edges, a bounding envelope and a verification gradient.\n"
    "\n"
    "Args:\n"
    "    name: the plan name.\n"
    "    envelope: the constraint envelope bounding the plan (default: unrestricted).\n"
    "    gradient: the verification gradient (default: PlanGradient()).\n"
    "\n"
    "Example::\n"
    "\n"
    "    plan = Plan(\"review\")\n"
    "    plan.add_node(PlanNode(\"a\", spec))\n"
    "    plan.add_node(PlanNode(\"b\", spec))\n"
    "    plan.add_edge(PlanEdge.data(\"a\", \"b\"))\n"
    "    errors = Plan.validate(plan)";
constexpr const char kPlanNodeDoc[] =
    "PlanNode(node_id, agent_spec, optional=False)\n--\n\n"
    "A single task within the plan, mapped to an AgentSpec.\n"
    "\n"
    "Args:\n"
    "    node_id: unique identifier within the plan.\n"
    "    agent_spec: the blueprint of the agent that performs the task.\n"
    "    optional: when true, a failure uses the gradient's optional-node-failure zone.\n"
    "\n"
    "Example::\n"
    "\n"
    "    node = PlanNode(\"review\", spec, optional=True)";
// There is no signature line because define() registers no constructor for PlanEdge. The three
// edge types listed here are also the names of the static methods that create them.
constexpr const char kPlanEdgeDoc[] =
    "A directed dependency between two plan nodes.\n"
    "\n"
    "Edge types:\n"
    "    data: the target cannot start until the source completes successfully.\n"
    "    completion: the target cannot start until the source completes, whatever the outcome.\n"
    "    co_start: the target starts when the source starts.\n"
    "\n"
    "Example::\n"
    "\n"
    "    PlanEdge.data(\"fetch\", \"summarise\")\n"
    "    PlanEdge.completion(\"summarise\", \"report\")";
constexpr const char kPlanNodeOutputDoc[] =
    "PlanNodeOutput(source_node, output_key)\n--\n\n"
    "A reference to a specific output from another node.\n"
    "\n"
    "Args:\n"
    "    source_node: the node that produces the output.\n"
    "    output_key: the key within that node's output map.";

// Checks run in a fixed order: envelope, container type of the metadata, lifetime, then metadata
// entries. The first failure is returned, and since the spec is a local until the last line, no
// half-filled object reaches Python. Omitted lists leave the fields of the new AgentSpec as they
// were initialized.
std::expected<PyAgentSpec, ErrorValue> make_agent_spec(std::string spec_id, std::string name, PyRef envelope,
                                                       std::optional<std::string> description,
                                                       std::optional<std::vector<std::string>> capabilities,
                                                       std::optional<std::vector<std::string>> tool_ids,
                                                       std::optional<CountArg<std::uint64_t>> max_children,
                                                       std::optional<CountArg<std::uint64_t>> max_depth,
                                                       std::optional<AmountArg> max_lifetime_secs, PyRef metadata) {
  l3::AgentSpec spec;
  spec.spec_id = std::move(spec_id);
  spec.name = std::move(name);
  // An omitted envelope takes the same path as a given one, so envelope_arg is the single place
  // where the default is supplied. The string is the parameter name passed along for its errors.
  auto env = envelope_arg(envelope, "envelope");
  if (!env) return std::unexpected(std::move(env.error()));
  spec.envelope = std::move(*env);
  // Both a null reference and None count as omitted. The null test must come first, because
  // PyDict_Check reads the object's type and would dereference a null pointer. Testing this early
  // means that metadata=[1] is reported as a type error even when max_lifetime_secs is wrong too.
  if (metadata && metadata.get() != Py_None && !PyDict_Check(metadata.get()))
    return std::unexpected(argument_type_error("metadata must be a dict", "metadata"));
  // None and an empty string are stored alike, so the description getter returns an empty string
  // in both cases and not None.
  spec.description = description.value_or("");
  if (capabilities) spec.capabilities = std::move(*capabilities);
  if (tool_ids) spec.tool_ids = std::move(*tool_ids);
  // The limits stay optional. None is stored as no value, while 0 is stored as a present value of
  // zero, and the getters keep the two apart.
  spec.max_children = max_children;
  spec.max_depth = max_depth;
  if (max_lifetime_secs) {
    // The conversion from seconds can fail, so its result is tested before the field is set. The
    // name is passed so that the error can point at the argument.
    auto lifetime = seconds_to_duration("max_lifetime_secs", *max_lifetime_secs);
    if (!lifetime) return std::unexpected(std::move(lifetime.error()));
    spec.max_lifetime = *lifetime;
  }
  // The test above looks only at the container. Converting the entries is a separate step with its
  // own error, and it also runs when metadata was omitted.
  auto entries = json_map_arg(metadata, "metadata");
  if (!entries) return std::unexpected(std::move(entries.error()));
  spec.metadata = std::move(*entries);
  return PyAgentSpec{std::move(spec)};
}

std::string spec_id(const PyAgentSpec& s) { return s.spec.spec_id; }
std::string spec_name(const PyAgentSpec& s) { return s.spec.name; }
std::string spec_description(const PyAgentSpec& s) { return s.spec.description; }
std::vector<std::string> spec_capabilities(const PyAgentSpec& s) { return s.spec.capabilities; }
std::vector<std::string> spec_tool_ids(const PyAgentSpec& s) { return s.spec.tool_ids; }
std::optional<std::uint64_t> spec_max_children(const PyAgentSpec& s) { return s.spec.max_children; }
std::optional<std::uint64_t> spec_max_depth(const PyAgentSpec& s) { return s.spec.max_depth; }
// Returns seconds with the fraction kept, so a lifetime of one minute and 500 milliseconds reads
// as 60.5. A spec with no lifetime gives None and not 0.
std::optional<double> spec_max_lifetime(const PyAgentSpec& s) {
  if (!s.spec.max_lifetime) return std::nullopt;
  return s.spec.max_lifetime->as_secs_f64();
}
// The native map is converted on each read, so editing the returned dict leaves the spec
// unchanged.
PyRef spec_metadata(const PyAgentSpec& s) { return json_map_to_py(s.spec.metadata); }
std::string spec_to_json(const PyAgentSpec& s) { return s.spec.serialize(); }
// Bypasses make_agent_spec: what the text must contain is decided by AgentSpec::deserialize. A
// failure there becomes a Python value error that carries the JSON error's text.
std::expected<PyAgentSpec, ErrorValue> spec_from_json(std::string_view text) {
  auto spec = l3::AgentSpec::deserialize(text);
  if (!spec) return std::unexpected(read_error(spec.error()));
  return PyAgentSpec{std::move(*spec)};
}
std::string spec_repr(const PyAgentSpec& s) { return "AgentSpec(id=" + s.spec.spec_id + ", name=" + s.spec.name + ")"; }

// The envelope is converted before the plan is created, so a bad envelope returns an error and no
// plan.
std::expected<PyPlan, ErrorValue> make_plan(std::string name, PyRef envelope, std::optional<PyPlanGradient> gradient) {
  auto env = envelope_arg(envelope, "envelope");
  if (!env) return std::unexpected(std::move(env.error()));
  // The gradient parameter is this call's own copy, so moving out of it does not disturb the
  // caller's PlanGradient. Without one, a value-initialized PlanGradient is used.
  return PyPlan{l3::Plan::create(std::move(name), std::move(*env),
                                 gradient ? std::move(gradient->gradient) : l3::PlanGradient{})};
}

// The native plan may refuse the node. Its message is passed on as a Python value error, so a
// refusal is raised at the call and does not wait for validate.
std::expected<void, ErrorValue> add_node(PyPlan& self, PyPlanNode node) {
  auto added = self.plan.add_node(std::move(node.node));
  if (!added) return std::unexpected(value_error(added.error().message()));
  return {};
}
// Unlike add_node this has no error result, so nothing about the edge is reported to the caller
// here. Problems in the finished graph are asked for through validate.
void add_edge(PyPlan& self, PyPlanEdge edge) { self.plan.add_edge(std::move(edge.edge)); }
std::string plan_id(const PyPlan& p) { return p.plan.plan_id.to_string(); }
std::string plan_name(const PyPlan& p) { return p.plan.name; }
std::uint64_t node_count(const PyPlan& p) { return p.plan.node_count(); }
std::uint64_t edge_count(const PyPlan& p) { return p.plan.edge_count(); }
bool is_empty(const PyPlan& p) { return p.plan.is_empty(); }
// Wraps a copy of the state. A PlanState that Python holds is a snapshot and does not follow later
// changes of the plan.
PyPlanState plan_state(const PyPlan& p) { return PyPlanState{p.plan.state}; }
// The optional is tested before it is dereferenced; an empty one becomes None. The record is
// copied, so it stays usable after the plan's own suspension is cleared.
std::optional<PySuspensionRecord> plan_suspension(const PyPlan& p) {
  if (!p.plan.suspension) return std::nullopt;
  return PySuspensionRecord{*p.plan.suspension};
}
std::vector<std::string> node_ids(const PyPlan& p) { return p.plan.node_ids(); }
// The native lookup returns a pointer, null for an unknown id, which becomes None and not an
// exception.
std::optional<PyPlanNode> get_node(const PyPlan& p, std::string_view node_id) {
  const l3::PlanNode* node = p.plan.node(node_id);
  if (node == nullptr) return std::nullopt;
  // Copying the node keeps the Python object independent of the plan's storage, where the pointer
  // could go stale. It also means that calling add_input on the returned node does not change the
  // plan.
  return PyPlanNode{*node};
}
// Collects the display text of each error in the order validate_plan gives them. An invalid plan
// is a normal result here, so callers must look at the list: empty means valid, and no exception
// signals a problem.
std::vector<std::string> validate(const PyPlan& p) {
  std::vector<std::string> out;
  for (const auto& error : ::verided::pellix::validate_plan(p.plan)) out.push_back(error.display());
  return out;
}
std::string plan_to_json(const PyPlan& p) { return p.plan.serialize(); }
// Deserializing does not call validate, so a caller who wants the structural messages for a loaded
// plan has to ask for them separately.
std::expected<PyPlan, ErrorValue> plan_from_json(std::string_view text) {
  auto plan = l3::Plan::deserialize(text);
  if (!plan) return std::unexpected(read_error(plan.error()));
  return PyPlan{std::move(*plan)};
}
// Shows counts in place of contents, which keeps the text short for large plans: one with two
// nodes and one edge has nodes=2, edges=1.
std::string plan_repr(const PyPlan& p) {
  return fmt::format("Plan(name={}, nodes={}, edges={}, state={})", p.plan.name, p.plan.node_count(),
                     p.plan.edge_count(), p.plan.state.label());
}

// The node takes over its own copy of the spec, so one AgentSpec object can be used for several
// nodes.
PyPlanNode make_node(std::string node_id, PyAgentSpec agent_spec, bool optional) {
  return PyPlanNode{l3::PlanNode::create(std::move(node_id), std::move(agent_spec.spec), optional)};
}
// Changes only this Python object's node. Called after Plan.add_node it does not reach the plan,
// which holds its own copy, so inputs have to be mapped first.
void add_input(PyPlanNode& self, std::string key, PyPlanNodeOutput source) {
  self.node.add_input(std::move(key), std::move(source.output));
}
std::string node_id(const PyPlanNode& n) { return n.node.node_id; }
bool node_optional(const PyPlanNode& n) { return n.node.optional; }
// Gives the label text, whereas the plan's state getter returns a PlanState object.
std::string node_state(const PyPlanNode& n) { return std::string(n.node.state.label()); }
bool node_is_terminal(const PyPlanNode& n) { return n.node.is_terminal(); }
std::string node_spec_id(const PyPlanNode& n) { return n.node.agent_spec.spec_id; }
// None means that no instance id has been set on this node. As with other getters of a copied
// node, a later change inside the plan is not seen here.
std::optional<std::string> node_instance_id(const PyPlanNode& n) {
  if (!n.node.instance_id) return std::nullopt;
  return n.node.instance_id->to_string();
}
std::uint64_t node_retry_count(const PyPlanNode& n) { return n.node.retry_count; }
// The flag is written as lowercase true or false, not in Python's spelling, so code that compares
// this text has to expect that form.
std::string node_repr(const PyPlanNode& n) {
  return fmt::format("PlanNode(id={}, state={}, optional={})", n.node.node_id, n.node.state.label(),
                     n.node.optional ? "true" : "false");
}

// The edge type is a template argument so that each type yields a separate function with the same
// two-string signature, which static_method can bind by address. Neither id is looked up, since an
// edge is made without knowing its plan.
template <l3::EdgeType Type>
PyPlanEdge make_edge(std::string from_node, std::string to_node) {
  return PyPlanEdge{l3::PlanEdge{std::move(from_node), std::move(to_node), Type}};
}
std::string edge_from(const PyPlanEdge& e) { return e.edge.from; }
std::string edge_to(const PyPlanEdge& e) { return e.edge.to; }
std::string edge_type(const PyPlanEdge& e) {
  // The enumerator's numeric value is the index into the name table, so both must keep the same
  // order. A new EdgeType enumerator needs its name at the matching position.
  return std::string(l3::kEdgeTypeNames[static_cast<std::size_t>(e.edge.edge_type)]);
}
std::string edge_repr(const PyPlanEdge& e) {
  return fmt::format("PlanEdge({} -> {}, type={})", e.edge.from, e.edge.to, edge_type(e));
}

PyPlanNodeOutput make_output(std::string source_node, std::string output_key) {
  return PyPlanNodeOutput{l3::PlanNodeOutput{std::move(source_node), std::move(output_key)}};
}
std::string output_source(const PyPlanNodeOutput& o) { return o.output.source_node; }
std::string output_key(const PyPlanNodeOutput& o) { return o.output.output_key; }
// Short form that output_repr_full wraps: source node "fetch" with key "body" gives "fetch.body",
// and the registered repr shows PlanNodeOutput(fetch.body).
std::string output_repr(const PyPlanNodeOutput& o) { return o.output.source_node + "." + o.output.output_key; }
std::string output_repr_full(const PyPlanNodeOutput& o) { return "PlanNodeOutput(" + output_repr(o) + ")"; }
// Compares the native records by value, so two separately created references to the same node and
// key can be equal in Python.
bool output_eq(const PyPlanNodeOutput& a, const PyPlanNodeOutput& b) { return a.output == b.output; }

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

// The using directive also makes the functions of the unnamed namespace inside plan visible here,
// so they can be bound without qualification.
ClassDef<plan::PyAgentSpec> PyClass<plan::PyAgentSpec>::define() {
  using namespace plan;
  // The argument names are listed in the parameter order of make_agent_spec and must move together
  // with it. Only getters are registered for the fields, so Python cannot assign to them after
  // construction.
  return ClassDef<PyAgentSpec>("AgentSpec", kAgentSpecDoc)
      .constructor<&make_agent_spec>({"spec_id", "name", arg("envelope", none), arg("description", none),
                                      arg("capabilities", none), arg("tool_ids", none), arg("max_children", none),
                                      arg("max_depth", none), arg("max_lifetime_secs", none),
                                      arg("metadata", none)})
      .getter<&spec_metadata>("metadata", "Arbitrary orchestration-layer metadata as a dict.")
      .getter<&spec_id>("spec_id")
      .getter<&spec_name>("name")
      .getter<&spec_description>("description")
      .getter<&spec_capabilities>("capabilities")
      .getter<&spec_tool_ids>("tool_ids")
      .getter<&spec_max_children>("max_children")
      .getter<&spec_max_depth>("max_depth")
      .getter<&spec_max_lifetime>("max_lifetime_secs")
      .method<&spec_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&spec_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .repr<&spec_repr>();
}

ClassDef<plan::PyPlan> PyClass<plan::PyPlan>::define() {
  using namespace plan;
  // validate is bound as a static method although it takes a plan first, so the call is
  // Plan.validate(plan). The state and suspension have getters only; the methods registered here
  // that change a plan are add_node and add_edge.
  return ClassDef<PyPlan>("Plan", kPlanDoc)
      .constructor<&make_plan>({"name", arg("envelope", none), arg("gradient", none)})
      .method<&add_node>("add_node", "Adds a node to the plan.", {"node"})
      .method<&add_edge>("add_edge", "Adds an edge to the plan.", {"edge"})
      .getter<&plan_id>("plan_id", "The unique plan id.")
      .getter<&plan_name>("name", "The plan name.")
      .getter<&node_count>("node_count", "Number of nodes.")
      .getter<&edge_count>("edge_count", "Number of edges.")
      .getter<&is_empty>("is_empty", "True if the plan has no nodes.")
      .getter<&plan_state>("state", "The current plan state.")
      .getter<&plan_suspension>("suspension",
                                "Present while the plan is suspended; carries the reason and the execution-frontier "
                                "snapshot needed to resume from the exact suspension point. None when not suspended.")
      .method<&node_ids>("node_ids", "Returns a list of all node ids.")
      .method<&get_node>("get_node", "Returns a node by id, or None.", {"node_id"})
      .static_method<&validate>("validate",
                                "Validates the plan structure and returns a list of error messages; an empty "
                                "list if the plan is valid.",
                                {"plan"})
      .method<&plan_to_json>("to_json", "Serialises to a JSON string.")
      .static_method<&plan_from_json>("from_json", "Deserialises from a JSON string.", {"s"})
      .repr<&plan_repr>();
}

ClassDef<plan::PyPlanNode> PyClass<plan::PyPlanNode>::define() {
  using namespace plan;
  // Here optional defaults to false rather than None, because make_node takes a plain bool.
  // add_input is the one registered method that changes a node.
  return ClassDef<PyPlanNode>("PlanNode", kPlanNodeDoc)
      .constructor<&make_node>({"node_id", "agent_spec", arg("optional", false)})
      .method<&add_input>("add_input",
                          "Adds an input mapping: this node receives the output of another node. `key` is the "
                          "local input key name, `source` the PlanNodeOutput describing the source.",
                          {"key", "source"})
      .getter<&node_id>("node_id")
      .getter<&node_optional>("optional", "Whether this node is optional.")
      .getter<&node_state>("state", "The current node state label.")
      .getter<&node_is_terminal>("is_terminal", "True if the node is in a terminal state.")
      .getter<&node_spec_id>("spec_id", "The spec id of the agent for this node.")
      .getter<&node_instance_id>("instance_id", "The instance id of the spawned agent, if any.")
      .getter<&node_retry_count>("retry_count", "The retry count.")
      .repr<&node_repr>();
}

ClassDef<plan::PyPlanEdge> PyClass<plan::PyPlanEdge>::define() {
  using namespace plan;
  using T = ::verided::pellix::l3::EdgeType;
  // Python chooses the edge type by choosing the static method. The Python names are shorter than
  // the enumerators, while the edge_type getter returns the text from the native name table.
  return ClassDef<PyPlanEdge>("PlanEdge", kPlanEdgeDoc)
      .static_method<&make_edge<T::DataDependency>>("data", "Creates a DataDependency edge.", {"from_node", "to_node"})
      .static_method<&make_edge<T::CompletionDependency>>("completion", "Creates a CompletionDependency edge.",
                                                          {"from_node", "to_node"})
      .static_method<&make_edge<T::CoStart>>("co_start", "Creates a CoStart edge.", {"from_node", "to_node"})
      .getter<&edge_from>("from_node", "Source node id.")
      .getter<&edge_to>("to_node", "Target node id.")
      .getter<&edge_type>("edge_type", "Edge type as a string.")
      .repr<&edge_repr>();
}

ClassDef<plan::PyPlanNodeOutput> PyClass<plan::PyPlanNodeOutput>::define() {
  using namespace plan;
  // Both arguments are required. This is the only class in this group with equality registered,
  // and it goes through output_eq.
  return ClassDef<PyPlanNodeOutput>("PlanNodeOutput", kPlanNodeOutputDoc)
      .constructor<&make_output>({"source_node", "output_key"})
      .getter<&output_source>("source_node")
      .getter<&output_key>("output_key")
      .repr<&output_repr_full>()
      .equality<&output_eq>();
}

}  // namespace verided::py

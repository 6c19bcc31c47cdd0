/*
 * Exposes composed plans to Python: edge types, nodes, edges, and the plan that holds them. Each
 * Python class wraps one native value, and the free functions here build that value, read it or
 * format it. The `define()` functions at the end bind them to Python names. Text for an edge type
 * goes through one shared parser, whose error is passed up as a Python error value. A plan is
 * built either from wrapped nodes and edges, which are unwrapped into native vectors, or from JSON
 * read by the native type. The classes register getters but no setters, and reading nodes or edges
 * hands back fresh wrappers.
 */
#include "bindings/python/orchestration/composed_plan.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace composed_plan_ops {
namespace {

constexpr const char kEdgeTypeDoc[] =
    "Edge type in a composed plan.\n"
    "\n"
    "Values: ``\"data_dependency\"``, ``\"completion_dependency\"``.";
constexpr const char kNodeDoc[] = "A node in a composed plan.";
constexpr const char kEdgeDoc[] = "An edge in a composed plan.";
constexpr const char kPlanDoc[] = "A composed plan with nodes and edges.";

// The constructors also take the short forms; the JSON form does not.
constexpr std::array<std::string_view, 4> kEdgeTypeInputs{"data", "data_dependency", "completion",
                                                          "completion_dependency"};

// Turns text into an edge type through its position in `kEdgeTypeInputs`, so the order of that
// array carries meaning: the first two entries are data, the rest completion. For example,
// "data_dependency" is at 1 and gives `DataDependency`, while "completion" is at 2 and gives
// `CompletionDependency`. A spelling added to the data group must also raise the 2 below. Text
// outside the list returns the error from `named_choice_arg`.
std::expected<agents::ComposedEdgeType, ErrorValue> edge_type_arg(std::string_view text) {
  auto i = named_choice_arg(text, kEdgeTypeInputs, "edge type");
  if (!i) return std::unexpected(std::move(i.error()));
  return *i < 2 ? agents::ComposedEdgeType::DataDependency : agents::ComposedEdgeType::CompletionDependency;
}

// ---- OrchComposedEdgeType

std::expected<PyOrchComposedEdgeType, ErrorValue> make_edge_type(std::string name) {
  auto type = edge_type_arg(name);
  if (!type) return std::unexpected(std::move(type.error()));
  return PyOrchComposedEdgeType{*type};
}
// The spelling passed to the constructor is not kept, only the enum value, so types built from
// "data" and "data_dependency" give the same name and the same repr.
std::string edge_type_name_of(const PyOrchComposedEdgeType& t) { return std::string(agents::edge_type_name(t.type)); }
std::string edge_type_repr(const PyOrchComposedEdgeType& t) {
  return fmt::format("OrchComposedEdgeType('{}')", agents::edge_type_name(t.type));
}

// ---- OrchComposedNode

PyOrchComposedNode make_node(std::string node_id, std::uint64_t subtask_index, std::string description,
                             BoolArg optional) {
  // Takes the fields as given, with no check on an empty id or on the index, so it cannot fail and
  // returns a plain value rather than an `expected`.
  agents::ComposedNode node;
  node.node_id = std::move(node_id);
  node.subtask_index = subtask_index;
  node.description = std::move(description);
  node.optional = optional.value;
  return PyOrchComposedNode{std::move(node)};
}
std::string node_id_of(const PyOrchComposedNode& n) { return n.node.node_id; }
std::uint64_t node_subtask_index(const PyOrchComposedNode& n) { return n.node.subtask_index; }
std::string node_description(const PyOrchComposedNode& n) { return n.node.description; }
bool node_optional(const PyOrchComposedNode& n) { return n.node.optional; }
std::string node_repr(const PyOrchComposedNode& n) {
  return fmt::format("OrchComposedNode('{}', optional={})", n.node.node_id, bool_text(n.node.optional));
}

// ---- OrchComposedEdge

std::expected<PyOrchComposedEdge, ErrorValue> make_edge(std::string from_node, std::string to_node,
                                                        std::string edge_type) {
  // The type is parsed before the names are moved, so a bad type returns early and builds no edge.
  auto type = edge_type_arg(edge_type);
  if (!type) return std::unexpected(std::move(type.error()));
  // The inner braces fill the native edge by position: from, to, type. Both ends are strings, so
  // swapping them would still compile and would reverse the edge.
  return PyOrchComposedEdge{{std::move(from_node), std::move(to_node), *type}};
}
std::string edge_from(const PyOrchComposedEdge& e) { return e.edge.from; }
std::string edge_to(const PyOrchComposedEdge& e) { return e.edge.to; }
// Python gets an `OrchComposedEdgeType` object here, although the edge constructor takes the type
// as text; the text is read back through `edge.edge_type.name`.
PyOrchComposedEdgeType edge_type_of(const PyOrchComposedEdge& e) { return {e.edge.edge_type}; }
std::string edge_repr(const PyOrchComposedEdge& e) {
  return fmt::format("OrchComposedEdge({} -> {})", e.edge.from, e.edge.to);
}

// ---- OrchComposedPlan

PyOrchComposedPlan make_plan(std::string name, std::vector<PyOrchComposedNode> nodes,
                             std::vector<PyOrchComposedEdge> edges) {
  // Both vectors are taken by value, so their elements can be moved out without touching the
  // caller's objects. Order and duplicates are kept, and edge ends are not matched against node
  // ids here. Empty lists give an empty plan.
  agents::ComposedPlan plan;
  plan.name = std::move(name);
  plan.nodes.reserve(nodes.size());
  for (auto& n : nodes) plan.nodes.push_back(std::move(n.node));
  plan.edges.reserve(edges.size());
  for (auto& e : edges) plan.edges.push_back(std::move(e.edge));
  return PyOrchComposedPlan{std::move(plan)};
}
std::string plan_name(const PyOrchComposedPlan& p) { return p.plan.name; }
// Builds a new vector of copies on each read, so changing the result does not change the plan:
// after appending to `plan.nodes`, the next read has the old length. Code that loops should read
// it once and keep it.
std::vector<PyOrchComposedNode> plan_nodes(const PyOrchComposedPlan& p) {
  std::vector<PyOrchComposedNode> out;
  out.reserve(p.plan.nodes.size());
  for (const auto& n : p.plan.nodes) out.push_back({n});
  return out;
}
std::vector<PyOrchComposedEdge> plan_edges(const PyOrchComposedPlan& p) {
  std::vector<PyOrchComposedEdge> out;
  out.reserve(p.plan.edges.size());
  for (const auto& e : p.plan.edges) out.push_back({e});
  return out;
}
std::string plan_to_json(const PyOrchComposedPlan& p) { return p.plan.to_json(); }
// A failed parse becomes a value error whose message is the native error text after "JSON error:
// "; no partial plan is returned.
std::expected<PyOrchComposedPlan, ErrorValue> plan_from_json(std::string_view json) {
  auto read = agents::ComposedPlan::from_json(json);
  if (!read) return std::unexpected(value_error("JSON error: " + read.error().to_string()));
  return PyOrchComposedPlan{std::move(*read)};
}
std::string plan_repr(const PyOrchComposedPlan& p) {
  // Shows counts rather than contents, so a plan "p" with two nodes and one edge prints as
  // `OrchComposedPlan('p', 2 nodes, 1 edges)`.
  return fmt::format("OrchComposedPlan('{}', {} nodes, {} edges)", p.plan.name, p.plan.nodes.size(),
                     p.plan.edges.size());
}

}  // namespace
}  // namespace composed_plan_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchComposedEdgeType> PyClass<orchestration::PyOrchComposedEdgeType>::define() {
  using namespace orchestration;
  using namespace orchestration::composed_plan_ops;
  return ClassDef<PyOrchComposedEdgeType>("OrchComposedEdgeType", kEdgeTypeDoc)
      .constructor<&make_edge_type>({"name"})
      .text_signature("OrchComposedEdgeType(name)")
      .getter<&edge_type_name_of>("name")
      .repr<&edge_type_repr>();
}

ClassDef<orchestration::PyOrchComposedNode> PyClass<orchestration::PyOrchComposedNode>::define() {
  using namespace orchestration;
  using namespace orchestration::composed_plan_ops;
  // The argument names follow the parameter order of `make_node`. The text signature is a separate
  // string, so a changed name or default must be edited in both places.
  return ClassDef<PyOrchComposedNode>("OrchComposedNode", kNodeDoc)
      .constructor<&make_node>({"node_id", "subtask_index", "description", arg("optional", false)})
      .text_signature("OrchComposedNode(node_id, subtask_index, description, optional=False)")
      .getter<&node_id_of>("node_id")
      .getter<&node_subtask_index>("subtask_index")
      .getter<&node_description>("description")
      .getter<&node_optional>("optional")
      .repr<&node_repr>();
}

ClassDef<orchestration::PyOrchComposedEdge> PyClass<orchestration::PyOrchComposedEdge>::define() {
  using namespace orchestration;
  using namespace orchestration::composed_plan_ops;
  // The default edge type is text and reaches `edge_type_arg` like any other value, so it must
  // stay one of the accepted spellings or calls that omit it would fail.
  return ClassDef<PyOrchComposedEdge>("OrchComposedEdge", kEdgeDoc)
      .constructor<&make_edge>({"from_node", "to_node", arg("edge_type", "data_dependency")})
      .text_signature("OrchComposedEdge(from_node, to_node, edge_type=\"data_dependency\")")
      .getter<&edge_from>("from_node")
      .getter<&edge_to>("to_node")
      .getter<&edge_type_of>("edge_type")
      .repr<&edge_repr>();
}

ClassDef<orchestration::PyOrchComposedPlan> PyClass<orchestration::PyOrchComposedPlan>::define() {
  using namespace orchestration;
  using namespace orchestration::composed_plan_ops;
  // `from_json` is static because it creates the plan, while `to_json` reads an existing one.
  return ClassDef<PyOrchComposedPlan>("OrchComposedPlan", kPlanDoc)
      .constructor<&make_plan>({"name", "nodes", "edges"})
      .text_signature("OrchComposedPlan(name, nodes, edges)")
      .getter<&plan_name>("name")
      .getter<&plan_nodes>("nodes")
      .getter<&plan_edges>("edges")
      .method<&plan_to_json>("to_json", "")
      .static_method<&plan_from_json>("from_json", "", {"json"})
      .repr<&plan_repr>();
}

}  // namespace verided::py

/*
 * Collects nodes, connections and cycle declarations as plain entries and turns them, in one
 * consuming build, into an immutable workflow. Adding an entry checks nothing, so a connection may
 * be added before its nodes. The build first gives ids their indices, then creates the node
 * instances, then checks the connections against them and adds edges, and finally derives the
 * levels, the incoming index and the condensation. Each stage uses the indices set by the earlier
 * ones, and the first failure ends the build with an error.
 */
#include "workflow/workflow_builder.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/nearest_name.hpp"
#include "workflow/definition.hpp"
#include "workflow/gate.hpp"
#include "core/text_forms.hpp"
#include "core/text_hash.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::workflow {

namespace {

constexpr std::string_view kGateType = "GateNode";
// The tag of a node type that forwards its inputs as its outputs, whatever their names.
constexpr std::string_view kPassThroughTag = "passthrough";
constexpr std::string_view kWorkflowTarget = "verided_core::workflow";

bool has_tag(const NodeMetadata& type, std::string_view tag) {
  return std::ranges::find(type.tags, tag) != type.tags.end();
}

// Settings may be absent, so their presence is tested before their flag. The port checks in build
// look at the tag alone: a type that is merely open still has its declared ports enforced.
bool takes_any_key(const NodeMetadata& type) {
  return has_tag(type, kPassThroughTag) || (type.settings && type.settings->open);
}

// A route between two non-gate ports: (source node, source output, target node, target input).
struct Route {
  // These are views into the builder's entries, which must outlive any set of routes made from
  // them.
  std::string_view source_node, source_output, target_node, target_input;
  friend bool operator==(const Route&, const Route&) = default;
};

struct RouteHash {
  std::size_t operator()(const Route& r) const {
    std::hash<std::string_view> h;
    std::size_t seed = h(r.source_node);
    // Shifting the running seed makes the hash depend on position, so a route and its reverse,
    // made of the same four texts, do not normally collide.
    for (std::string_view part : {r.source_output, r.target_node, r.target_input}) {
      seed ^= h(part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// Appends the full lower-case mapping of one upper-case scalar value.
void append_lower(std::string& out, char32_t c) {
  // One scalar value takes at most two UTF-16 units.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dest[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToLower(dest, 16, src, src_len, "", &status);
  // On failure the letter is kept as it was, so the name loses no character.
  if (U_FAILURE(status)) {
    core::utf8::append(out, c);
    return;
  }
  // Lowering one letter can give more than one scalar value, so the result is decoded in a loop.
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT_UNSAFE(dest, i, cp);
    core::utf8::append(out, static_cast<char32_t>(cp));
  }
}

// The first route through a gate that is also declared directly, or nullptr.
std::optional<BuildError> find_gate_bypass(const std::vector<WorkflowBuilder::NodeEntry>& nodes,
                                           const std::vector<WorkflowBuilder::ConnectionEntry>& connections) {
  std::unordered_map<std::string_view, std::size_t, core::TextHash, std::equal_to<>> gate_slot;
  for (const auto& node : nodes) {
    // The size is read before the insertion, so gates are numbered 0, 1, 2 in entry order and the
    // slot can index the vectors below.
    if (node.type_name == kGateType) gate_slot.emplace(node.node_id, gate_slot.size());
  }
  if (gate_slot.empty()) return std::nullopt;
  std::unordered_set<Route, RouteHash> direct;
  for (const auto& c : connections) {
    // Connections that touch a gate are not direct routes. As they are left out, a route with
    // another gate at either end never matches, and chains of gates are not followed.
    if (gate_slot.contains(c.source_node) || gate_slot.contains(c.target_node)) continue;
    direct.insert(Route{c.source_node, c.source_output, c.target_node, c.target_input});
  }
  // With no direct connection there is nothing that could go round a gate, so the grouping is
  // skipped.
  if (direct.empty()) return std::nullopt;
  // Connections into and out of each gate, in connection order.
  std::vector<std::vector<const WorkflowBuilder::ConnectionEntry*>> into(gate_slot.size());
  std::vector<std::vector<const WorkflowBuilder::ConnectionEntry*>> out_of(gate_slot.size());
  for (const auto& c : connections) {
    if (auto it = gate_slot.find(c.target_node); it != gate_slot.end()) into[it->second].push_back(&c);
    if (auto it = gate_slot.find(c.source_node); it != gate_slot.end()) out_of[it->second].push_back(&c);
  }
  // Walks the node entries instead of the hash map, so that the bypass reported first depends on
  // entry and connection order, not on hashing.
  for (const auto& node : nodes) {
    if (node.type_name != kGateType) continue;
    const std::size_t slot = gate_slot.at(node.node_id);
    for (const auto* c1 : into[slot]) {
      for (const auto* c2 : out_of[slot]) {
        // Every way into the gate is paired with every way out, whatever the gate's own port
        // names. With A.out to G.x and G.y to B.in, the route tried is A.out to B.in, which is
        // reported if that connection is also declared directly.
        const Route route{c1->source_node, c1->source_output, c2->target_node, c2->target_input};
        if (direct.contains(route)) {
          return BuildError(build_errors::GateBypassed{node.node_id, std::string(route.source_node),
                                                       std::string(route.source_output),
                                                       std::string(route.target_node),
                                                       std::string(route.target_input)});
        }
      }
    }
  }
  return std::nullopt;
}

// The indices of `ids` in ascending order of id. Ids are sorted by their first eight bytes
// read as one big-endian number (shorter ids padded with zeros, which orders them as the
// bytes do), and only ids sharing those eight bytes are compared in full: sorting thousands
// of ids then costs integer compares instead of a text compare each.
std::vector<NodeIndex> ascending_by_id(std::span<const core::SharedText> ids) {
  struct Key {
    std::uint64_t prefix;
    NodeIndex index;
  };
  std::vector<Key> keys(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string_view id = ids[i].view();
    std::uint64_t prefix = 0;
    // The first byte ends up highest: "ab" gives 0x6162000000000000, which sorts below "b" at
    // 0x6200000000000000. The unsigned cast keeps bytes above 0x7F from being sign-extended over
    // the earlier ones.
    for (std::size_t b = 0; b < 8; ++b)
      prefix = (prefix << 8) | (b < id.size() ? static_cast<unsigned char>(id[b]) : 0u);
    keys[i] = Key{prefix, static_cast<NodeIndex>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // This also settles ids that differ only in trailing zero bytes, which the padding makes
    // equal; the shorter one comes first.
    return ids[a.index].view() < ids[b.index].view();
  });
  std::vector<NodeIndex> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

// The registered types spelt closest to an unknown one, for its error.
std::vector<std::string> nearest_types(const NodeRegistry& registry, std::string_view unknown) {
  const std::vector<std::string_view> known = registry.list_types();
  std::vector<std::string> out;
  for (std::string_view name : core::nearest_names(unknown, known, 3)) out.emplace_back(name);
  return out;
}

// Why a connection may not use `port` of `node`: a node that declares ports of this direction
// has only those, and a misspelt name would carry nothing; one that declares none takes any
// name (its ports come with its configuration or its inputs).
std::optional<std::string> undeclared_port(std::string_view direction, std::string_view port, std::string_view node,
                                           const std::vector<ParamDef>& declared) {
  if (declared.empty()) return std::nullopt;
  auto named = [&](const ParamDef& p) { return p.name.view() == port; };
  if (std::any_of(declared.begin(), declared.end(), named)) return std::nullopt;
  // The names are gathered only once the port is refused, so a valid connection does not pay for
  // the list.
  std::vector<std::string> names;
  names.reserve(declared.size());
  for (const ParamDef& p : declared) names.push_back(p.name.str());
  return fmt::format("node '{}' has no {} {}; its declared {}s are {}", node, direction,
                     core::text_forms::string_debug(port), direction, core::text_forms::string_list_debug(names));
}

// The same judgement of an output port, where a node that declares none may still know a name
// it never produces.
std::optional<std::string> undeclared_output(std::string_view port, std::string_view node_id, const Node& node) {
  if (!node.output_params().empty()) return undeclared_port("output", port, node_id, node.output_params());
  if (auto why = node.refuse_undeclared_output(port))
    return fmt::format("node '{}' has no output {}; {}", node_id, core::text_forms::string_debug(port), *why);
  return std::nullopt;
}

}  // namespace

// Lowers each upper-case letter and puts an underscore before it unless it stands at the start.
// Runs of capitals are not grouped, so "HTTPNode" becomes "h_t_t_p_node". Invalid UTF-8 is copied
// through unchanged.
std::string snake_case_type_name(std::string_view type_name) {
  std::string out;
  out.reserve(type_name.size() + 4);
  for (std::size_t i = 0; i < type_name.size();) {
    const core::utf8::Sequence seq = core::utf8::next(type_name, i);
    // ASCII is settled by a range test and only other characters need the ICU lookup. That lookup
    // tests the Uppercase property, which also covers characters that are not letters, such as the
    // Roman numeral U+2160.
    if (seq.valid && (seq.scalar < 0x80 ? (seq.scalar >= 'A' && seq.scalar <= 'Z')
                                        : u_isUUppercase(static_cast<UChar32>(seq.scalar)) != 0)) {
      if (i != 0) out += '_';
      if (seq.scalar < 0x80) {
        out += static_cast<char>(seq.scalar - 'A' + 'a');
      } else {
        append_lower(out, seq.scalar);
      }
    } else {
      out.append(type_name.substr(i, seq.length));
    }
    // Steps over the whole sequence, so a multi-byte character is handled once. The decoder must
    // report a length of at least one even for invalid bytes, or the loop would not end.
    i += seq.length;
  }
  return out;
}

WorkflowBuilder& WorkflowBuilder::add_node(std::string_view type_name, std::string_view node_id, core::ValueMap config) {
  nodes_.push_back(NodeEntry{std::string(type_name), std::string(node_id), std::move(config)});
  return *this;
}

std::string WorkflowBuilder::add_node_auto_id(std::string_view type_name, core::ValueMap config) {
  // One counter serves all types: at 3, a "GateNode" gets "gate_node_3" and the next call uses 4
  // whatever its type. The id is not compared with those given by hand; a clash ends the build as
  // a duplicate id.
  std::string id = fmt::format("{}_{}", snake_case_type_name(type_name), auto_id_counter_);
  ++auto_id_counter_;
  add_node(type_name, id, std::move(config));
  return id;
}

WorkflowBuilder& WorkflowBuilder::connect(std::string_view source_node, std::string_view source_output,
                                          std::string_view target_node, std::string_view target_input) {
  connections_.push_back(ConnectionEntry{std::string(source_node), std::string(source_output),
                                         std::string(target_node), std::string(target_input)});
  return *this;
}

WorkflowBuilder& WorkflowBuilder::connect_when(std::string_view source_node, std::string_view source_output,
                                               std::string_view target_node, std::string_view target_input,
                                               const GatePredicate& when) {
  // The id is made from all four ends, so adding the same conditional connection twice gives the
  // same id twice, and the build refuses it as a duplicate.
  std::string gate_id = fmt::format("__gate__{}__{}__{}__{}", source_node, source_output, target_node, target_input);
  core::ValueMap config;
  config.insert("when", when.to_value());
  add_node(kGateType, gate_id, std::move(config));
  // The gate's input and output both take the source output's name: a.out to b.in becomes a.out to
  // gate.out, then gate.out to b.in. Declaring a.out to b.in directly as well is what
  // find_gate_bypass reports.
  connect(source_node, source_output, gate_id, source_output);
  connect(gate_id, source_output, target_node, target_input);
  return *this;
}

Result<std::shared_ptr<const Workflow>, BuildError> WorkflowBuilder::build(const NodeRegistry& registry) && {
  // The builder is spent whatever the outcome: take its content.
  std::vector<NodeEntry> nodes = std::move(nodes_);
  std::vector<ConnectionEntry> connections = std::move(connections_);
  std::vector<CycleDeclaration> declarations = std::move(declarations_);
  const bool enable_cycles = enable_cycles_;
  // A moved-from vector is only guaranteed to be in some valid state, so clearing is what makes
  // the builder surely empty.
  nodes_.clear();
  connections_.clear();
  declarations_.clear();

  observability::emit(observability::Level::Info, kWorkflowTarget, "build",
                      {{"node_count", std::to_string(nodes.size())},
                       {"connection_count", std::to_string(connections.size())}});

  if (nodes.empty()) return unexpected(BuildError(build_errors::EmptyWorkflow{}));

  // Uses new because the constructor is private and open to this friend class but not to
  // std::make_shared. Each early return below discards the object, so no caller sees a partly
  // filled workflow.
  std::shared_ptr<Workflow> wf(new Workflow());
  wf->ids_.reserve(nodes.size());
  for (const NodeEntry& entry : nodes) wf->ids_.emplace_back(entry.node_id);
  wf->index_by_id_.reset(nodes.size());
  // Stopping at the graph's limit keeps the cast to NodeIndex in range. A larger workflow passes
  // this loop and is refused in the node loop below, when i reaches the limit.
  for (std::size_t i = 0; i < nodes.size() && i < Digraph::kMaxCount; ++i) {
    // A true result means that the id was already in the index.
    if (wf->index_by_id_.insert(wf->ids_, static_cast<NodeIndex>(i))) {
      return unexpected(BuildError(build_errors::DuplicateNodeId{nodes[i].node_id}));
    }
  }
  wf->by_id_ = ascending_by_id(wf->ids_);

  wf->graph_.reserve(nodes.size(), connections.size());
  wf->instances_.reserve(nodes.size());
  // A pass-through type forwards whatever it receives: its ports are the run's, not its own.
  std::vector<bool> forwards_any_port;
  forwards_any_port.reserve(nodes.size());
  wf->configs_.reserve(nodes.size());
  wf->config_params_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeEntry& entry = nodes[i];
    // The type is looked up before the size limit is tested, so an unknown type beyond the limit
    // is still reported as unknown.
    const NodeMetadata* type = registry.has_type(entry.type_name);
    if (type == nullptr) {
      return unexpected(BuildError(build_errors::UnknownNodeType{entry.type_name, nearest_types(registry, entry.type_name)}));
    }
    forwards_any_port.push_back(has_tag(*type, kPassThroughTag));
    if (i >= Digraph::kMaxCount) {
      return unexpected(BuildError(build_errors::NodeCreationFailed{
          entry.node_id, entry.type_name,
          NodeError::resource_limit("workflow graph nodes", std::to_string(Digraph::kMaxCount))}));
    }
    // The configuration is needed here and is moved into the workflow only after creation has
    // succeeded.
    auto created = registry.create(entry.type_name, entry.config);
    if (!created) {
      return unexpected(BuildError(
          build_errors::NodeCreationFailed{entry.node_id, entry.type_name, std::move(created.error())}));
    }
    // These pushes, with the id stored earlier, keep slot i of every per-node array and node i of
    // the graph on the same entry. A new per-node array has to be filled here too.
    wf->graph_.add_node();
    wf->instances_.push_back(std::move(*created));
    wf->configs_.push_back(std::move(entry.config));
    wf->config_params_.push_back(type->config);
    wf->takes_any_key_.push_back(takes_any_key(*type));
  }

  wf->edges_.reserve(connections.size());
  // Chains repeat the same port names; consecutive repeats share one text.
  core::SharedText last_output, last_input;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionEntry& c = connections[i];
    auto invalid = [&](std::string reason) {
      return unexpected(BuildError(build_errors::InvalidConnection{c.source_node, c.source_output, c.target_node,
                                                                   c.target_input, std::move(reason)}));
    };
    const auto source = wf->index_by_id_.find(wf->ids_, c.source_node);
    if (!source) {
      return invalid(fmt::format("source node '{}' does not exist in the workflow", c.source_node));
    }
    const auto target = wf->index_by_id_.find(wf->ids_, c.target_node);
    if (!target) {
      return invalid(fmt::format("target node '{}' does not exist in the workflow", c.target_node));
    }
    if (i >= Digraph::kMaxCount) {
      return invalid(fmt::format("the workflow graph holds at most {} connections", Digraph::kMaxCount));
    }
    // A forwarding node is exempt even if it declares ports. Other nodes are judged by the ports
    // of the created instance, which is why all nodes are created before any connection is read.
    if (auto refused = forwards_any_port[*source] ? std::nullopt
                                                  : undeclared_output(c.source_output, c.source_node,
                                                                      *wf->instances_[*source])) {
      return invalid(std::move(*refused));
    }
    if (auto refused = forwards_any_port[*target] ? std::nullopt
                                                  : undeclared_port("input", c.target_input, c.target_node,
                                                                    wf->instances_[*target]->input_params())) {
      return invalid(std::move(*refused));
    }
    // Only the previous connection is compared: for outputs "out", "out", "err" the first two
    // edges share one text and the third makes its own.
    if (last_output != c.source_output) last_output = core::SharedText(c.source_output);
    if (last_input != c.target_input) last_input = core::SharedText(c.target_input);
    // The edge and its port names are added together, so that edge e of the graph matches
    // edges_[e].
    wf->graph_.add_edge(*source, *target);
    wf->edges_.push_back(Workflow::EdgePorts{last_output, last_input});
  }

  // Comes after the connection loop, so unknown nodes and ports are reported first. Only the
  // configurations have been moved out of `nodes` by now; the ids and type names it compares are
  // still whole.
  if (auto bypass = find_gate_bypass(nodes, connections)) return unexpected(std::move(*bypass));

  const Digraph& g = wf->graph_;
  // The cycles switch matters only when no topological order exists. An acyclic graph built with
  // the switch on still gets its order and is not marked cyclic; a cyclic one leaves topo_ empty.
  if (auto topo = topological_order(g)) {
    wf->levels_ = acyclic_levels(g, *topo);
    wf->topo_ = std::move(*topo);
    wf->cyclic_ = false;
  } else if (enable_cycles) {
    wf->levels_ = cyclic_levels(g);
    wf->cyclic_ = true;
  } else {
    std::vector<std::string> ids;
    for (NodeIndex n : nodes_on_cycles(g)) ids.push_back(wf->ids_[n].str());
    return unexpected(BuildError(build_errors::CycleDetected{std::move(ids)}));
  }

  const std::size_t n = g.node_count();
  // The connections into all nodes share one array, and node i owns the range from offset i up to
  // offset i + 1. With 2, 0 and 1 incoming connections the offsets are 0, 2, 2, 3, so the node
  // without any gets an empty range.
  wf->incoming_offsets_.assign(n + 1, 0);
  wf->incoming_.reserve(g.edge_count());
  for (NodeIndex node = 0; node < n; ++node) {
    wf->incoming_offsets_[node] = static_cast<std::uint32_t>(wf->incoming_.size());
    // The order of the graph's in-edge chain becomes the order in which incoming() lists the
    // connections.
    for (EdgeIndex e = g.first_in(node); e != Digraph::kEnd; e = g.next_in(e)) {
      wf->incoming_.push_back(IncomingConnection{wf->edges_[e].source_output, wf->edges_[e].target_input, g.source(e)});
    }
  }
  // Closes the range of the last node, for which incoming() reads this extra entry.
  wf->incoming_offsets_[n] = static_cast<std::uint32_t>(wf->incoming_.size());

  // An acyclic graph without declarations condenses to nothing; skip the component search.
  if (wf->cyclic_ || !declarations.empty()) {
    // Must run before the declarations are moved into the workflow below. Declarations on an
    // acyclic graph come here as well, so condense can still refuse them.
    auto condensed = condense(g, wf->ids_, declarations);
    if (!condensed) return unexpected(std::move(condensed.error()));
    wf->condensation_ = std::move(*condensed);
  }
  wf->declarations_ = std::move(declarations);
  wf->enable_cycles_ = enable_cycles;
  return std::shared_ptr<const Workflow>(std::move(wf));
}

// Replays the definition through the ordinary calls and checks nothing, so its mistakes surface in
// build. The version text is not read. Gates come back as plain nodes with their two connections,
// not through connect_when.
WorkflowBuilder WorkflowBuilder::from_definition(const WorkflowDefinition& definition) {
  WorkflowBuilder b;
  b.nodes_.reserve(definition.nodes.size());
  for (const auto& node : definition.nodes) b.add_node(node.type_name, node.node_id, node.config);
  b.connections_.reserve(definition.connections.size());
  for (const auto& c : definition.connections) b.connect(c.source_node, c.source_output, c.target_node, c.target_input);
  b.enable_cycles_ = definition.enable_cycles;
  for (const auto& group : definition.cycle_groups) b.declarations_.push_back(group.to_declaration());
  return b;
}

// Copies the entries in the order they were added, whether or not they would build. Call it before
// build, which takes them away. Type names are written as given to add_node, whereas the built
// workflow writes the name each instance reports.
WorkflowDefinition WorkflowBuilder::to_definition() const {
  WorkflowDefinition d;
  d.version = "1.0";
  d.nodes.reserve(nodes_.size());
  for (const auto& node : nodes_) d.nodes.push_back(NodeDefinition{node.type_name, node.node_id, node.config});
  d.connections.reserve(connections_.size());
  for (const auto& c : connections_) {
    d.connections.push_back(ConnectionDefinition{c.source_node, c.source_output, c.target_node, c.target_input});
  }
  d.enable_cycles = enable_cycles_;
  for (const auto& decl : declarations_) d.cycle_groups.push_back(CycleGroupDefinition::from_declaration(decl));
  return d;
}

}  // namespace verided::workflow

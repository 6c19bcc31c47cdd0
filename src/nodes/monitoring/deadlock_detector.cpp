// DeadlockDetectorNode: builds the wait-for graph of a list of resource-wait edges (one
// vertex per process, one arc from waiter to holder per edge) and reports its cycles as
// lists of process names, with the sorted set of processes on them and a suggestion.
//
// The cycle search is a depth-first walk over the vertices in the order they were added,
// taking each vertex's arcs newest first, that reports one cycle for every arc closing onto
// the current path. Visited vertices are never entered again, so not every cycle of the
// graph is listed, but one is whenever the graph has one. The walk keeps its own stack:
// the path can be as long as the input's longest chain of waits, far deeper than a thread's
// stack could recurse.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using builtin::Describe;
using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kDeadlockTypeName = "DeadlockDetectorNode";
constexpr std::string_view kEdges = "edges";

// There is one detection method; a `detection_algorithm` naming another is refused rather
// than run as this one.
const workflow::NodeSettings& deadlock_settings() {
  static const workflow::NodeSettings declared{{
      {.key = std::string(kEdges),
       .kind = settings::SettingKind::Array,
       .description = "Resource-wait edges: [{holder, waiter, resource}]",
       .required = true,
       .element = settings::SettingKind::Object,
       .members = {{.key = "holder", .kind = settings::SettingKind::Text, .description = "The process holding"},
                   {.key = "waiter", .kind = settings::SettingKind::Text, .description = "The process waiting"},
                   {.key = "resource", .description = "The resource waited for; it decides no cycle"}}},
      {.key = "detection_algorithm",
       .kind = settings::SettingKind::Word,
       .description = "Detection method: cycle_detection (default)",
       .default_value = Value::from_str("cycle_detection"),
       .words = {"cycle_detection"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> deadlock_outputs(Describe d) {
  return builtin::make_params(
      {{"deadlock_detected", K::Boolean, false, std::nullopt, "Whether a deadlock was detected"},
       {"cycles", ParamType::array_of(ParamType::array_of(K::String)), false, std::nullopt,
        "List of detected cycles (each is a list of process IDs)"},
       {"involved_processes", ParamType::array_of(K::String), false, std::nullopt, "All processes involved in deadlocks"},
       {"resolution_suggestion", K::String, false, std::nullopt, "Suggested resolution for detected deadlocks"}},
      d);
}

// ---- the edges ----

// The resource an edge waits for decides no cycle and no output shows it, so it is not kept.
struct WaitEdge {
  std::string holder;
  std::string waiter;
};

// Every Object item gives an edge from its holder to its waiter; other items are skipped.
// The graph keeps views of the names, so the edges stay put once read.
Result<std::vector<WaitEdge>, NodeError> read_edges(const core::Array& items) {
  std::vector<WaitEdge> edges;
  edges.reserve(items.size());
  node_util::SkippedElements skipped("verided_nodes::monitoring", kDeadlockTypeName, kEdges);
  for (std::size_t position = 0; position < items.size(); ++position) {
    const ValueMap* fields = items[position].if_object();
    if (fields == nullptr) {
      skipped.note(position, "not an object");
      continue;
    }
    // An edge without its names is refused: a stand-in name would make every such edge one
    // vertex waiting on itself, a deadlock that is not there.
    const std::string place = fmt::format("{}[{}]", kEdges, position);
    VERIDED_TRY(holder, node_config::member_text(*fields, place, "holder"));
    VERIDED_TRY(waiter, node_config::member_text(*fields, place, "waiter"));
    edges.push_back({holder->str(), waiter->str()});
  }
  skipped.report();
  return edges;
}

// ---- the wait-for graph ----

using Vertex = std::size_t;

// Vertices numbered in the order added, each with its outgoing arcs (their targets) in the
// order added.
class WaitForGraph {
 public:
  // The vertex of the name, added when new. The name's text must outlive the graph.
  Vertex vertex(std::string_view name) {
    auto [it, added] = index_.try_emplace(name, names_.size());
    if (added) {
      names_.push_back(name);
      arcs_.emplace_back();
    }
    return it->second;
  }
  void add_arc(Vertex from, Vertex to) { arcs_[from].push_back(to); }

  std::size_t size() const { return names_.size(); }
  std::string_view name(Vertex v) const { return names_[v]; }
  const std::vector<Vertex>& arcs(Vertex v) const { return arcs_[v]; }

 private:
  std::unordered_map<std::string_view, Vertex> index_;
  std::vector<std::string_view> names_;
  std::vector<std::vector<Vertex>> arcs_;
};

// Holders before waiters in order of first appearance, then one arc per edge.
WaitForGraph build_graph(const std::vector<WaitEdge>& edges) {
  WaitForGraph graph;
  for (const WaitEdge& edge : edges) {
    graph.vertex(edge.holder);
    graph.vertex(edge.waiter);
  }
  for (const WaitEdge& edge : edges) graph.add_arc(graph.vertex(edge.waiter), graph.vertex(edge.holder));
  return graph;
}

// ---- the cycle search ----

using Cycle = std::vector<Vertex>;

class CycleSearch {
 public:
  explicit CycleSearch(const WaitForGraph& graph)
      : graph_(graph), visited_(graph.size(), false), path_position_(graph.size(), kOffPath) {}

  std::vector<Cycle> run() {
    for (Vertex u = 0; u < graph_.size(); ++u)
      if (!visited_[u]) visit(u);
    return std::move(cycles_);
  }

 private:
  static constexpr std::size_t kOffPath = SIZE_MAX;

  // One vertex on the path and how many of its arcs, counted from the oldest, are still
  // to be examined: the arcs go newest first, so the count runs down.
  struct Frame {
    Vertex vertex;
    std::size_t arcs_left;
  };

  void enter(Vertex v) {
    visited_[v] = true;
    path_position_[v] = path_.size();
    path_.push_back({v, graph_.arcs(v).size()});
  }

  void leave() {
    path_position_[path_.back().vertex] = kOffPath;
    path_.pop_back();
  }

  // The depth-first visit of `root`, in the order a recursive visit would take.
  void visit(Vertex root) {
    enter(root);
    while (!path_.empty()) {
      Frame& top = path_.back();
      if (top.arcs_left == 0) {
        leave();
        continue;
      }
      const Vertex target = graph_.arcs(top.vertex)[--top.arcs_left];
      if (!visited_[target]) {
        enter(target);
      } else if (path_position_[target] != kOffPath) {
        record_cycle(path_position_[target]);
      }
    }
  }

  // The path from the vertex the arc closes onto to its end.
  void record_cycle(std::size_t from) {
    Cycle cycle;
    cycle.reserve(path_.size() - from);
    for (std::size_t i = from; i < path_.size(); ++i) cycle.push_back(path_[i].vertex);
    cycles_.push_back(std::move(cycle));
  }

  const WaitForGraph& graph_;
  std::vector<bool> visited_;
  std::vector<std::size_t> path_position_;
  std::vector<Frame> path_;
  std::vector<Cycle> cycles_;
};

// ---- the report ----

// Every process on any cycle, once, in ascending byte order.
std::vector<std::string_view> involved_processes(const WaitForGraph& graph, const std::vector<Cycle>& cycles) {
  std::vector<std::string_view> names;
  for (const Cycle& cycle : cycles)
    for (Vertex v : cycle) names.push_back(graph.name(v));
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string resolution_suggestion(std::size_t involved, bool deadlocked) {
  if (!deadlocked) return "No deadlock detected.";
  return fmt::format(
      "Deadlock detected involving {} processes. Consider releasing resources in a consistent order or using "
      "timeout-based acquisition.",
      involved);
}

Value names_value(const std::vector<std::string_view>& names) {
  core::Array out;
  out.reserve(names.size());
  for (std::string_view name : names) out.emplace_back(name);
  return Value(std::move(out));
}

Value cycles_value(const WaitForGraph& graph, const std::vector<Cycle>& cycles) {
  core::Array out;
  out.reserve(cycles.size());
  for (const Cycle& cycle : cycles) {
    core::Array names;
    names.reserve(cycle.size());
    for (Vertex v : cycle) names.emplace_back(graph.name(v));
    out.emplace_back(std::move(names));
  }
  return Value(std::move(out));
}

// Holds only the inputs: nothing of the node is needed.
async::Task<NodeResult> detect_deadlocks(const settings::Values&, settings::Values, ValueMap inputs) {
  VERIDED_CO_TRY(items, data_list(inputs, kEdges));
  VERIDED_CO_TRY(read, read_edges(**items));
  const std::vector<WaitEdge> edges = std::move(*read);
  const WaitForGraph graph = build_graph(edges);
  const std::vector<Cycle> cycles = CycleSearch(graph).run();
  const std::vector<std::string_view> involved = involved_processes(graph, cycles);
  co_return node_util::map_of("deadlock_detected", !cycles.empty(), "cycles", cycles_value(graph, cycles),
                               "involved_processes", names_value(involved), "resolution_suggestion",
                               resolution_suggestion(involved.size(), !cycles.empty()));
}

DeclaredType deadlock_type() {
  return declared_type(kDeadlockTypeName, deadlock_settings(), &deadlock_outputs, &detect_deadlocks);
}

}  // namespace

workflow::NodeMetadata deadlock_detector_metadata() { return declared_type_metadata(deadlock_type()); }

std::unique_ptr<workflow::NodeFactory> deadlock_detector_factory() { return declared_factory(deadlock_type()); }

}  // namespace verided::nodes::monitoring

/*
 * Turns subtasks into a plan graph by sending one structured request and reading the JSON reply
 * against the same subtask list. compose refuses an empty list, awaits the reply and hands it to
 * read_reply, which builds the nodes, then adds the reply's edges, then the subtasks' own
 * dependencies. A subtask's position ties it all together: the same index stands for it in the
 * prompt, the reply and the node ids. Replies of the wrong shape give a parse error, edges with
 * impossible indices a plan-validation error, and the first failure ends the reading.
 */
#include "pellix/agents/planning/composer.hpp"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pellix/agents/planning/reply_schemas.hpp"

namespace verided::pellix::agents {

namespace structured_llm = executor::structured_llm;
using core::json::Json;
using executor::OrchestrationError;

namespace {

OrchestrationError composition_reply_error(std::string message) {
  return OrchestrationError::structured_output_parse_failed(0, std::move(message));
}

OrchestrationError plan_error(std::string message) {
  return OrchestrationError::with_text(OrchestrationError::Kind::PlanValidationFailed, std::move(message));
}

// Nodes and edge ends both take their ids from here, so they agree: index 2 is "node-2" in either
// place. A second way of writing ids would leave edges pointing at no node.
std::string node_id(std::uint64_t index) { return "node-" + std::to_string(index); }

// A member holding a JSON integer that fits an unsigned 64-bit value.
std::optional<std::uint64_t> index_member(const Json& edge, std::string_view name) {
  const Json* value = edge.find(name);
  if (value == nullptr) return std::nullopt;
  // An integer may be held as signed or unsigned, so both forms are tried. The sign test has to
  // precede the cast, which would turn -1 into 18446744073709551615.
  if (const std::int64_t* i = value->if_int(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const std::uint64_t* u = value->if_uint(); u != nullptr) return *u;
  return std::nullopt;
}

// The names are compared exactly, including case. An unknown one gives nullopt, which
// add_reply_edge turns into an error rather than picking a default type.
std::optional<ComposedEdgeType> edge_type_named(std::string_view name) {
  if (name == "data_dependency") return ComposedEdgeType::DataDependency;
  if (name == "completion_dependency") return ComposedEdgeType::CompletionDependency;
  return std::nullopt;
}

// The edges of a plan with the (from, to) pairs already taken: a pair is kept once, with
// the type it first came with.
class EdgeList {
 public:
  void add(std::uint64_t from, std::uint64_t to, ComposedEdgeType type) {
    // insert tells whether the pair is new, so a repeat is dropped without an error. Pairs are
    // directed: 0 -> 1 and 1 -> 0 count as two.
    if (!pairs_.insert({from, to}).second) return;
    edges_.push_back(ComposedEdge{node_id(from), node_id(to), type});
  }
  // Call this last: the edges are moved out while pairs_ keeps its entries, so a pair added again
  // afterwards would be dropped although its edge is gone.
  std::vector<ComposedEdge> take() { return std::move(edges_); }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
      // Multiplying one half keeps the hash from being symmetric; with a plain XOR, (1, 2) and (2,
      // 1) would collide. The unsigned product may wrap, which is harmless in a hash.
      return std::hash<std::uint64_t>()(p.first) ^ (std::hash<std::uint64_t>()(p.second) * 0x9E3779B97F4A7C15ULL);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> pairs_;
  std::vector<ComposedEdge> edges_;
};

// Checks one reply edge against the n subtasks and adds it.
Result<void, OrchestrationError> add_reply_edge(const Json& edge, std::size_t n, EdgeList& edges) {
  const auto from = index_member(edge, "from_index");
  if (!from) return unexpected(composition_reply_error("edge missing 'from_index'"));
  const auto to = index_member(edge, "to_index");
  if (!to) return unexpected(composition_reply_error("edge missing 'to_index'"));
  // With 3 subtasks the valid indices are 0 to 2, so an edge 0 -> 3 is refused with "max 2".
  // compose turns away an empty list beforehand, so n - 1 does not wrap on that path.
  if (*from >= n || *to >= n) {
    return unexpected(plan_error(fmt::format("edge index out of bounds: {} -> {}, max {}", *from, *to, n - 1)));
  }
  if (*from == *to) return unexpected(plan_error(fmt::format("self-edge not allowed: {} -> {}", *from, *to)));
  const Json* type = edge.find("edge_type");
  if (type == nullptr || !type->is_string()) return unexpected(composition_reply_error("edge missing 'edge_type'"));
  const auto parsed = edge_type_named(type->as_string());
  if (!parsed) return unexpected(composition_reply_error(fmt::format("unknown edge_type: '{}'", type->as_string())));
  edges.add(*from, *to, *parsed);
  return {};
}

// The non-negative integers of a reply's "optional_nodes" array; anything else is passed over.
std::unordered_set<std::uint64_t> optional_indices(const Json& reply) {
  // Being a set, it absorbs repeated indices. An index beyond the last subtask may enter it but
  // has no effect, because build_nodes only asks about positions that exist.
  std::unordered_set<std::uint64_t> out;
  const Json* listed = reply.find("optional_nodes");
  if (listed == nullptr || !listed->is_array()) return out;
  for (const Json& element : listed->as_array()) {
    if (const std::int64_t* i = element.if_int(); i != nullptr && *i >= 0) out.insert(static_cast<std::uint64_t>(*i));
    if (const std::uint64_t* u = element.if_uint(); u != nullptr) out.insert(*u);
  }
  return out;
}

std::vector<ComposedNode> build_nodes(std::span<const Subtask> subtasks,
                                      std::span<const std::optional<DesignedAgentSpec>> agent_specs,
                                      const std::unordered_set<std::uint64_t>& optional) {
  std::vector<ComposedNode> nodes;
  nodes.reserve(subtasks.size());
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    ComposedNode node;
    node.node_id = node_id(i);
    node.subtask_index = i;
    node.description = subtasks[i].description;
    node.optional = optional.contains(i);
    // The specification list may be shorter than the subtasks, so the bound is tested before the
    // element is read. The specification is copied into shared storage, so the node does not
    // depend on the caller's span.
    if (i < agent_specs.size() && agent_specs[i]) node.agent_spec = std::make_shared<const DesignedAgentSpec>(*agent_specs[i]);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace

std::string Composer::subtask_listing(std::span<const Subtask> subtasks) {
  std::string out;
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    if (i > 0) out += '\n';
    // The number in front is the index the model must use in its edges. Subtask 3 with complexity
    // 0.5 and dependencies 0 and 2 reads "  3: Merge (complexity: 0.5, deps: [0, 2])".
    out += fmt::format("  {}: {} (complexity: {:.1f}, deps: [{}])", i, subtasks[i].description,
                       subtasks[i].complexity, fmt::join(subtasks[i].dependencies, ", "));
  }
  return out;
}

structured_llm::StructuredRequest Composer::request(std::span<const Subtask> subtasks) const {
  structured_llm::StructuredRequest r;
  r.prompt = "Compose an execution plan from these subtasks:\n\n" + subtask_listing(subtasks) +
             "\n\nCreate edges and identify optional nodes. Use subtask indices (0-based).";
  r.system_prompt = std::string(kSystemPrompt);
  r.response_schema = composition_schema();
  r.max_retries = max_retries_;
  return r;
}

Result<ComposedPlan, OrchestrationError> Composer::read_reply(
    const Json& reply, std::span<const Subtask> subtasks, std::span<const std::optional<DesignedAgentSpec>> agent_specs) {
  const Json* name = reply.find("name");
  if (name == nullptr || !name->is_string()) {
    return unexpected(composition_reply_error("missing 'name' string in composition output"));
  }
  ComposedPlan plan;
  plan.name = name->as_string();
  // A missing or malformed "optional_nodes" leaves all nodes required, whereas a missing name or
  // edge list fails the whole reply.
  plan.nodes = build_nodes(subtasks, agent_specs, optional_indices(reply));
  const Json* edges = reply.find("edges");
  if (edges == nullptr || !edges->is_array()) {
    return unexpected(composition_reply_error("missing 'edges' array in composition output"));
  }
  EdgeList collected;
  for (const Json& edge : edges->as_array()) {
    if (auto added = add_reply_edge(edge, subtasks.size(), collected); !added) return unexpected(std::move(added.error()));
  }
  // The subtasks' own dependencies, already bounded by the decomposition reader.
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    // The edge runs from the dependency d to the subtask i that needs it. These come after the
    // reply's edges, so the model's type wins for a shared pair: if it gave 0 -> 1 as a completion
    // dependency, subtask 1 listing 0 does not change that.
    for (const std::size_t d : subtasks[i].dependencies) collected.add(d, i, ComposedEdgeType::DataDependency);
  }
  plan.edges = collected.take();
  return plan;
}

// Both lists are taken by value and so live in the coroutine frame: they are read again after the
// wait, when the caller's own objects may be gone.
async::Task<Result<ComposedPlan, OrchestrationError>> Composer::compose(
    std::vector<Subtask> subtasks, std::vector<std::optional<DesignedAgentSpec>> agent_specs) const {
  if (subtasks.empty()) co_return unexpected(plan_error("cannot compose plan from zero subtasks"));
  auto asking = structured_llm::chat_structured<Json>(client_, request(subtasks));
  auto reply = co_await std::move(asking);
  if (!reply) co_return unexpected(std::move(reply.error()));
  co_return read_reply(*reply, subtasks, agent_specs);
}

}  // namespace verided::pellix::agents

/*
 * Builds plans, rules on their state changes, words their errors and turns them into JSON and
 * back. A plan starts in Plan::create and grows through add_node and add_edge, which both refresh
 * modified_at; can_transition_to only answers whether a move is allowed and leaves making it to
 * the caller. Writing nests: the plan's write_json calls those of its nodes and edges, and a
 * node's calls that of its state. Reading goes the other way through core::json::read, guided by
 * the records and FieldReader specialisations in the header, so a member added to a type has to be
 * added both there and in the writer here.
 */
#include "pellix/l3/plan.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "pellix/l3/internal/json_in.hpp"
#include "pellix/l3/internal/json_out.hpp"

namespace verided::core::json {

// The position of the name found in kEdgeTypeNames becomes the enum value, so that array and the
// enumerators must stay in the same order: "CoStart" is at index 2 and EdgeType::CoStart is 2. On
// failure out keeps its old value.
bool FieldReader<pellix::l3::EdgeType>::read(Reader& r, pellix::l3::EdgeType& out) {
  std::size_t index = 0;
  if (!pellix::l3::detail::read_unit_enum(r, pellix::l3::kEdgeTypeNames, index)) return false;
  out = static_cast<pellix::l3::EdgeType>(index);
  return true;
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

using detail::key;

using detail::to_text;

namespace {

// Works for a variant whose alternatives all declare kVariant; one without it fails to compile.
// The view points at a static constant, so it stays valid after the state itself is gone.
template <class V>
std::string_view label_of(const V& v) {
  return std::visit([]<class Alt>(const Alt&) { return Alt::kVariant; }, v);
}

}  // namespace

std::string_view PlanNodeState::label() const { return label_of(value); }

// Lists the ending states by type, so an alternative added later counts as not terminal until it
// is named here.
bool PlanNodeState::is_terminal() const {
  return std::holds_alternative<Completed>(value) || std::holds_alternative<Failed>(value) ||
         std::holds_alternative<Skipped>(value);
}

std::string PlanStateTransitionError::message() const {
  return fmt::format("invalid plan state transition from {} to {}", from, to);
}

std::string_view PlanState::label() const { return label_of(value); }

bool PlanState::is_terminal() const {
  return std::holds_alternative<Completed>(value) || std::holds_alternative<Failed>(value) ||
         std::holds_alternative<Cancelled>(value);
}

// Only the kinds of the two states are compared; payloads such as results or failed_nodes play no
// part. Staying put is allowed for Draft alone: Executing to Executing is refused. A terminal
// state matches none of the branches, so allowed stays false and any target is refused.
Result<void, PlanStateTransitionError> PlanState::can_transition_to(const PlanState& target) const {
  const std::size_t to = target.value.index();
  // Wrapping the alternative in a Variant yields its index without writing positions by hand:
  // Draft{} gives 0 and Suspended{} gives 5, and both follow along if the variant is reordered.
  auto is = [&](auto alt) { return to == Variant(alt).index(); };
  bool allowed = false;
  if (std::holds_alternative<Draft>(value)) {
    allowed = is(Draft{}) || is(Validated{});
  } else if (std::holds_alternative<Validated>(value)) {
    allowed = is(Draft{}) || is(Executing{});
  } else if (std::holds_alternative<Executing>(value)) {
    allowed = is(Completed{}) || is(Failed{}) || is(Suspended{}) || is(Cancelled{});
  } else if (std::holds_alternative<Suspended>(value)) {
    allowed = is(Executing{}) || is(Cancelled{});
  }
  if (allowed) return {};
  return unexpected(PlanStateTransitionError{std::string(label()), std::string(target.label())});
}

std::string PlanState::serialize() const { return to_text(*this); }

Result<PlanState, ReadError> deserialize_plan_state(std::string_view text) { return core::json::read<PlanState>(text); }

// The state is not set here: a default-constructed variant holds its first alternative, so Pending
// must stay first in PlanNodeState::Variant.
PlanNode PlanNode::create(std::string node_id, AgentSpec agent_spec, bool optional) {
  PlanNode node;
  node.node_id = std::move(node_id);
  node.agent_spec = std::move(agent_spec);
  node.optional = optional;
  return node;
}

Result<PlanNode, ReadError> PlanNode::deserialize(std::string_view text) { return core::json::read<PlanNode>(text); }
Result<PlanEdge, ReadError> PlanEdge::deserialize(std::string_view text) { return core::json::read<PlanEdge>(text); }

std::string ValidationError::debug() const {
  return "ValidationError { invariant: " + core::text_forms::string_debug(invariant) +
         ", message: " + core::text_forms::string_debug(message) + " }";
}

// What node and other mean depends on kind; for InvalidState they hold the expected and the actual
// state rather than node ids.
std::string PlanError::message() const {
  switch (kind) {
    case Kind::DuplicateNode: return "duplicate node ID: " + node;
    case Kind::NodeNotFound: return "node not found: " + node;
    case Kind::EdgeNotFound: return fmt::format("edge not found: {} -> {}", node, other);
    case Kind::ValidationFailed: {
      std::string list = "[";
      // The separator goes before each entry but the first, so two errors read "[a, b]" and an
      // empty list reads "[]".
      for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) list += ", ";
        list += errors[i].debug();
      }
      return "validation failed: " + list + "]";
    }
    case Kind::InvalidState: return fmt::format("invalid state: expected {}, got {}", node, other);
    case Kind::StateTransition: return "state transition error: " + transition.message();
    case Kind::RunningNodeProtection: return fmt::format("running node protection: node {} is Running", node);
    case Kind::CycleDetected: return "modification would create cycle";
    case Kind::EnvelopeViolation: return "envelope violation: " + node;
    case Kind::BatchFailed:
      // Recurses into the wrapped error: index 2 around a DuplicateNode for "a" reads "batch
      // modification failed at index 2: duplicate node ID: a". A null inner leaves nothing after
      // the colon.
      return fmt::format("batch modification failed at index {}: {}", index, inner ? inner->message() : "");
  }
  // Reached only if kind holds a value outside the enumerators. With no default label above,
  // compilers can warn when a new kind lacks a case.
  return {};
}

Plan Plan::create(std::string name, dravel::ConstraintEnvelope envelope, PlanGradient gradient) {
  Plan plan;
  plan.plan_id = core::Uuid::new_v4();
  plan.name = std::move(name);
  plan.envelope = std::move(envelope);
  plan.gradient = std::move(gradient);
  plan.created_at = detail::now_utc();
  // Copied rather than read from the clock again, so a new plan has two exactly equal times.
  plan.modified_at = plan.created_at;
  return plan;
}

// The lookup comes before anything is changed, so a refused node leaves both the map and
// modified_at alone. The map key is the node's own node_id, and a later change to one must be
// matched in the other.
Result<void, PlanError> Plan::add_node(PlanNode node) {
  if (nodes.contains(node.node_id)) {
    PlanError e;
    e.kind = PlanError::Kind::DuplicateNode;
    e.node = node.node_id;
    return unexpected(std::move(e));
  }
  // The id is copied first because the node is moved into the map in the same call that needs its
  // key.
  std::string id = node.node_id;
  nodes.emplace(std::move(id), std::move(node));
  modified_at = detail::now_utc();
  return {};
}

// Equal edges are kept side by side, and the order of the calls is the order in which they are
// written out.
void Plan::add_edge(PlanEdge edge) {
  edges.push_back(std::move(edge));
  modified_at = detail::now_utc();
}

// Returns null for an unknown id. The pointer refers into the map: it survives later insertions,
// even when they rehash, but not the removal of that node or the end of the plan.
const PlanNode* Plan::node(std::string_view id) const {
  auto it = nodes.find(std::string(id));
  return it == nodes.end() ? nullptr : &it->second;
}

std::vector<std::string> Plan::node_ids() const {
  std::vector<std::string> ids;
  ids.reserve(nodes.size());
  for (const auto& [id, _] : nodes) ids.push_back(id);
  // The map iterates in no specified order, so sorting makes the result repeatable. The comparison
  // is bytewise, not numeric: "n10" comes before "n2".
  std::sort(ids.begin(), ids.end());
  return ids;
}

// An alternative with data becomes an object with one member named after it, such as
// {"Failed":{"error":"timeout"}}; the others become a bare string such as "Running". A new
// alternative with fields needs its own branch, since the last one writes the name alone.
void write_json(std::string& out, const PlanNodeState& state) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        if constexpr (std::is_same_v<Alt, PlanNodeState::Completed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "output");
          core::json::write(out, alt.output);
          // The first brace closes the body opened above, the second the outer object that
          // open_variant leaves open.
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, PlanNodeState::Failed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "error");
          core::json::write_string(out, alt.error);
          out += "}}";
        } else if constexpr (std::is_same_v<Alt, PlanNodeState::Skipped>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "reason");
          core::json::write_string(out, alt.reason);
          out += "}}";
        } else {
          core::json::write_string(out, Alt::kVariant);
        }
      },
      state.value);
}

void write_json(std::string& out, const PlanState& state) {
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        if constexpr (std::is_same_v<Alt, PlanState::Completed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "results");
          out += '{';
          for (const auto& [id, value] : alt.results) {
            key(out, id);
            core::json::write(out, value);
          }
          // Three levels end here: the results map, the variant's body and the outer object. With
          // no results the text is {"Completed":{"results":{}}}.
          out += "}}}";
        } else if constexpr (std::is_same_v<Alt, PlanState::Failed>) {
          detail::open_variant(out, Alt::kVariant);
          out += '{';
          key(out, "failed_nodes");
          detail::write_strings(out, alt.failed_nodes);
          out += "}}";
        } else {
          core::json::write_string(out, Alt::kVariant);
        }
      },
      state.value);
}

void write_json(std::string& out, const PlanEdge& edge) {
  out += '{';
  key(out, "from");
  core::json::write_string(out, edge.from);
  key(out, "to");
  core::json::write_string(out, edge.to);
  key(out, "edge_type");
  // Uses the enum value as an index into the names, the reverse of the reader above, and needs a
  // value from 0 to 2.
  core::json::write_string(out, kEdgeTypeNames[static_cast<std::size_t>(edge.edge_type)]);
  out += '}';
}

// No commas are written between members here, because key takes care of the separator.
void write_json(std::string& out, const PlanNode& node) {
  out += '{';
  key(out, "node_id");
  core::json::write_string(out, node.node_id);
  key(out, "agent_spec");
  write_json(out, node.agent_spec);
  key(out, "input_mapping");
  out += '{';
  for (const auto& [input, source] : node.input_mapping) {
    key(out, input);
    out += '{';
    key(out, "source_node");
    core::json::write_string(out, source.source_node);
    key(out, "output_key");
    core::json::write_string(out, source.output_key);
    out += '}';
  }
  out += '}';
  key(out, "state");
  write_json(out, node.state);
  key(out, "instance_id");
  // A missing instance is written as an explicit null, so the member is present either way.
  if (node.instance_id) {
    detail::write_uuid(out, *node.instance_id);
  } else {
    out += "null";
  }
  key(out, "optional");
  out += node.optional ? "true" : "false";
  key(out, "retry_count");
  core::json::write_unsigned(out, node.retry_count);
  out += '}';
}

void write_json(std::string& out, const Plan& plan) {
  out += '{';
  key(out, "plan_id");
  detail::write_uuid(out, plan.plan_id);
  key(out, "name");
  core::json::write_string(out, plan.name);
  key(out, "envelope");
  dravel::write_json(out, plan.envelope);
  key(out, "gradient");
  write_json(out, plan.gradient);
  key(out, "nodes");
  out += '{';
  // Nodes come out in the map's unspecified order, so two equal plans can give different text.
  // Compare plans with ==, not by their serialized form.
  for (const auto& [id, node] : plan.nodes) {
    key(out, id);
    write_json(out, node);
  }
  out += '}';
  key(out, "edges");
  out += '[';
  for (std::size_t i = 0; i < plan.edges.size(); ++i) {
    // Array elements have no key to place the separator, so the comma is written by hand before
    // each edge but the first.
    if (i) out += ',';
    write_json(out, plan.edges[i]);
  }
  out += ']';
  key(out, "state");
  write_json(out, plan.state);
  key(out, "created_at");
  detail::write_time(out, plan.created_at);
  key(out, "modified_at");
  detail::write_time(out, plan.modified_at);
  key(out, "suspension");
  if (plan.suspension) {
    write_json(out, *plan.suspension);
  } else {
    out += "null";
  }
  out += '}';
}

std::string Plan::serialize() const { return to_text(*this); }
Result<Plan, ReadError> Plan::deserialize(std::string_view text) { return core::json::read<Plan>(text); }

}  // namespace verided::pellix::l3

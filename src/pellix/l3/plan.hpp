// Plans: directed graphs of agent tasks (PlanNode, each carrying an AgentSpec) joined by
// dependency edges (PlanEdge), bounded by a constraint envelope and governed by a gradient,
// with a lifecycle state (PlanState) and, while suspended, a suspension record.
//
// Plain values. Building adds nodes and edges without looking at the plan's state; the
// structural check is validate_plan (pellix/topo_sort.hpp). PlanState::can_transition_to is
// the rule for whoever moves a plan: Draft -> Draft | Validated; Validated -> Draft |
// Executing; Executing -> Completed | Failed | Suspended | Cancelled; Suspended -> Executing |
// Cancelled; the terminal states go nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "dravel/constraint_envelope.hpp"
#include "pellix/l3/agent_spec.hpp"
#include "pellix/l3/gradient.hpp"
#include "pellix/l3/suspension.hpp"

namespace verided::pellix::l3 {

// A reference to one output of another node.
struct PlanNodeOutput {
  std::string source_node;
  std::string output_key;
  friend bool operator==(const PlanNodeOutput&, const PlanNodeOutput&) = default;
  static constexpr auto json_record() {
    using R = PlanNodeOutput;
    return core::json::record<R>("PlanNodeOutput", core::json::required("source_node", &R::source_node),
                                 core::json::required("output_key", &R::output_key));
  }
};

enum class EdgeType : std::uint8_t {
  DataDependency,        // the target starts once the source completed successfully
  CompletionDependency,  // the target starts once the source completed, whatever the outcome
  CoStart,               // the target starts when the source starts
};
inline constexpr std::array<std::string_view, 3> kEdgeTypeNames = {"DataDependency", "CompletionDependency",
                                                                   "CoStart"};
// DataDependency and CompletionDependency; CoStart only coordinates.
inline bool is_dependency(EdgeType t) { return t != EdgeType::CoStart; }

struct PlanEdge {
  std::string from;
  std::string to;
  EdgeType edge_type = EdgeType::DataDependency;

  static Result<PlanEdge, ReadError> deserialize(std::string_view text);
  friend bool operator==(const PlanEdge&, const PlanEdge&) = default;
  static constexpr auto json_record() {
    using R = PlanEdge;
    return core::json::record<R>("PlanEdge", core::json::required("from", &R::from), core::json::required("to", &R::to),
                                 core::json::required("edge_type", &R::edge_type));
  }
};

struct PlanNodeState {
  struct Pending {
    static constexpr std::string_view kVariant = "Pending";
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Ready {
    static constexpr std::string_view kVariant = "Ready";
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Running {
    static constexpr std::string_view kVariant = "Running";
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Completed {
    static constexpr std::string_view kVariant = "Completed";
    Json output;
    friend bool operator==(const Completed&, const Completed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Completed>("variant PlanNodeState::Completed",
                                           core::json::required("output", &Completed::output));
    }
  };
  struct Failed {
    static constexpr std::string_view kVariant = "Failed";
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Failed>("variant PlanNodeState::Failed", core::json::required("error", &Failed::error));
    }
  };
  struct Skipped {
    static constexpr std::string_view kVariant = "Skipped";
    std::string reason;
    friend bool operator==(const Skipped&, const Skipped&) = default;
    static constexpr auto json_record() {
      return core::json::record<Skipped>("variant PlanNodeState::Skipped",
                                         core::json::required("reason", &Skipped::reason));
    }
  };
  using Variant = std::variant<Pending, Ready, Running, Completed, Failed, Skipped>;
  Variant value;

  std::string_view label() const;
  bool is_terminal() const;
  friend bool operator==(const PlanNodeState&, const PlanNodeState&) = default;
};

// "invalid plan state transition from {from} to {to}".
struct PlanStateTransitionError {
  std::string from;
  std::string to;
  std::string message() const;
  friend bool operator==(const PlanStateTransitionError&, const PlanStateTransitionError&) = default;
};

struct PlanState {
  struct Draft {
    static constexpr std::string_view kVariant = "Draft";
    friend bool operator==(const Draft&, const Draft&) = default;
  };
  struct Validated {
    static constexpr std::string_view kVariant = "Validated";
    friend bool operator==(const Validated&, const Validated&) = default;
  };
  struct Executing {
    static constexpr std::string_view kVariant = "Executing";
    friend bool operator==(const Executing&, const Executing&) = default;
  };
  struct Completed {
    static constexpr std::string_view kVariant = "Completed";
    std::unordered_map<std::string, Json> results;  // outputs by node id
    friend bool operator==(const Completed&, const Completed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Completed>("variant PlanState::Completed",
                                           core::json::required("results", &Completed::results));
    }
  };
  struct Failed {
    static constexpr std::string_view kVariant = "Failed";
    std::vector<std::string> failed_nodes;
    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto json_record() {
      return core::json::record<Failed>("variant PlanState::Failed",
                                        core::json::required("failed_nodes", &Failed::failed_nodes));
    }
  };
  struct Suspended {
    static constexpr std::string_view kVariant = "Suspended";
    friend bool operator==(const Suspended&, const Suspended&) = default;
  };
  struct Cancelled {
    static constexpr std::string_view kVariant = "Cancelled";
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Variant = std::variant<Draft, Validated, Executing, Completed, Failed, Suspended, Cancelled>;
  Variant value;

  std::string_view label() const;
  bool is_terminal() const;
  Result<void, PlanStateTransitionError> can_transition_to(const PlanState& target) const;

  std::string serialize() const;
  friend bool operator==(const PlanState&, const PlanState&) = default;
};

Result<PlanState, ReadError> deserialize_plan_state(std::string_view text);

struct PlanNode {
  std::string node_id;
  AgentSpec agent_spec;
  std::unordered_map<std::string, PlanNodeOutput> input_mapping;
  PlanNodeState state;
  std::optional<core::Uuid> instance_id;
  bool optional = false;
  std::uint64_t retry_count = 0;

  // Pending, no inputs, no instance, no retries.
  static PlanNode create(std::string node_id, AgentSpec agent_spec, bool optional = false);
  // Maps the input `key` to another node's output, replacing an earlier mapping of `key`.
  void add_input(std::string key, PlanNodeOutput source) { input_mapping.insert_or_assign(std::move(key), std::move(source)); }
  bool is_terminal() const { return state.is_terminal(); }

  static Result<PlanNode, ReadError> deserialize(std::string_view text);
  friend bool operator==(const PlanNode&, const PlanNode&) = default;
  static constexpr auto json_record() {
    using R = PlanNode;
    namespace j = core::json;
    return j::record<R>("PlanNode", j::required("node_id", &R::node_id), j::required("agent_spec", &R::agent_spec),
                        j::required("input_mapping", &R::input_mapping), j::required("state", &R::state),
                        j::optional_member("instance_id", &R::instance_id), j::required("optional", &R::optional),
                        j::with_reader(j::required("retry_count", &R::retry_count), &j::read_usize));
  }
};

// One structural problem of a plan: an invariant code ("INV-PLAN-05") and a message.
struct ValidationError {
  std::string invariant;
  std::string message;
  // "[INV-PLAN-05] plan must have at least one node"
  std::string display() const { return "[" + invariant + "] " + message; }
  // ValidationError { invariant: "INV-PLAN-05", message: "..." }
  std::string debug() const;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// The refusals of plan building and modification, each with its display text.
struct PlanError {
  enum class Kind : std::uint8_t {
    DuplicateNode,          // node
    NodeNotFound,           // node
    EdgeNotFound,           // node -> other
    ValidationFailed,       // errors
    InvalidState,           // node = expected, other = actual
    StateTransition,        // transition
    RunningNodeProtection,  // node
    CycleDetected,
    EnvelopeViolation,  // node = text
    BatchFailed,        // index, inner
  };
  Kind kind = Kind::CycleDetected;
  std::string node;
  std::string other;
  std::vector<ValidationError> errors;
  PlanStateTransitionError transition;
  std::uint64_t index = 0;
  std::shared_ptr<const PlanError> inner;

  std::string message() const;
};

struct Plan {
  core::Uuid plan_id;
  std::string name;
  dravel::ConstraintEnvelope envelope;
  PlanGradient gradient;
  std::unordered_map<std::string, PlanNode> nodes;
  std::vector<PlanEdge> edges;
  PlanState state;
  core::UtcNanos created_at{};
  core::UtcNanos modified_at{};
  std::optional<SuspensionRecord> suspension;

  // An empty Draft plan with a fresh random id, created and modified now.
  static Plan create(std::string name, dravel::ConstraintEnvelope envelope, PlanGradient gradient);

  // Refuses a node whose id the plan already has (DuplicateNode), leaving the plan as it was.
  Result<void, PlanError> add_node(PlanNode node);
  // Appends the edge unchecked (validate_plan reports dangling, self and cyclic edges).
  void add_edge(PlanEdge edge);

  const PlanNode* node(std::string_view id) const;
  // Ascending byte order.
  std::vector<std::string> node_ids() const;
  std::size_t node_count() const { return nodes.size(); }
  std::size_t edge_count() const { return edges.size(); }
  bool is_empty() const { return nodes.empty(); }

  std::string serialize() const;
  static Result<Plan, ReadError> deserialize(std::string_view text);
  friend bool operator==(const Plan&, const Plan&) = default;

  static constexpr auto json_record() {
    using R = Plan;
    namespace j = core::json;
    return j::record<R>("Plan", j::required("plan_id", &R::plan_id), j::required("name", &R::name),
                        j::required("envelope", &R::envelope), j::required("gradient", &R::gradient),
                        j::required("nodes", &R::nodes), j::required("edges", &R::edges),
                        j::required("state", &R::state), j::required("created_at", &R::created_at),
                        j::required("modified_at", &R::modified_at), j::optional("suspension", &R::suspension));
  }
};

void write_json(std::string& out, const PlanNodeState& state);
void write_json(std::string& out, const PlanState& state);
void write_json(std::string& out, const PlanEdge& edge);
void write_json(std::string& out, const PlanNode& node);
void write_json(std::string& out, const Plan& plan);

}  // namespace verided::pellix::l3

namespace verided::core::json {

template <>
struct FieldReader<pellix::l3::EdgeType> {
  static bool read(Reader& r, pellix::l3::EdgeType& out);
};
template <>
struct FieldReader<pellix::l3::PlanNodeState> {
  static bool read(Reader& r, pellix::l3::PlanNodeState& out) { return read_tagged_enum(r, out.value); }
};
template <>
struct FieldReader<pellix::l3::PlanState> {
  static bool read(Reader& r, pellix::l3::PlanState& out) { return read_tagged_enum(r, out.value); }
};

}  // namespace verided::core::json

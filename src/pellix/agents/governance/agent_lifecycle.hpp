// AgentLifecycleManager: the registry of the agents that governed orchestration spawns, one
// record per agent, created for a plan node, moved through its states and terminated
// together with all its descendants. Records are never removed, so the total count includes
// ended agents.
//
// States: Pending, Running and Waiting are active; Completed, Failed (with a detail) and
// Terminated (with a reason) are terminal and final. Any active state may move to any state.
//
// Node namespaces: a plan node gets at most one agent within a namespace. Node ids repeat
// between runs of one plan, so every run opens its own namespace with begin_run() and spawns
// into it; the records (and node assignments) of earlier runs stay. The manager starts with
// one namespace open, which the spawns without an explicit namespace use until the next
// begin_run().
//
// Thread safety: shared by handle, callable from any thread. Three parts each behind their
// own reader-writer lock: the limit, the agents and the node index. A spawn reads the limit
// first, then holds the agents and the node-index locks together; transitions and
// terminations do all their work under the agents write lock, so a termination is atomic
// with respect to spawns and transitions. No lock is held while calling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

using executor::OrchestrationError;

struct LifecycleState {
  enum class Kind : std::uint8_t { Pending = 0, Running = 1, Waiting = 2, Completed = 3, Failed = 4, Terminated = 5 };
  Kind kind = Kind::Pending;
  std::string text;  // Failed: the detail; Terminated: the reason

  static LifecycleState pending() { return {Kind::Pending, {}}; }
  static LifecycleState running() { return {Kind::Running, {}}; }
  static LifecycleState waiting() { return {Kind::Waiting, {}}; }
  static LifecycleState completed() { return {Kind::Completed, {}}; }
  static LifecycleState failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
  static LifecycleState terminated(std::string reason) { return {Kind::Terminated, std::move(reason)}; }

  bool is_active() const { return kind < Kind::Completed; }
  bool is_terminal() const { return !is_active(); }
  // "Pending", "Running", ... as messages show it.
  std::string_view display_name() const;
  // "pending", "running", ... as the bindings name the variant.
  std::string_view variant_name() const;
  friend bool operator==(const LifecycleState&, const LifecycleState&) = default;
};

struct AgentRecord {
  LifecycleState state;
  std::string node_id;
  std::string spec_id;
  std::vector<core::Uuid> children;  // in spawn order
  core::Uuid agent_id;
  core::UtcNanos spawned_at{};
  std::optional<core::UtcNanos> terminated_at;  // set on entering a terminal state
  std::optional<core::Uuid> parent_id;
  friend bool operator==(const AgentRecord&, const AgentRecord&) = default;
};

// The node namespace of one run (see the header comment).
struct NodeNamespace {
  std::uint64_t id = 0;
  friend bool operator==(const NodeNamespace&, const NodeNamespace&) = default;
};

class AgentLifecycleManager {
 public:
  AgentLifecycleManager() = default;
  AgentLifecycleManager(const AgentLifecycleManager&) = delete;
  AgentLifecycleManager& operator=(const AgentLifecycleManager&) = delete;

  // Opens a fresh node namespace, makes it the current one and answers it.
  NodeNamespace begin_run();
  NodeNamespace current_run() const;

  // A new Pending agent for the node in the current namespace (or in `ns`). Refused when the
  // limit of active agents is reached ("max agents exceeded: ...") or the node already has
  // an agent in that namespace (governance violation). A parent without a record is kept
  // as the record's parent_id and otherwise ignored.
  Result<core::Uuid, OrchestrationError> spawn_for_node(std::string node_id, std::string spec_id,
                                                        std::optional<core::Uuid> parent_id = std::nullopt);
  Result<core::Uuid, OrchestrationError> spawn_for_node(NodeNamespace ns, std::string node_id, std::string spec_id,
                                                        std::optional<core::Uuid> parent_id = std::nullopt);

  // Moves an active agent to `new_state` (stamping terminated_at for a terminal one).
  Result<void, OrchestrationError> transition(const core::Uuid& agent_id, LifecycleState new_state);
  // Terminates the agent (unless already terminal) and every active descendant; answers the
  // descendants breadth-first, level by level in children order, terminal ones included.
  Result<std::vector<core::Uuid>, OrchestrationError> terminate(const core::Uuid& agent_id, std::string_view reason);

  std::optional<AgentRecord> get_record(const core::Uuid& agent_id) const;
  // Copies of every record, ended ones included, in no defined order: the snapshot the
  // orphan sweep derives its candidates from.
  std::vector<AgentRecord> records() const;
  // Every active agent with its state, in no defined order.
  std::vector<std::pair<core::Uuid, LifecycleState>> active_agents() const;
  std::size_t count_active() const;
  std::size_t count_total() const;

  void set_max_agents(std::optional<std::uint64_t> limit);
  std::optional<std::uint64_t> max_agents() const;

 private:
  std::size_t count_active_locked() const;

  mutable std::shared_mutex limit_mu_;
  std::optional<std::uint64_t> limit_;

  mutable std::shared_mutex agents_mu_;
  std::unordered_map<std::string, AgentRecord> agents_;  // by hyphenated agent id

  mutable std::shared_mutex index_mu_;
  // namespace id -> node id -> agent id
  std::unordered_map<std::uint64_t, std::unordered_map<std::string, core::Uuid>> node_index_;
  std::uint64_t current_namespace_ = 0;
  std::uint64_t last_namespace_ = 0;
};

}  // namespace verided::pellix::agents

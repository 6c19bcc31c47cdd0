/*
 * Registers spawned agents and moves them through their states. A spawn checks the active limit
 * and the node index, then writes the record, the parent's child list and the index entry under
 * both locks, taking the agents lock first. The child lists are what terminate walks to end a
 * whole subtree. Neither ending an agent nor opening a run removes index entries, so a node whose
 * agent has ended still refuses a second spawn in the same namespace.
 */
#include "pellix/agents/governance/agent_lifecycle.hpp"

#include <array>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "pellix/agents/governance/internal/utc_now.hpp"

namespace verided::pellix::agents {

namespace {

// Both name tables are indexed by the numeric value of Kind and must change together with it.
constexpr std::array<std::string_view, 6> kLifecycleDisplayNames = {"Pending",   "Running", "Waiting",
                                                                    "Completed", "Failed",  "Terminated"};
constexpr std::array<std::string_view, 6> kLifecycleVariantNames = {"pending",   "running", "waiting",
                                                                    "completed", "failed",  "terminated"};

OrchestrationError node_already_assigned(std::string_view node_id) {
  return OrchestrationError::governance_violation(fmt::format("node '{}' already has an assigned agent", node_id));
}

void end_record(AgentRecord& record, LifecycleState state, core::UtcNanos at) {
  record.state = std::move(state);
  record.terminated_at = at;
}

}  // namespace

std::string_view LifecycleState::display_name() const { return kLifecycleDisplayNames[static_cast<std::size_t>(kind)]; }
std::string_view LifecycleState::variant_name() const { return kLifecycleVariantNames[static_cast<std::size_t>(kind)]; }

NodeNamespace AgentLifecycleManager::begin_run() {
  std::unique_lock lock(index_mu_);
  // Opened ids count up from 1, because 0 is the namespace in use from construction.
  current_namespace_ = ++last_namespace_;
  return NodeNamespace{current_namespace_};
}

NodeNamespace AgentLifecycleManager::current_run() const {
  std::shared_lock lock(index_mu_);
  return NodeNamespace{current_namespace_};
}

Result<core::Uuid, OrchestrationError> AgentLifecycleManager::spawn_for_node(std::string node_id, std::string spec_id,
                                                                             std::optional<core::Uuid> parent_id) {
  // The index lock is released before the other overload takes it again, so a begin_run in between
  // leaves this agent in the earlier namespace. Passing an explicit namespace avoids that
  // dependence on timing.
  return spawn_for_node(current_run(), std::move(node_id), std::move(spec_id), parent_id);
}

Result<core::Uuid, OrchestrationError> AgentLifecycleManager::spawn_for_node(NodeNamespace ns, std::string node_id,
                                                                             std::string spec_id,
                                                                             std::optional<core::Uuid> parent_id) {
  // Read before the other locks are taken, so a limit changed after this line applies only to
  // later spawns.
  const std::optional<std::uint64_t> limit = max_agents();
  const core::Uuid id = core::Uuid::new_v4();
  const core::UtcNanos now = detail::governance_utc_now();

  std::unique_lock agents_lock(agents_mu_);
  // Both locks stay held from the checks to the last insert; otherwise two concurrent spawns could
  // both pass the limit or both claim the node.
  std::unique_lock index_lock(index_mu_);
  if (limit) {
    // The count spans all namespaces. It uses the locked helper because count_active would lock
    // agents_mu_ a second time on this thread. With a limit of 2 and two active agents the next
    // spawn is refused, and a limit of 0 refuses every spawn.
    const std::size_t active = count_active_locked();
    if (active >= *limit) return unexpected(OrchestrationError::max_agents_exceeded(*limit, active));
  }
  auto& nodes = node_index_[ns.id];
  if (nodes.contains(node_id)) return unexpected(node_already_assigned(node_id));

  agents_.emplace(id.to_string(), AgentRecord{LifecycleState::pending(), node_id, std::move(spec_id), {}, id, now,
                                              std::nullopt, parent_id});
  if (parent_id) {
    if (auto parent = agents_.find(parent_id->to_string()); parent != agents_.end()) {
      parent->second.children.push_back(id);
    }
  }
  nodes.emplace(std::move(node_id), id);
  return id;
}

Result<void, OrchestrationError> AgentLifecycleManager::transition(const core::Uuid& agent_id,
                                                                   LifecycleState new_state) {
  std::unique_lock lock(agents_mu_);
  auto it = agents_.find(agent_id.to_string());
  if (it == agents_.end()) return unexpected(OrchestrationError::agent_instance_not_found(agent_id));
  AgentRecord& record = it->second;
  // Terminal states are final, here and in terminate, so terminated_at is written at most once per
  // record.
  if (record.state.is_terminal()) {
    return unexpected(OrchestrationError::with_text(
        OrchestrationError::Kind::InvalidStateTransition,
        fmt::format("agent {} is in terminal state {}, cannot transition to {}", agent_id.to_string(),
                    record.state.display_name(), new_state.display_name())));
  }
  if (new_state.is_terminal()) record.terminated_at = detail::governance_utc_now();
  record.state = std::move(new_state);
  return {};
}

Result<std::vector<core::Uuid>, OrchestrationError> AgentLifecycleManager::terminate(const core::Uuid& agent_id,
                                                                                     std::string_view reason) {
  std::unique_lock lock(agents_mu_);
  auto source = agents_.find(agent_id.to_string());
  if (source == agents_.end()) return unexpected(OrchestrationError::agent_instance_not_found(agent_id));

  std::vector<core::Uuid> descendants;
  // The walk needs no visited set: an agent's id is generated inside its spawn and joins at most
  // one parent's list, so the children form a tree. If A has children B and C, and B has child D,
  // terminating A answers B, C, D.
  std::deque<core::Uuid> queue(source->second.children.begin(), source->second.children.end());
  while (!queue.empty()) {
    const core::Uuid next = queue.front();
    queue.pop_front();
    descendants.push_back(next);
    if (auto child = agents_.find(next.to_string()); child != agents_.end()) {
      queue.insert(queue.end(), child->second.children.begin(), child->second.children.end());
    }
  }

  const core::UtcNanos now = detail::governance_utc_now();
  // A source that has already ended keeps its state, reason and end time, yet its active
  // descendants are still terminated below.
  if (source->second.state.is_active()) end_record(source->second, LifecycleState::terminated(std::string(reason)), now);
  // The id is that of the agent terminate was called on, so a grandchild's reason does not name
  // its direct parent.
  const std::string cascade_reason = fmt::format("cascade: parent {} terminated: {}", agent_id.to_string(), reason);
  for (const auto& id : descendants) {
    auto child = agents_.find(id.to_string());
    if (child != agents_.end() && child->second.state.is_active()) {
      end_record(child->second, LifecycleState::terminated(cascade_reason), now);
    }
  }
  return descendants;
}

std::optional<AgentRecord> AgentLifecycleManager::get_record(const core::Uuid& agent_id) const {
  std::shared_lock lock(agents_mu_);
  auto it = agents_.find(agent_id.to_string());
  if (it == agents_.end()) return std::nullopt;
  return it->second;
}

std::vector<AgentRecord> AgentLifecycleManager::records() const {
  std::shared_lock lock(agents_mu_);
  std::vector<AgentRecord> out;
  out.reserve(agents_.size());
  for (const auto& [key, record] : agents_) out.push_back(record);
  return out;
}

std::vector<std::pair<core::Uuid, LifecycleState>> AgentLifecycleManager::active_agents() const {
  std::shared_lock lock(agents_mu_);
  std::vector<std::pair<core::Uuid, LifecycleState>> out;
  for (const auto& [key, record] : agents_) {
    if (record.state.is_active()) out.emplace_back(record.agent_id, record.state);
  }
  return out;
}

// The caller must hold agents_mu_, shared or exclusive. This scans ended records too, so spawns
// under a limit slow down as the registry grows.
std::size_t AgentLifecycleManager::count_active_locked() const {
  std::size_t n = 0;
  for (const auto& [key, record] : agents_) n += record.state.is_active() ? 1 : 0;
  return n;
}

std::size_t AgentLifecycleManager::count_active() const {
  std::shared_lock lock(agents_mu_);
  return count_active_locked();
}

std::size_t AgentLifecycleManager::count_total() const {
  std::shared_lock lock(agents_mu_);
  return agents_.size();
}

// Lowering the limit below the active count ends no agent; spawns are refused until enough have
// ended. An empty value removes the limit.
void AgentLifecycleManager::set_max_agents(std::optional<std::uint64_t> limit) {
  std::unique_lock lock(limit_mu_);
  limit_ = limit;
}

std::optional<std::uint64_t> AgentLifecycleManager::max_agents() const {
  std::shared_lock lock(limit_mu_);
  return limit_;
}

}  // namespace verided::pellix::agents

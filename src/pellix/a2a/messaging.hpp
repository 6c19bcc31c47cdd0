// In-process agent messaging: a sender files a message under the recipient's agent id and
// the recipient later takes every message waiting for it, oldest first. MessageBus is the
// bus interface and InMemoryMessageBus its implementation (for tests and development: its
// queues have no size limit, and a recipient that never reads lets its queue grow).
// A2AProtocol finds an agent by capability in a registry and sends it a task.
//
// Thread safety: a bus serves all its queues under one plain lock, held only for the map
// access; buses and protocols are shared by shared_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/a2a/agent_registry.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::pellix::a2a {

using llm::AgentError;

// Every message this system creates is a task request.
enum class MessageKind : std::uint8_t { TaskRequest };

struct AgentMessage {
  std::string id;  // UUID v4, lower-case hyphenated
  std::string from_agent;
  std::string to_agent;   // the bus files the message under this id
  std::string timestamp;  // RFC 3339 UTC, "+00:00"
  std::optional<std::string> correlation_id;
  core::json::Json payload;
  std::optional<std::map<std::string, core::json::Json>> metadata;
  MessageKind kind = MessageKind::TaskRequest;

  // A new message: a fresh id, the current time, no correlation id and no metadata.
  static AgentMessage create(std::string from_agent, std::string to_agent, MessageKind kind,
                             core::json::Json payload);

  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

class MessageBus {
 public:
  virtual ~MessageBus() = default;
  // Files the message at the end of its recipient's queue.
  virtual async::Task<Result<void, AgentError>> send(AgentMessage message) = 0;
  // Takes every message waiting for the agent, oldest first; empty when none waits.
  virtual async::Task<Result<std::vector<AgentMessage>, AgentError>> receive(
      std::string agent_id) = 0;
  // How many messages wait for the agent, leaving them in place.
  virtual async::Task<Result<std::size_t, AgentError>> peek(std::string agent_id) = 0;
};

// A map from recipient id to its queue; a recipient has an entry only while messages wait.
// A holder that fails inside leaves the lock poisoned: every later operation fails with
// the memory error "lock poisoned: poisoned lock: another task failed inside".
class InMemoryMessageBus final : public MessageBus {
 public:
  InMemoryMessageBus() = default;

  async::Task<Result<void, AgentError>> send(AgentMessage message) override;
  async::Task<Result<std::vector<AgentMessage>, AgentError>> receive(std::string agent_id) override;
  async::Task<Result<std::size_t, AgentError>> peek(std::string agent_id) override;

  // Takes the agent's oldest message alone, under the one lock, so a concurrent sender
  // never jumps ahead of the messages still waiting; none when nothing waits.
  async::Task<Result<std::optional<AgentMessage>, AgentError>> receive_oldest(std::string agent_id);
  // Puts messages taken by `receive` back at the head of the agent's queue, in their
  // order and ahead of anything sent meanwhile: a caller that could not hand them on
  // loses none.
  async::Task<Result<void, AgentError>> restore_front(std::string agent_id, std::vector<AgentMessage> messages);

 private:
  core::PoisonMutex<std::unordered_map<std::string, std::deque<AgentMessage>>> queues_;
};

class A2AProtocol {
 public:
  A2AProtocol(std::shared_ptr<AgentRegistry> registry, std::shared_ptr<MessageBus> bus)
      : registry_(std::move(registry)), bus_(std::move(bus)) {}

  // Sends the task to the first agent the registry returns for the capability and gives
  // the message sent. Only one agent receives it, even when several have the capability.
  // No agent with it: ToolNotFound "no agent with capability: {capability}", nothing sent.
  // A failing bus: its error.
  async::Task<Result<AgentMessage, AgentError>> delegate(std::string capability,
                                                         core::json::Json task,
                                                         std::string from_agent) const;

  const std::shared_ptr<AgentRegistry>& registry() const { return registry_; }
  const std::shared_ptr<MessageBus>& bus() const { return bus_; }

 private:
  std::shared_ptr<AgentRegistry> registry_;
  std::shared_ptr<MessageBus> bus_;
};

}  // namespace verided::pellix::a2a

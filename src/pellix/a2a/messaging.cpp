/*
 * Moves messages between agents through per-recipient queues and hands tasks to agents found by
 * capability. `send` appends to a queue, `receive` and `receive_oldest` take from its head, and
 * `restore_front` puts taken messages back there. The bus methods do their map work in a callback
 * run by `queues_.with` and turn a failed lock into an AgentError. `delegate` joins the registry's
 * answer to the bus.
 */
#include "pellix/a2a/messaging.hpp"

#include <chrono>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::a2a {

namespace {

AgentError bus_poisoned(const core::PoisonError& e) {
  return AgentError::memory(std::string("lock poisoned: ") + e.text());
}

}  // namespace

AgentMessage AgentMessage::create(std::string from_agent, std::string to_agent, MessageKind kind,
                                  core::json::Json payload) {
  AgentMessage m;
  m.id = core::Uuid::new_v4().to_string();
  m.from_agent = std::move(from_agent);
  m.to_agent = std::move(to_agent);
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  m.timestamp = core::rfc3339_utc(core::UtcTime::from(now));
  m.payload = std::move(payload);
  m.kind = kind;
  return m;
}

async::Task<Result<void, AgentError>> InMemoryMessageBus::send(AgentMessage message) {
  auto sent = queues_.with([&](auto& map) {
    // The recipient is copied out first because the message itself is moved into the queue.
    // `map[...]` creates the queue when this is the first message waiting.
    std::string to = message.to_agent;
    map[std::move(to)].push_back(std::move(message));
  });
  if (!sent) co_return std::unexpected(bus_poisoned(sent.error()));
  co_return Result<void, AgentError>{};
}

async::Task<Result<std::vector<AgentMessage>, AgentError>> InMemoryMessageBus::receive(
    std::string agent_id) {
  auto taken = queues_.with([&](auto& map) {
    std::vector<AgentMessage> out;
    auto it = map.find(agent_id);
    if (it == map.end()) return out;
    out.assign(std::make_move_iterator(it->second.begin()),
               std::make_move_iterator(it->second.end()));
    // The whole entry goes, not just its messages, so that an entry in the map means at least one
    // message waits.
    map.erase(it);
    return out;
  });
  if (!taken) co_return std::unexpected(bus_poisoned(taken.error()));
  co_return std::move(*taken);
}

async::Task<Result<std::size_t, AgentError>> InMemoryMessageBus::peek(std::string agent_id) {
  auto counted = queues_.with([&](auto& map) -> std::size_t {
    auto it = map.find(agent_id);
    return it == map.end() ? 0 : it->second.size();
  });
  if (!counted) co_return std::unexpected(bus_poisoned(counted.error()));
  co_return *counted;
}

async::Task<Result<std::optional<AgentMessage>, AgentError>> InMemoryMessageBus::receive_oldest(
    std::string agent_id) {
  auto taken = queues_.with([&](auto& map) -> std::optional<AgentMessage> {
    auto it = map.find(agent_id);
    if (it == map.end()) return std::nullopt;
    // `front()` needs a non-empty queue. That holds because no method leaves an empty queue behind
    // in the map.
    AgentMessage oldest = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) map.erase(it);
    return oldest;
  });
  if (!taken) co_return std::unexpected(bus_poisoned(taken.error()));
  co_return std::move(*taken);
}

async::Task<Result<void, AgentError>> InMemoryMessageBus::restore_front(std::string agent_id,
                                                                        std::vector<AgentMessage> messages) {
  // Without this return, `map[agent_id]` below would create an entry with an empty queue, and
  // `receive_oldest` would then call `front()` on it.
  if (messages.empty()) co_return Result<void, AgentError>{};
  auto restored = queues_.with([&](auto& map) {
    auto& queue = map[agent_id];
    // With m1 and m2 restored while m3 was sent meanwhile, the queue becomes m1, m2, m3.
    queue.insert(queue.begin(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  });
  if (!restored) co_return std::unexpected(bus_poisoned(restored.error()));
  co_return Result<void, AgentError>{};
}

async::Task<Result<AgentMessage, AgentError>> A2AProtocol::delegate(std::string capability,
                                                                    core::json::Json task,
                                                                    std::string from_agent) const {
  auto cards = registry_->discover(capability);
  if (cards.empty())
    co_return std::unexpected(
        AgentError::tool_not_found("no agent with capability: " + capability));
  // The registry walks an unordered map, so with several matches which agent comes first is not
  // defined.
  AgentMessage message = AgentMessage::create(std::move(from_agent), cards.front().agent_id,
                                              MessageKind::TaskRequest, std::move(task));
  // Passed by copy, not moved, because the same message is returned to the caller after the send
  // succeeds.
  auto sending = bus_->send(message);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return message;
}

}  // namespace verided::pellix::a2a

// InMemoryEventBus: the in-process DomainEventBus. Subscriptions live in a sharded map
// (one reader-writer lock per shard); a published event is delivered to every subscription
// whose topic equals its topic byte for byte, each delivery as its own task on the
// publisher's executor, so a slow or throwing handler holds up nobody. Thread-safe: every
// member may be called from any thread; publish must be awaited inside an Asio runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "events/event_bus.hpp"

namespace verided::events {

class InMemoryEventBus final : public DomainEventBus {
 public:
  static std::shared_ptr<InMemoryEventBus> create();
  ~InMemoryEventBus() override;

  async::Task<Result<void, EventBusError>> publish(DomainEvent event) override;
  // Publishes as `publish` does, then waits until every subscriber's handler has taken this
  // event and returned (a handler that hands the event on, as the Python callbacks' queue
  // does, returns at once), so the caller can learn what became of each delivery. Spins on
  // the executor while it waits: for handlers that return quickly.
  async::Task<Result<void, EventBusError>> publish_handed_over(DomainEvent event);
  async::Task<Result<core::Uuid, EventBusError>> subscribe(std::string topic, std::shared_ptr<EventHandler> handler) override;
  async::Task<Result<void, EventBusError>> unsubscribe(core::Uuid subscription_id) override;
  std::size_t subscription_count() const override;
  async::Task<Result<void, EventBusError>> shutdown() override;
  // Whether shutdown was called; once true, stays true.
  bool is_shut_down() const;

  // Handler tasks started and not yet ended.
  std::size_t in_flight() const;
  // Completes once no handler task is in flight.
  async::Task<void> wait_idle() const;

  struct State;

 private:
  InMemoryEventBus();
  std::shared_ptr<State> state_;
};

// The capacity of the queue that feeds Python subscribers, from
// VERIDED_EVENTBUS_CHANNEL_CAPACITY: 1024 when unset, unreadable, not a decimal number (one
// leading "+" allowed) or 0; above 1048576 it is clamped to 1048576 with a warning.
inline constexpr std::size_t kDefaultEventBusChannelCapacity = 1024;
inline constexpr std::size_t kMaxEventBusChannelCapacity = std::size_t{1} << 20;
std::size_t event_bus_channel_capacity_from_env();
// The same rule applied to a given value (none = unset).
std::size_t event_bus_channel_capacity(const char* value);

}  // namespace verided::events

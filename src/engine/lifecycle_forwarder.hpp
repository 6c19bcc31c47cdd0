// The per-run lifecycle event channel and its forwarder. A run that has a bus gets one
// bounded channel (256 events, many producers, one consumer) and one forwarder task that
// publishes each queued event on the bus in queueing order. Reports never wait: a full or
// closed channel drops the event. The channel closes when its last EventSender is gone, and
// the forwarder drains every queued event before it reports that it has ended; finish()
// then reports, as one WARN (fields `dropped_channel_full`, `refused_by_bus`), how many of
// the run's events were dropped or refused by the bus, when any was.
//
// Thread-safety: EventSender copies may be used from any thread concurrently; a
// LifecycleForwarder is owned and finished by one task.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "events/event_bus.hpp"
#include "events/execution_event.hpp"

namespace verided::engine {

inline constexpr std::size_t kLifecycleChannelCapacity = 256;

class EventChannel;

// The sending side of a run's channel; a default-constructed sender has no channel (a
// runtime without bus) and drops everything. Copies share the channel; the channel closes
// when the last copy is destroyed.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<EventChannel> channel);
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(EventSender other) noexcept;
  ~EventSender();

  bool has_channel() const { return channel_ != nullptr; }
  // Queues the event without waiting; dropped when the channel is full or closed (counted,
  // and reported when the forwarder finishes).
  void try_send(events::ExecutionEvent event) const;

 private:
  std::shared_ptr<EventChannel> channel_;
};

// Queues the event on the run's channel when there is one; never waits, never fails.
void emit_execution_event(const EventSender& sender, events::ExecutionEvent event);

// One run's forwarder task.
class LifecycleForwarder {
 public:
  // Creates the channel, computes the run's correlation id and starts the forwarder on the
  // awaiting task's executor.
  static async::Task<LifecycleForwarder> start(std::shared_ptr<events::DomainEventBus> bus, std::string run_id,
                                        std::size_t capacity = kLifecycleChannelCapacity);

  LifecycleForwarder(LifecycleForwarder&&) noexcept;
  LifecycleForwarder& operator=(LifecycleForwarder&&) noexcept;
  ~LifecycleForwarder();

  // A sender for the run; the forwarder holds one of its own until finish().
  EventSender sender() const;

  // Drops the forwarder's own sender, then waits, without a time limit, until the
  // forwarder has published (or failed to publish) every queued event and ended. A
  // forwarder that ended abnormally is reported as a warning.
  async::Task<void> finish();

  struct State;

 private:
  explicit LifecycleForwarder(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace verided::engine

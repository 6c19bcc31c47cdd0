// EventBus: the server's in-process broadcast channel of VelderEvent records, a
// BroadcastRing (broadcast_ring.hpp): one ring of slots (the smallest power of two at
// least the capacity) is shared by every receiver; publishing never waits and overwrites
// the oldest slot when the ring is full, and a receiver that fell behind is told how many
// events it lost, then continues with the oldest event still in the ring: a subscriber
// slower than the publishers loses every event published more than a ring's length ahead
// of it. The bus counts those losses (lost_to_lag) for its owner to read. Copies of a bus
// share one channel; when the last copy is released the channel closes and every receiver
// sees the end.
//
// Thread safety: publish, subscribe and the receivers' reads may run on any thread; a
// receiver is owned by one consumer at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "velder/events/broadcast_ring.hpp"

namespace verided::velder {

struct VelderEvent {
  enum class Kind : std::uint8_t {
    HandlerRegistered,
    HandlerCalled,
    HandlerCompleted,
    HandlerError,
    HealthCheck,
    Custom,
    VantorEvent,
  };
  using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

  Kind kind = Kind::Custom;
  std::string name;
  std::string request_id;
  std::uint64_t duration_ms = 0;
  std::string error;
  // For HandlerError: the text the failed request's client was shown in place of `error`
  // (what the event stream sends); not part of the JSON form.
  std::string client_error;
  std::string status;
  std::string event_type;
  std::string model_name;
  core::json::Json payload;
  Timestamp timestamp{};

  static Timestamp now();
  static VelderEvent handler_registered(std::string name);
  static VelderEvent handler_called(std::string name, std::string request_id);
  static VelderEvent handler_completed(std::string name, std::string request_id, std::uint64_t duration_ms);
  static VelderEvent handler_error(std::string name, std::string request_id, std::string error,
                                   std::string client_error = "internal server error");
  static VelderEvent health_check(std::string status);
  static VelderEvent custom(std::string event_type, core::json::Json payload);
  static VelderEvent vantor(std::string event_type, std::string model_name, core::json::Json payload);

  // "handler_called", ...; for Custom and VantorEvent the event's own type text.
  std::string_view type_name() const;
  // {"<KindName>":{fields...},"type":"<event type>"}, keys in byte order; fails when the
  // payload cannot be represented.
  Result<core::json::Json, std::string> to_json() const;
};

// "HandlerRegistered", ... (the key of the JSON form).
std::string_view event_kind_name(VelderEvent::Kind kind);
// "2026-01-02T03:04:05Z", with a 3, 6 or 9 digit fraction when the nanoseconds are not 0.
std::string format_event_timestamp(VelderEvent::Timestamp ts);

class EventReceiver {
 public:
  using Lagged = BroadcastLagged;
  using Closed = BroadcastClosed;
  using Outcome = std::variant<VelderEvent, Lagged, Closed>;

  // The next event, a lag notice, or Closed; waits while nothing new was published. A lag
  // notice's count is added to the bus's lost_to_lag.
  async::Task<Outcome> recv();
  // The same without waiting: none when nothing new is there and the channel is open.
  std::optional<Outcome> try_recv();

 private:
  friend class EventBus;
  EventReceiver(BroadcastRing<VelderEvent>::Receiver receiver, std::shared_ptr<std::atomic<std::uint64_t>> lost)
      : receiver_(std::move(receiver)), lost_(std::move(lost)) {}
  const Outcome& counted(const Outcome& outcome) const;
  BroadcastRing<VelderEvent>::Receiver receiver_;
  std::shared_ptr<std::atomic<std::uint64_t>> lost_;
};

class EventBus {
 public:
  // Capacity must be at least 1: "EventBus capacity must be at least 1" otherwise.
  static Result<EventBus, std::string> create(std::size_t capacity);

  // Sends to every current receiver; dropped when there is none. Never waits.
  void publish(VelderEvent event) const { ring_.publish(std::move(event)); }
  // A receiver that sees what is published from now on.
  EventReceiver subscribe() const { return EventReceiver(ring_.subscribe(), lost_); }
  // The events the bus's receivers lost by falling a ring's length behind, summed over the
  // receivers (an event two receivers lost counts twice), since the bus was made.
  std::uint64_t lost_to_lag() const { return lost_->load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }
  // The slots of the ring (a power of two).
  std::size_t ring_size() const { return ring_.ring_size(); }
  std::size_t receiver_count() const { return ring_.receiver_count(); }

 private:
  EventBus(BroadcastRing<VelderEvent> ring, std::size_t capacity) : ring_(std::move(ring)), capacity_(capacity) {}
  BroadcastRing<VelderEvent> ring_;
  std::size_t capacity_;
  std::shared_ptr<std::atomic<std::uint64_t>> lost_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace verided::velder

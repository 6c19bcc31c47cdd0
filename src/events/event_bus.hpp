// DomainEventBus: the interface through which the system publishes DomainEvents and lets
// handlers subscribe to them by exact topic; EventHandler, the subscriber interface; and
// EventBusError, the error of every bus. Buses and handlers are shared between threads and
// must accept concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "events/domain_event.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace verided::events {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Receives one event. An exception thrown from it ends only this delivery.
  virtual async::Task<void> handle(DomainEvent event) = 0;
};

class EventBusError final : public ChainedError {
 public:
  enum class Kind {
    PublishFailed,
    SubscribeFailed,
    SubscriptionNotFound,
    Shutdown,
    Backpressure,
    PayloadTooLarge,
    DeadLettered,
    TlsRequired,
    BackendUnavailable,
    ShutdownTimeout,
  };

  static EventBusError publish_failed(std::string text) { return text_error(Kind::PublishFailed, std::move(text)); }
  static EventBusError subscribe_failed(std::string text) { return text_error(Kind::SubscribeFailed, std::move(text)); }
  static EventBusError subscription_not_found(core::Uuid id);
  static EventBusError shutdown() { return EventBusError(Kind::Shutdown); }
  static EventBusError backpressure(std::uint64_t in_use, std::uint64_t capacity);
  static EventBusError payload_too_large(std::uint64_t size, std::uint64_t limit);
  static EventBusError dead_lettered(core::Uuid event_id, std::string topic, std::uint32_t retries);
  static EventBusError tls_required(std::string text) { return text_error(Kind::TlsRequired, std::move(text)); }
  static EventBusError backend_unavailable(std::string text) {
    return text_error(Kind::BackendUnavailable, std::move(text));
  }
  static EventBusError shutdown_timeout(std::chrono::nanoseconds waited, std::uint64_t pending);

  Kind kind() const { return kind_; }
  // The fixed message of the variant, e.g. "bus shutdown", "subscription not found: {}".
  std::string message() const override;
  std::string debug() const override;

 private:
  explicit EventBusError(Kind kind) : kind_(kind) {}
  static EventBusError text_error(Kind kind, std::string text) {
    EventBusError e(kind);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::string text_;  // the text variants; DeadLettered: the topic
  core::Uuid id_;           // SubscriptionNotFound, DeadLettered
  std::uint64_t a_ = 0;  // in use, payload size, retries, pending events
  std::uint64_t b_ = 0;  // capacity, limit
  std::chrono::nanoseconds waited_{0};
};

class DomainEventBus {
 public:
  virtual ~DomainEventBus() = default;

  virtual async::Task<Result<void, EventBusError>> publish(DomainEvent event) = 0;
  // Returns the new subscription's id.
  virtual async::Task<Result<core::Uuid, EventBusError>> subscribe(std::string topic, std::shared_ptr<EventHandler> handler) = 0;
  virtual async::Task<Result<void, EventBusError>> unsubscribe(core::Uuid subscription_id) = 0;
  virtual std::size_t subscription_count() const = 0;
  // Events accepted but not yet handed on by a buffering bus; 0 for buses without a buffer.
  virtual std::size_t pending_count() const { return 0; }
  virtual async::Task<Result<void, EventBusError>> shutdown() = 0;
};

}  // namespace verided::events

/*
 * Builds the bus errors that carry more than one text and renders every kind in two forms, a
 * sentence for people and a structured debug form. The kinds share a few generic fields, so a
 * factory and both switches must agree on what each field holds for a given kind. Fields a kind
 * does not use keep their defaults and are not printed.
 */
#include "events/event_bus.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::events {

EventBusError EventBusError::subscription_not_found(core::Uuid id) {
  EventBusError e(Kind::SubscriptionNotFound);
  e.id_ = id;
  return e;
}

// Argument order matters, as both values have the same type: in_use 8 and capacity 10 read back as
// "(8/10)".
EventBusError EventBusError::backpressure(std::uint64_t in_use, std::uint64_t capacity) {
  EventBusError e(Kind::Backpressure);
  e.a_ = in_use;
  e.b_ = capacity;
  return e;
}

EventBusError EventBusError::payload_too_large(std::uint64_t size, std::uint64_t limit) {
  EventBusError e(Kind::PayloadTooLarge);
  e.a_ = size;
  e.b_ = limit;
  return e;
}

// Fills three shared fields: the id is the event's here, not a subscription's, the text is the
// topic, and the retry count is widened to 64 bits.
EventBusError EventBusError::dead_lettered(core::Uuid event_id, std::string topic, std::uint32_t retries) {
  EventBusError e(Kind::DeadLettered);
  e.id_ = event_id;
  e.text_ = std::move(topic);
  e.a_ = retries;
  return e;
}

EventBusError EventBusError::shutdown_timeout(std::chrono::nanoseconds waited, std::uint64_t pending) {
  EventBusError e(Kind::ShutdownTimeout);
  e.waited_ = waited;
  e.a_ = pending;
  return e;
}

// Without a default label, compilers that warn about unhandled enumerators can point out a kind
// added without its text.
std::string EventBusError::message() const {
  switch (kind_) {
    case Kind::PublishFailed: return fmt::format("publish failed: {}", text_);
    case Kind::SubscribeFailed: return fmt::format("subscribe failed: {}", text_);
    case Kind::SubscriptionNotFound: return fmt::format("subscription not found: {}", id_.to_string());
    case Kind::Shutdown: return "bus shutdown";
    case Kind::Backpressure: return fmt::format("backpressure: bounded buffer full ({}/{})", a_, b_);
    case Kind::PayloadTooLarge: return fmt::format("payload exceeds backend limit: {} > {} bytes", a_, b_);
    case Kind::DeadLettered: return fmt::format("dead-lettered: event {} on {} after {} retries", id_.to_string(), text_, a_);
    case Kind::TlsRequired: return fmt::format("TLS required: {}", text_);
    case Kind::BackendUnavailable: return fmt::format("backend unavailable: {}", text_);
    case Kind::ShutdownTimeout:
      return fmt::format("shutdown timeout after {} with {} events pending", core::text_forms::duration_debug(waited_), a_);
  }
  // Reached only if kind_ holds a value outside the enumerators; the result is then an empty
  // string.
  return {};
}

std::string EventBusError::debug() const {
  // Free text goes through string_debug, unlike in message(), while ids and numbers are printed
  // the same way in both. Doubled braces in the formats print as single ones: size 300 and limit
  // 256 give "PayloadTooLarge { size: 300, limit: 256 }".
  const auto s = [](const std::string& t) { return core::text_forms::string_debug(t); };
  switch (kind_) {
    case Kind::PublishFailed: return fmt::format("PublishFailed({})", s(text_));
    case Kind::SubscribeFailed: return fmt::format("SubscribeFailed({})", s(text_));
    case Kind::SubscriptionNotFound: return fmt::format("SubscriptionNotFound({})", id_.to_string());
    case Kind::Shutdown: return "Shutdown";
    case Kind::Backpressure: return fmt::format("Backpressure {{ in_use: {}, capacity: {} }}", a_, b_);
    case Kind::PayloadTooLarge: return fmt::format("PayloadTooLarge {{ size: {}, limit: {} }}", a_, b_);
    case Kind::DeadLettered:
      return fmt::format("DeadLettered {{ event_id: {}, topic: {}, retries: {} }}", id_.to_string(), s(text_), a_);
    case Kind::TlsRequired: return fmt::format("TlsRequired({})", s(text_));
    case Kind::BackendUnavailable: return fmt::format("BackendUnavailable({})", s(text_));
    case Kind::ShutdownTimeout:
      return fmt::format("ShutdownTimeout {{ waited: {}, pending: {} }}", core::text_forms::duration_debug(waited_), a_);
  }
  return {};
}

}  // namespace verided::events

// NatsEventBus: the DomainEventBus over a NATS server with JetStream. Events are published on
// their topic as subject, in the JSON envelope of envelope.hpp, and acknowledged by the
// broker; the stream named in the settings captures every subject under "verided.events."
// (a topic outside it has no stream to take it, so the broker refuses it). Each subscription
// is a durable pull consumer ("verided-sub-" + 32 hex digits) read by a consumer loop on a
// thread of its own, which hands every event to its handler on the runtime that subscribed
// and answers the broker: acknowledge, redeliver (bounded by max_redeliveries), dead-letter
// on "<subject>.DLQ", or stop. Unsubscribing and shutting down stop the loops but leave the
// durable consumers on the broker.
//
// Thread safety: every member may be called from any thread. Operations are coroutines that
// must run on an Asio runtime; connect and subscribe make short blocking calls to the broker
// on the thread that runs them. The bus must be released before the runtime that ran its
// operations and its subscriptions is shut down.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "events/event_bus.hpp"

namespace verided::events::nats {

using async::Task;

// The subject pattern of the bus's stream.
inline constexpr std::string_view kSubjectPattern = "verided.events.>";
// Target of every diagnostic event of the bus.
inline constexpr std::string_view kTarget = "verided_events_nats::bus";

struct NatsEventBusConfig {
  std::string url;                           // one or more comma-separated NATS URLs
  std::string stream = "VERIDED_EVENTS";     // the JetStream stream backing the bus
  std::chrono::nanoseconds backpressure_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds shutdown_drain = std::chrono::seconds(30);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  std::uint64_t publish_buffer = 256;        // publishes awaiting their acknowledgement at once
  std::uint32_t max_redeliveries = 3;        // deliveries before a retried event is dead-lettered
  bool require_tls = true;
};

// What a domain handler reports for one event.
struct DomainHandlerError {
  enum class Kind { Retry, Drop, Fatal };
  Kind kind;
  std::string reason;

  static DomainHandlerError retry(std::string r) { return {Kind::Retry, std::move(r)}; }
  static DomainHandlerError drop(std::string r) { return {Kind::Drop, std::move(r)}; }
  static DomainHandlerError fatal(std::string r) { return {Kind::Fatal, std::move(r)}; }
};

// A subscriber that decides the broker's answer: success acknowledges; Retry redelivers while
// the delivery count is at most max_redeliveries, then dead-letters; Drop acknowledges; Fatal
// terminates the message and ends the subscription's loop. An exception counts as Retry.
class DomainEventHandler {
 public:
  virtual ~DomainEventHandler() = default;
  virtual async::Task<Result<void, DomainHandlerError>> handle(events::DomainEvent event) = 0;
};

class NatsEventBus final : public events::DomainEventBus {
 public:
  // Connects, ensures the stream and records the server's maximum payload. Fails with
  // TlsRequired or BackendUnavailable; nothing of a failed attempt remains.
  static async::Task<Result<std::shared_ptr<NatsEventBus>, events::EventBusError>> connect(NatsEventBusConfig config);
  ~NatsEventBus() override;

  // Publishes with the broker's acknowledgement: Shutdown, PayloadTooLarge, Backpressure (no
  // slot, or no acknowledgement while connected, within backpressure_timeout),
  // BackendUnavailable (no acknowledgement within it while the connection is lost, its
  // state named) or PublishFailed.
  async::Task<Result<void, events::EventBusError>> publish(events::DomainEvent event) override;

  // The same publish done on the calling thread, for a caller that may block it (a thread
  // outside every runtime): saves the hops to and from a runtime worker. Nullopt, with nothing
  // done, when no buffer slot is free at once; the caller then awaits publish().
  std::optional<Result<void, events::EventBusError>> try_publish_blocking(const events::DomainEvent& event);

  // Fire-and-forget against the broker: every decodable message is acknowledged once the
  // handler's task has completed (whatever it did).
  async::Task<Result<core::Uuid, events::EventBusError>> subscribe(
      std::string topic, std::shared_ptr<events::EventHandler> handler) override;
  // The full form with bounded redelivery and dead letters.
  async::Task<Result<core::Uuid, events::EventBusError>> subscribe_domain(std::string topic,
                                                                          std::shared_ptr<DomainEventHandler> handler);

  // Stops the subscription's loop without waiting for it; its durable consumer stays.
  async::Task<Result<void, events::EventBusError>> unsubscribe(core::Uuid subscription_id) override;
  std::size_t subscription_count() const override;

  // Refuses new publishes and subscriptions, waits up to the deadline (none: the configured
  // drain) for publishes awaiting their acknowledgement, then stops every subscription.
  // ShutdownTimeout when publishes were still pending; the bus stays shut down either way.
  async::Task<Result<void, events::EventBusError>> shutdown() override;
  async::Task<Result<void, events::EventBusError>> shutdown(std::optional<std::chrono::nanoseconds> timeout);

  std::uint64_t max_payload() const;
  const NatsEventBusConfig& config() const;
  bool is_closing() const;

  struct State;

 private:
  friend struct PublishSteps;
  explicit NatsEventBus(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace verided::events::nats

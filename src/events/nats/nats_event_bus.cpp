/*
 * Carries domain events over JetStream: connecting yields a bus whose shared state holds the
 * client, a permit semaphore for publishes and a sharded map of running consumer loops. A publish
 * is encoded and size-checked, takes a permit, waits for the acknowledgement and gives the permit
 * back, so free permits show how much is in flight. A subscription gets its own durable consumer
 * and a loop, which stays in the map until unsubscribe or shutdown cancels and retires it.
 * Shutdown raises the closing flag first, then drains the permits, then empties the map;
 * subscribing relies on that order when it checks the flag again after inserting.
 */
#include "events/nats/nats_event_bus.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "async/permit_semaphore.hpp"
#include "core/fnv1a.hpp"
#include "core/text_forms.hpp"
#include "events/nats/connection_target.hpp"
#include "events/nats/consumer_loop.hpp"
#include "events/nats/envelope.hpp"
#include "events/nats/internal/far_future.hpp"
#include "events/nats/nats_client.hpp"
#include "observability/diag.hpp"
#include "redact/log_safety.hpp"

namespace verided::events::nats {

namespace asio = boost::asio;
namespace obs = verided::observability;
using core::Uuid;
using events::DomainEvent;
using events::EventBusError;
using async::PermitSemaphore;

namespace {

constexpr std::size_t kShards = 16;
// Shutdown looks at the permits at this interval, so it may notice the last acknowledgement, or
// its own deadline, about 25 ms late.
constexpr auto kDrainPoll = std::chrono::milliseconds(25);

struct UuidHash {
  std::size_t operator()(const core::Uuid& id) const {
    const std::uint64_t h = core::fnv1a64(id.bytes());
    // Folds high bits into the low ones, because picking one of 16 shards uses only the lowest
    // four bits of the result.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Renders the list for the log: servers a and b become ["a", "b"], and an empty list becomes [].
std::string join_servers(const std::vector<std::string>& servers) {
  std::string out = "[";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += servers[i];
    out += '"';
  }
  out += ']';
  return out;
}

std::string hex_without_hyphens(const core::Uuid& id) {
  std::string s = id.to_string();
  std::erase(s, '-');
  return s;
}

// Reports success once the plain handler's task has completed, whatever it did.
class FireAndForgetHandler final : public DomainEventHandler {
 public:
  explicit FireAndForgetHandler(std::shared_ptr<events::EventHandler> inner) : inner_(std::move(inner)) {}
  async::Task<Result<void, DomainHandlerError>> handle(DomainEvent event) override {
    // The copy lives in the coroutine frame, so the plain handler survives the await even if this
    // wrapper is destroyed meanwhile.
    auto inner = inner_;
    try {
      co_await inner->handle(std::move(event));
    } catch (...) {
      // A plain handler cannot report a failure; its exception ends only this delivery.
    }
    co_return Result<void, DomainHandlerError>();
  }

 private:
  std::shared_ptr<events::EventHandler> inner_;
};

}  // namespace

// Shared by the bus and by its running coroutines, each of which copies the pointer first. It can
// therefore outlive the bus object, and its destructor runs wherever the last copy is dropped.
struct NatsEventBus::State {
  // Filled in by connect before the bus exists and only read afterwards, so it needs no lock.
  NatsEventBusConfig config;
  std::shared_ptr<NatsClient> client;
  std::shared_ptr<async::PermitSemaphore> publish_semaphore;
  // Goes from false to true once and is never reset. It is a shared pointer because every consumer
  // loop is handed the same flag.
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t max_payload = 0;

  struct Shard {
    // Mutable so that subscription_count can lock a shard it sees as const.
    mutable std::shared_mutex mu;
    std::unordered_map<core::Uuid, std::shared_ptr<ConsumerLoop>, UuidHash> entries;
  };
  std::array<Shard, kShards> shards;
  Shard& shard_of(const core::Uuid& id) { return shards[UuidHash{}(id) % kShards]; }

  // Loops whose handles were released; joined when finished, and all of them at the end.
  std::mutex retired_mu;
  std::vector<std::shared_ptr<ConsumerLoop>> retired;

  // Takes over loops that the callers have already cancelled and joins those that have finished.
  // Loops still running stay in the list until a later call or the destructor, so the caller does
  // not wait for them. An empty argument just sweeps the list.
  void retire(std::vector<std::shared_ptr<ConsumerLoop>> loops) {
    std::vector<std::shared_ptr<ConsumerLoop>> done;
    {
      std::lock_guard lock(retired_mu);
      for (auto& l : loops) retired.push_back(std::move(l));
      // Unfinished loops go to the front and finished ones to the tail: with A running, B finished
      // and C running, A and C stay and B moves to done.
      auto it = std::partition(retired.begin(), retired.end(), [](const auto& l) { return !l->finished(); });
      done.assign(std::make_move_iterator(it), std::make_move_iterator(retired.end()));
      retired.erase(it, retired.end());
    }
    // Joined after the lock is released, so other threads can retire loops meanwhile.
    for (auto& l : done) l->join();  // already finished: returns at once
  }

  // Blocks until every loop has ended. Loops are gathered under the locks but joined without them,
  // and all are cancelled before the first join so that they wind down side by side instead of one
  // after another.
  ~State() {
    std::vector<std::shared_ptr<ConsumerLoop>> all;
    for (auto& shard : shards) {
      std::unique_lock lock(shard.mu);
      for (auto& [id, loop] : shard.entries) all.push_back(std::move(loop));
      shard.entries.clear();
    }
    {
      std::lock_guard lock(retired_mu);
      for (auto& l : retired) all.push_back(std::move(l));
      retired.clear();
    }
    for (auto& l : all) l->cancel();
    for (auto& l : all) l->join();
  }

  std::uint64_t in_flight() const {
    const std::uint64_t available = publish_semaphore->available();
    // The guard keeps the unsigned subtraction from wrapping. With a buffer of 256 and 250 permits
    // free, 6 publishes are in flight.
    return config.publish_buffer > available ? config.publish_buffer - available : 0;
  }
};

NatsEventBus::NatsEventBus(std::shared_ptr<State> state) : state_(std::move(state)) {}
NatsEventBus::~NatsEventBus() = default;

// Builds the state only after parsing, connecting and ensuring the stream have all succeeded, so a
// failure returns an error and leaves no half-made bus. The client calls are synchronous and hold
// the calling thread instead of suspending the coroutine.
async::Task<Result<std::shared_ptr<NatsEventBus>, EventBusError>> NatsEventBus::connect(NatsEventBusConfig config) {
  auto target = parse_connection_string(config.url, config.require_tls);
  if (!target) co_return unexpected(std::move(target.error()));
  const std::string password = target->password.value_or("");
  obs::emit(obs::Level::Info, kTarget, "nats_event_bus.connect.start",
            {{"servers", join_servers(target->servers)},
             {"require_tls", target->tls ? "true" : "false"},
             {"credential_fp", redact::log_safety::fingerprint(password)},
             {"stream", config.stream}});
  auto client = NatsClient::connect(*target, config.connect_timeout);
  if (!client) {
    // The client reports failures only as text, so a TLS failure is recognised by the word "tls"
    // in any letter case, and only when TLS was in use for this target. The lowering touches ASCII
    // letters alone and does not depend on the locale; the error returned keeps the original
    // spelling.
    std::string lower = client.error();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (target->tls && lower.find("tls") != std::string::npos)
      co_return unexpected(EventBusError::tls_required(fmt::format("TLS handshake to NATS failed: {}", client.error())));
    co_return unexpected(EventBusError::backend_unavailable(fmt::format("NATS connect failed: {}", client.error())));
  }
  const std::uint64_t max_payload = (*client)->max_payload();
  if (auto ensured = (*client)->ensure_stream(config.stream, std::string(kSubjectPattern)); !ensured) {
    co_return unexpected(
        EventBusError::backend_unavailable(fmt::format("JetStream stream ensure failed: {}", ensured.error())));
  }
  obs::emit(obs::Level::Info, kTarget, "nats_event_bus.connect.ok",
            {{"stream", config.stream}, {"max_payload", std::to_string(max_payload)}});
  auto state = std::make_shared<State>();
  // The semaphore holds at most 2^61 - 1 permits in the runtime it was modelled on; larger
  // buffers are clamped there, so that nothing past it can be counted as in flight.
  config.publish_buffer = std::min<std::uint64_t>(config.publish_buffer, (std::uint64_t{1} << 61) - 1);
  // Must use the clamped buffer size, the same number kept in the config: shutdown takes the bus
  // as drained when the free permits equal that number, and in_flight subtracts from it.
  state->publish_semaphore = async::PermitSemaphore::create(config.publish_buffer);
  state->config = std::move(config);
  state->client = std::move(*client);
  state->max_payload = max_payload;
  co_return std::shared_ptr<NatsEventBus>(new NatsEventBus(std::move(state)));
}

// The steps common to the suspending and the blocking publish, kept together so that both refuse,
// log and report errors alike. They differ only in how they wait.
struct PublishSteps {
  // No acknowledgement came in time. With the connection down the broker is out of reach
  // (the client only buffers the event for a reconnect, which may never come): that is the
  // failure, named as such. With it up the broker is slow to answer: backpressure.
  static EventBusError ack_timed_out(const NatsEventBus::State& st, const DomainEvent& event) {
    if (std::optional<std::string> state = st.client->connection_lost()) {
      // The cast drops fractions: 2,500,000 ns is reported as 2 ms.
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(st.config.backpressure_timeout).count();
      return EventBusError::backend_unavailable(fmt::format(
          "the connection to the NATS server is lost ({}): the event on {} got no JetStream acknowledgement within "
          "{} ms and may not be stored",
          *state, event.topic, waited));
    }
    // Both figures are the buffer size here; the first is not a measured count, unlike the one
    // publish reports when no permit comes free.
    return EventBusError::backpressure(st.config.publish_buffer, st.config.publish_buffer);
  }

  // Runs before a permit is taken, so a refused event uses up none. The limit applies to the
  // encoded envelope, not to the bare event, and a payload of exactly the maximum size passes.
  static Result<std::string, EventBusError> prepare(const NatsEventBus::State& st, const DomainEvent& event) {
    // Checked once per publish. A call already past this point carries on during shutdown, and the
    // drain waits while it holds a permit.
    if (st.closing->load(std::memory_order_acquire)) return unexpected(EventBusError::shutdown());
    std::string payload = encode_domain_event(event);
    if (payload.size() > st.max_payload) return unexpected(EventBusError::payload_too_large(payload.size(), st.max_payload));
    return payload;
  }

  static void started(const DomainEvent& event, std::size_t bytes) {
    // Avoids building the strings below when the level is switched off.
    if (!obs::enabled(obs::Level::Info)) return;
    obs::emit(obs::Level::Info, kTarget, "nats_event_bus.publish.start",
              {{"subject", event.topic},
               {"correlation_id", event.correlation_id.to_string()},
               {"event_type", event.event_type},
               {"bytes", std::to_string(bytes)}});
  }

  // Turns the outcome into the caller's result. The two failure kinds share one error type and
  // differ in the text prefix; only AckOk falls through to the success log.
  static Result<void, EventBusError> finish(const NatsEventBus::State& st, const DomainEvent& event,
                                            const AckOutcome& outcome) {
    if (auto* f = std::get_if<HandOverFailed>(&outcome))
      return unexpected(EventBusError::publish_failed(fmt::format("JetStream publish: {}", f->text)));
    if (auto* f = std::get_if<AckFailed>(&outcome))
      return unexpected(EventBusError::publish_failed(fmt::format("JetStream ack: {}", f->text)));
    if (std::holds_alternative<AckTimedOut>(outcome)) return unexpected(ack_timed_out(st, event));
    if (obs::enabled(obs::Level::Info)) {
      obs::emit(obs::Level::Info, kTarget, "nats_event_bus.publish.ack",
                {{"subject", event.topic}, {"correlation_id", event.correlation_id.to_string()}});
    }
    return {};
  }
};

// Waits up to the backpressure timeout for a permit and then up to the same timeout for the
// acknowledgement, so with 5 s configured a call can take nearly 10 s. The event is taken by value
// because it is needed again after both suspensions.
async::Task<Result<void, EventBusError>> NatsEventBus::publish(DomainEvent event) {
  auto st = state_;
  auto payload = PublishSteps::prepare(*st, event);
  if (!payload) co_return unexpected(std::move(payload.error()));
  // Capped because the timeout is added to the current time below, where a huge configured value
  // could overflow.
  const auto timeout = std::min(st->config.backpressure_timeout, kFarFuture);
  // The quick attempt spares a suspension when a permit is free.
  if (!st->publish_semaphore->try_acquire()) {
    auto outcome = co_await st->publish_semaphore->acquire(nullptr, nullptr, std::chrono::steady_clock::now() + timeout);
    if (outcome != async::PermitSemaphore::Outcome::Acquired)
      co_return unexpected(EventBusError::backpressure(st->in_flight(), st->config.publish_buffer));
  }
  // Holds the permit obtained above, so that it is also returned if the send throws.
  async::Permit permit(st->publish_semaphore);
  // Has to come before the send, which moves the payload away and with it the size.
  PublishSteps::started(event, payload->size());
  auto send = st->client->publish_with_ack(event.topic, std::move(*payload), timeout);
  AckOutcome outcome = co_await std::move(send);
  // Returned as soon as the outcome is known, before logging, so that a waiting publisher or the
  // shutdown drain can go on.
  permit.reset();
  co_return PublishSteps::finish(*st, event, outcome);
}

// An empty optional means that no permit was free and nothing was sent, so the caller can still
// publish the event another way. A value is the final result, including refusals from prepare,
// which are reported even when the buffer is full. The calling thread blocks until the
// acknowledgement or the timeout.
std::optional<Result<void, EventBusError>> NatsEventBus::try_publish_blocking(const DomainEvent& event) {
  auto st = state_;
  auto payload = PublishSteps::prepare(*st, event);
  if (!payload) return Result<void, EventBusError>(unexpected(std::move(payload.error())));
  if (!st->publish_semaphore->try_acquire()) return std::nullopt;
  async::Permit permit(st->publish_semaphore);
  PublishSteps::started(event, payload->size());
  AckOutcome outcome =
      st->client->publish_with_ack_blocking(event.topic, *payload, std::min(st->config.backpressure_timeout, kFarFuture));
  permit.reset();
  return PublishSteps::finish(*st, event, outcome);
}

async::Task<Result<core::Uuid, EventBusError>> NatsEventBus::subscribe(std::string topic,
                                                          std::shared_ptr<events::EventHandler> handler) {
  obs::emit(obs::Level::Warn, kTarget,
            "nats_event_bus.subscribe.fire_and_forget_against_broker; consider NatsEventBus::subscribe_domain for "
            "redelivery/DLQ",
            {{"topic", topic}});
  auto wrapped = std::make_shared<FireAndForgetHandler>(std::move(handler));
  auto task = subscribe_domain(std::move(topic), std::move(wrapped));
  co_return co_await std::move(task);
}

// Works from the server inwards: stream, durable consumer, pull subscription, loop, map entry. The
// durable name comes from a fresh id, so two subscriptions to one topic get separate consumers.
// The id is returned only once the loop is in the map, where unsubscribe can find it.
async::Task<Result<core::Uuid, EventBusError>> NatsEventBus::subscribe_domain(std::string topic,
                                                                  std::shared_ptr<DomainEventHandler> handler) {
  auto st = state_;
  if (st->closing->load(std::memory_order_acquire)) co_return unexpected(EventBusError::shutdown());
  const core::Uuid id = core::Uuid::new_v4();
  const std::string durable = "verided-sub-" + hex_without_hyphens(id);
  if (auto found = st->client->stream_exists(st->config.stream); !found) {
    co_return unexpected(
        EventBusError::subscribe_failed(fmt::format("JetStream get_stream failed: {}", found.error())));
  }
  // The server counts deliveries, not redeliveries, so the first one is added: 3 redeliveries
  // allow 4 deliveries.
  NatsClient::ConsumerSpec spec{durable, topic, static_cast<std::int64_t>(st->config.max_redeliveries) + 1};
  if (auto made = st->client->ensure_consumer(st->config.stream, spec); !made) {
    co_return unexpected(
        EventBusError::subscribe_failed(fmt::format("JetStream consumer create failed: {}", made.error())));
  }
  auto sub = st->client->pull_subscription(st->config.stream, durable);
  if (!sub) {
    co_return unexpected(
        EventBusError::subscribe_failed(fmt::format("JetStream consumer create failed: {}", sub.error())));
  }
  // The loop is given the executor on which the subscriber's coroutine runs.
  auto executor = co_await asio::this_coro::executor;
  ConsumerLoop::Params params;
  params.client = st->client;
  params.subscription = std::move(*sub);
  params.topic = topic;
  params.closing = st->closing;
  params.handler = std::move(handler);
  params.max_redeliveries = st->config.max_redeliveries;
  params.executor = executor;
  auto loop = ConsumerLoop::start(std::move(params));
  if (!loop) {
    co_return unexpected(
        EventBusError::subscribe_failed(fmt::format("consumer loop could not be started: {}", loop.error())));
  }
  {
    auto& shard = st->shard_of(id);
    std::unique_lock lock(shard.mu);
    // Stores a copy of the pointer, because the local one is still needed if a shutdown is found
    // below.
    shard.entries.emplace(id, *loop);
  }
  // A shutdown that cleared the map before this entry went in must still stop this loop.
  if (st->closing->load(std::memory_order_acquire)) {
    std::shared_ptr<ConsumerLoop> late;
    {
      auto& shard = st->shard_of(id);
      std::unique_lock lock(shard.mu);
      // Shutdown may have taken the entry already, so a missing one is normal here. The cancel
      // below goes through the local pointer and works in both cases.
      if (auto it = shard.entries.find(id); it != shard.entries.end()) {
        late = std::move(it->second);
        shard.entries.erase(it);
      }
    }
    (*loop)->cancel();
    st->retire({std::move(*loop)});
    co_return unexpected(EventBusError::shutdown());
  }
  obs::emit(obs::Level::Info, kTarget, "nats_event_bus.subscribe.ok",
            {{"topic", topic}, {"subscription_id", id.to_string()}, {"durable", durable}});
  co_return id;
}

// The entry is moved out under the lock, so of two concurrent calls with the same id one succeeds
// and the other gets subscription_not_found. A loop that is still finishing is left to retire, and
// the call returns without waiting for it.
async::Task<Result<void, EventBusError>> NatsEventBus::unsubscribe(core::Uuid subscription_id) {
  auto st = state_;
  std::shared_ptr<ConsumerLoop> removed;
  {
    auto& shard = st->shard_of(subscription_id);
    std::unique_lock lock(shard.mu);
    if (auto it = shard.entries.find(subscription_id); it != shard.entries.end()) {
      removed = std::move(it->second);
      shard.entries.erase(it);
    }
  }
  if (!removed) co_return unexpected(EventBusError::subscription_not_found(subscription_id));
  removed->cancel();
  obs::emit(obs::Level::Info, kTarget, "nats_event_bus.unsubscribe.ok", {{"subscription_id", subscription_id.to_string()}});
  st->retire({std::move(removed)});
  co_return Result<void, EventBusError>();
}

// Locks one shard at a time, so the sum may match no single moment while other threads subscribe
// or unsubscribe.
std::size_t NatsEventBus::subscription_count() const {
  std::size_t n = 0;
  for (const auto& shard : state_->shards) {
    std::shared_lock lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

// Without a timeout the configured shutdown_drain applies.
async::Task<Result<void, EventBusError>> NatsEventBus::shutdown() {
  auto task = shutdown(std::nullopt);
  co_return co_await std::move(task);
}

// Refuses new work, waits for publishes in flight, then stops the loops. The loops are cancelled
// and removed even when the drain times out; the error then only reports the publishes still
// pending. A repeated call finds the maps empty and simply drains again.
async::Task<Result<void, EventBusError>> NatsEventBus::shutdown(std::optional<std::chrono::nanoseconds> timeout) {
  auto st = state_;
  // Must precede emptying the maps. A subscriber inserts and then reads the flag, so either its
  // entry is found below or it sees the flag and stops its own loop.
  st->closing->store(true, std::memory_order_seq_cst);
  const std::chrono::nanoseconds deadline = timeout.value_or(st->config.shutdown_drain);
  const auto end = std::chrono::steady_clock::now() + std::min(deadline, kFarFuture);
  bool drained = true;
  // Permits are checked before the clock, so a zero timeout still succeeds when nothing is in
  // flight.
  while (st->publish_semaphore->available() != st->config.publish_buffer) {
    if (std::chrono::steady_clock::now() >= end) {
      drained = false;
      break;
    }
    co_await async::sleep_for(kDrainPoll);
  }
  // Cancelling needs only a shared lock, and telling every loop first lets them wind down while
  // the second pass collects them.
  for (auto& shard : st->shards) {
    std::shared_lock lock(shard.mu);
    for (auto& [id, loop] : shard.entries) loop->cancel();
  }
  // Counted after the wait, so publishes that finished since the deadline check are not included.
  const std::uint64_t pending = st->in_flight();
  std::vector<std::shared_ptr<ConsumerLoop>> removed;
  for (auto& shard : st->shards) {
    std::unique_lock lock(shard.mu);
    for (auto& [id, loop] : shard.entries) removed.push_back(std::move(loop));
    shard.entries.clear();
  }
  // An entry that went in between the two passes was not cancelled by the first.
  for (auto& loop : removed) loop->cancel();
  st->retire(std::move(removed));
  if (drained) {
    obs::emit(obs::Level::Info, kTarget, "nats_event_bus.shutdown.drained");
    co_return Result<void, EventBusError>();
  }
  obs::emit(obs::Level::Warn, kTarget, "nats_event_bus.shutdown.timeout",
            {{"pending", std::to_string(pending)}, {"deadline", core::text_forms::duration_debug(deadline)}});
  co_return unexpected(EventBusError::shutdown_timeout(deadline, pending));
}

// The limit as read at connect; it is not refreshed later.
std::uint64_t NatsEventBus::max_payload() const { return state_->max_payload; }
// Refers into the shared state, so it must not be kept beyond the bus. Its publish_buffer is the
// clamped value.
const NatsEventBusConfig& NatsEventBus::config() const { return state_->config; }
bool NatsEventBus::is_closing() const { return state_->closing->load(std::memory_order_acquire); }

}  // namespace verided::events::nats

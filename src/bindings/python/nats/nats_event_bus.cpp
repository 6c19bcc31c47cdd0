/*
 * Gives Python a blocking interface to an asynchronous NATS event bus. Constructing an object
 * creates its runtime, connects on it and keeps bus and runtime together. Most operations then
 * hand a task to run, which waits for it on that runtime and turns bus errors into Python ones;
 * publish first tries a shorter path on the calling thread. Incoming events go through
 * AckAfterCallback, which holds back the broker's answer until the Python callback has run.
 * Destroying the object does not wait: it spawns release_body, which drains the bus and then lets
 * go of the runtime.
 */
#include "bindings/python/nats/nats_event_bus.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/events/callback_delivery.hpp"
#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/events/dunder_slots.hpp"
#include "bindings/python/events/exit_guard.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "async/strand_signal.hpp"
#include "core/text_forms.hpp"

namespace verided::py::nats {

namespace {

namespace bus = verided::events::nats;
using async::Task;
using verided::events::EventBusError;

// The class docstring states both of these defaults, so a change here needs the same change there.
constexpr std::uint64_t kDefaultPublishBuffer = 256;
constexpr std::uint32_t kDefaultMaxRedeliveries = 3;

// Failures reported by the bus reach Python as RuntimeError, which keeps them apart from the
// ValueError and OverflowError raised for bad arguments.
ErrorValue bus_error(const EventBusError& e) { return runtime_error(e.message()); }

// Seconds as a duration: finite, not negative, below 2^64 seconds; rounded to whole
// nanoseconds (durations past the clock's range are held at its maximum).
std::expected<std::chrono::nanoseconds, ErrorValue> seconds_arg(double secs) {
  // The negated comparison also refuses NaN, which compares false with everything and would slip
  // through a plain test for negative values. Zero is accepted.
  if (!(secs >= 0.0) || std::isinf(secs) || secs >= 18446744073709551616.0) {
    return std::unexpected(value_error(fmt::format(
        "timeout seconds must be a finite, non-negative duration value representable as a Duration (got {})",
        core::text_forms::float_display(secs))));
  }
  // 0.25 seconds becomes 250000000 nanoseconds, while 0.0000000004 seconds is 0.4 nanoseconds and
  // rounds to zero.
  const long double ns = std::nearbyintl(static_cast<long double>(secs) * 1e9L);
  // The limit must be tested before the cast, because converting a floating value outside the
  // int64 range is undefined behaviour. Ten billion seconds is 1e19 nanoseconds, above the limit
  // of about 9.22e18, so it is held at the maximum.
  if (ns >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// Checks the redelivery count, installs the exit hook, creates the runtime, fills the
// configuration and connects last. A bad argument is therefore reported before any connection is
// attempted.
std::expected<NatsEventBus, ErrorValue> construct(std::string url, std::optional<std::string> stream,
                                                  bool allow_plaintext, std::optional<std::uint64_t> publish_buffer,
                                                  std::optional<AmountArg> backpressure_timeout_secs,
                                                  std::optional<CountArg<std::uint64_t>> max_redeliveries,
                                                  std::optional<AmountArg> shutdown_drain_secs,
                                                  std::optional<AmountArg> connect_timeout_secs) {
  // The configuration holds a 32-bit count. 4294967295 still passes; without this test 4294967296
  // would wrap to 0 in the cast further down.
  if (max_redeliveries && *max_redeliveries > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ErrorValue{ErrorType{&PyExc_OverflowError}, "out of range integral type conversion attempted"});
  }
  // Done before the runtime is created, so a failed registration returns with no runtime to take
  // down. The text of the pending Python error is moved into the message raised instead.
  if (!events::watch_interpreter_exit()) {
    return std::unexpected(
        runtime_error("could not register the event bus exit hook: " + take_pending_error_text()));
  }
  auto runtime = async::Runtime::create({.thread_name = "verided-nats"});
  if (!runtime) {
    return std::unexpected(
        runtime_error(fmt::format("failed to create the asynchronous runtime: {}", runtime.error().message)));
  }
  // Wrapped straight away, so the error returns below leave the runtime to its holder.
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));

  bus::NatsEventBusConfig config;
  config.url = std::move(url);
  config.stream = stream.value_or("VERIDED_EVENTS");
  config.require_tls = !allow_plaintext;
  config.publish_buffer = publish_buffer.value_or(kDefaultPublishBuffer);
  config.max_redeliveries = max_redeliveries ? static_cast<std::uint32_t>(*max_redeliveries) : kDefaultMaxRedeliveries;
  // Each optional argument is paired with the address of the field it sets, so the three timeouts
  // share one conversion and one error path.
  for (auto [given, field] : {std::pair{backpressure_timeout_secs, &config.backpressure_timeout},
                              std::pair{shutdown_drain_secs, &config.shutdown_drain},
                              std::pair{connect_timeout_secs, &config.connect_timeout}}) {
    // An omitted timeout keeps the default already in the configuration. An explicit 0 counts as
    // given and sets the field to zero.
    if (!given) continue;
    auto d = seconds_arg(*given);
    if (!d) return std::unexpected(std::move(d.error()));
    *field = *d;
  }
  auto handle = guarded.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Blocks the calling thread until the connection is made or refused, while the work itself
  // happens on the new runtime.
  auto connected = events::run_unlocked(**handle, bus::NatsEventBus::connect(std::move(config)));
  if (!connected) return std::unexpected(bus_error(connected.error()));
  return NatsEventBus(std::move(*connected), std::move(guarded));
}

// The common path from a Python method to the bus: get access to the runtime, wait for the task
// there, then translate the outcome. It can fail before the task is waited for, when the holder no
// longer grants access, and that error is passed on unchanged.
template <class T>
std::expected<T, ErrorValue> run(const NatsEventBus& self, Task<Result<T, EventBusError>> task) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto result = events::run_unlocked(**handle, std::move(task));
  if (!result) return std::unexpected(bus_error(result.error()));
  // A void result holds no value to move out, so success is returned as an empty expected.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

std::expected<void, ErrorValue> publish(const NatsEventBus& self, const events::DomainEvent& event) {
  // Outside every runtime the publish runs on this thread, the lock released, when a buffer
  // slot is free at once; otherwise (no slot, or a runtime worker that must not block in
  // place) it runs on the bus's runtime through the blocking bridge.
  if (async::Runtime::current() == nullptr) {
    // The answer has two layers. An empty one means the publish was not made here and has to take
    // the path below; a filled one is final, whether it succeeded or failed.
    auto done = events::call_unlocked([&] { return self.bus->try_publish_blocking(event.record); });
    if (done) {
      // A publish that was tried and failed is reported at once. Falling through would send the
      // same event a second time.
      if (!*done) return std::unexpected(bus_error(done->error()));
      return {};
    }
  }
  return run<void>(self, self.bus->publish(event.record));
}

// The handler of a Python subscription: the broker's answer waits for the callback, so an
// event is acknowledged only once the callback has run (returned or raised), and one the
// dispatcher could not take is redelivered, never acknowledged unseen.
class AckAfterCallback final : public bus::DomainEventHandler {
 public:
  // Shares ownership of both the dispatcher and the runtime, so the handler can outlive the
  // subscribe call that made it.
  AckAfterCallback(std::shared_ptr<const events::SettledDispatch> dispatch, std::shared_ptr<async::Runtime> runtime)
      : dispatch_(std::move(dispatch)), runtime_(std::move(runtime)) {}

  // Offers the event to the Python dispatcher, suspends without blocking a runtime thread, and
  // answers once the dispatcher reports back. Success leads to an acknowledgement, a retry error
  // to redelivery.
  Task<Result<void, bus::DomainHandlerError>> handle(verided::events::DomainEvent event) override {
    // Shared by this coroutine and the dispatcher's completion function. Neither can know which of
    // them finishes last, so each holds a reference and the signal stays valid for both.
    struct Outcome {
      explicit Outcome(async::Executor ex) : signal(std::move(ex)) {}
      async::StrandSignal signal;
      std::atomic<bool> ran{false};
    };
    auto outcome = std::make_shared<Outcome>(co_await boost::asio::this_coro::executor);
    // The runtime stays alive until the wake-up has been posted to it.
    dispatch_->offer(std::move(event), [outcome, runtime = runtime_](bool ran) {
      // The flag is stored before the signal is raised, and the release store pairs with the
      // acquire load after the wait. In the opposite order the coroutine could wake, still read
      // false and ask for redelivery of an event whose callback had run.
      outcome->ran.store(ran, std::memory_order_release);
      outcome->signal.notify();
    });
    // There is no deadline: a slow callback delays the answer to the broker for as long as it
    // runs.
    co_await outcome->signal.wait_until(async::TimePoint::max());
    if (outcome->ran.load(std::memory_order_acquire)) co_return Result<void, bus::DomainHandlerError>();
    co_return unexpected(bus::DomainHandlerError::retry("the Python event dispatcher did not take the event"));
  }

 private:
  std::shared_ptr<const events::SettledDispatch> dispatch_;
  std::shared_ptr<async::Runtime> runtime_;
};

// Wraps the callback in a handler, registers it with the bus and returns the new id as text, the
// form unsubscribe takes back. The handler gets its own share of the runtime, since completions
// may arrive long after this call has returned.
std::expected<std::string, ErrorValue> subscribe(const NatsEventBus& self, std::string topic, PyRef callback) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto handler = std::make_shared<AckAfterCallback>(events::python_settled_dispatch(std::move(callback)),
                                                    handle->shared());
  auto id = run<core::Uuid>(self, self.bus->subscribe_domain(std::move(topic), std::move(handler)));
  if (!id) return std::unexpected(std::move(id.error()));
  return id->to_string();
}

// The id is parsed first, so malformed text is refused without reaching the bus.
std::expected<void, ErrorValue> unsubscribe(const NatsEventBus& self, std::string subscription_id) {
  auto id = events::parse_uuid_arg(subscription_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return run<void>(self, self.bus->unsubscribe(*id));
}

// None is passed on as an empty timeout, which lets the bus use its configured drain. A given 0 is
// different: it asks for a drain deadline of zero.
std::expected<void, ErrorValue> shutdown(const NatsEventBus& self, std::optional<AmountArg> timeout_secs) {
  std::optional<std::chrono::nanoseconds> timeout;
  if (timeout_secs) {
    auto d = seconds_arg(*timeout_secs);
    if (!d) return std::unexpected(std::move(d.error()));
    timeout = *d;
  }
  return run<void>(self, self.bus->shutdown(timeout));
}

// This count and the payload limit are read directly from the bus, with no task and no wait on the
// runtime.
std::uint64_t subscription_count(const NatsEventBus& self) { return self.bus->subscription_count(); }
std::uint64_t max_payload_bytes(const NatsEventBus& self) { return self.bus->max_payload(); }

// The Some wrapper is fixed text around a plain number, as the limit is always present here. Two
// subscriptions and a limit of 1048576 print as NatsEventBus(subscriptions=2,
// max_payload=Some(1048576)).
std::string repr(const NatsEventBus& self) {
  return fmt::format("NatsEventBus(subscriptions={}, max_payload=Some({}))", self.bus->subscription_count(),
                     self.bus->max_payload());
}

// The release's shutdown: awaits the bus's shutdown with the configured drain, discards its
// outcome, then lets go of the bus and, last, of the runtime holder (whose release then goes
// to the runtime release thread, as it happens inside the runtime).
Task<void> release_body(std::shared_ptr<bus::NatsEventBus> b, GuardedRuntime runtime) {
  // Bus and runtime holder were taken by value, so they live in the coroutine's own frame and
  // outlast the Python object being destroyed. The empty timeout selects the configured drain.
  auto task = b->shutdown(std::nullopt);
  (void)co_await std::move(task);
  b.reset();
  runtime.release();
}

constexpr const char* kClassDoc =
    "A NATS / JetStream-backed event bus for publishing and subscribing to domain events with\n"
    "at-least-once delivery.\n\n"
    "The constructor connects synchronously: it blocks until the broker is reachable and the\n"
    "backing JetStream stream is ensured, or raises. TLS is required by default;\n"
    "``allow_plaintext=True`` is for a localhost test broker.\n\n"
    "The backing stream captures the subjects under ``verided.events.``: events are published\n"
    "on their topic, and the broker refuses a topic outside ``verided.events.>`` (``publish``\n"
    "raises ``RuntimeError`` \"publish failed: ...\"). Each subscription is a durable JetStream\n"
    "consumer; ``unsubscribe`` and ``shutdown`` stop delivery but leave the durable consumers on\n"
    "the broker.\n\n"
    "Args:\n"
    "    url: NATS connection string (``nats://``, ``tls://`` or a comma-separated cluster\n"
    "        list). It may embed credentials (user and password before the host). Pass it in\n"
    "        explicitly, for example from ``os.environ[\"VERIDED_NATS_URL\"]``: the class never\n"
    "        reads the environment itself.\n"
    "    stream: JetStream stream name backing this bus (default \"VERIDED_EVENTS\").\n"
    "    allow_plaintext: disable the TLS requirement (default False: TLS on; opt out only for a\n"
    "        localhost test broker).\n"
    "    publish_buffer: bounded in-flight publish capacity (default 256).\n"
    "    backpressure_timeout_secs: seconds a publish waits for the bounded buffer or the broker\n"
    "        ack before raising backpressure (default 5).\n"
    "    max_redeliveries: delivery attempts before dead-lettering (default 3).\n"
    "    shutdown_drain_secs: default bounded drain deadline for ``shutdown()`` when no timeout\n"
    "        is passed (default 30).\n"
    "    connect_timeout_secs: connection-establishment timeout (default 10).\n\n"
    "Example:\n"
    "    from verided.events import NatsEventBus, DomainEvent\n\n"
    "    bus = NatsEventBus(\"nats://127.0.0.1:4222\", allow_plaintext=True)\n\n"
    "    def handler(event_dict):\n"
    "        print(event_dict[\"event_type\"], event_dict[\"correlation_id\"])\n\n"
    "    sub_id = bus.subscribe(\"orders\", handler)\n"
    "    bus.publish(DomainEvent(\"order.created\", \"orders\", \"api\", {\"id\": 1}))\n"
    "    bus.unsubscribe(sub_id)\n"
    "    bus.shutdown()";

}  // namespace

// An object whose bus has been moved away, as happens when the object itself is moved, has nothing
// to drain and returns immediately.
NatsEventBus::~NatsEventBus() {
  if (!bus) return;
  // Never waits: the drain runs on the bus's own runtime, which the task keeps alive.
  auto handle = runtime.access();
  // The bus is moved into the task, while the runtime is shared because this object still holds it
  // during the spawn. If access is refused no drain is started, and the members are simply
  // released by their own destructors.
  if (handle) (*handle)->spawn(release_body(std::move(bus), runtime.share()));
}

}  // namespace verided::py::nats

namespace verided::py {

// Binds the functions above to their Python names. The constructor's keywords must stay in the
// order of construct's parameters. Those defaulting to none arrive there as empty optionals, so
// the actual default values are chosen in construct or in the bus configuration, not here. The
// subscription count serves both as a method and as the object's length.
ClassDef<nats::NatsEventBus> PyClass<nats::NatsEventBus>::define() {
  using namespace nats;
  ClassDef<NatsEventBus> def("NatsEventBus", kClassDoc);
  def.constructor<&construct>({"url", kwarg("stream", none), kwarg("allow_plaintext", false),
                               kwarg("publish_buffer", none), kwarg("backpressure_timeout_secs", none),
                               kwarg("max_redeliveries", none), kwarg("shutdown_drain_secs", none),
                               kwarg("connect_timeout_secs", none)})
      .method<&publish>(
          "publish",
          "Publishes a DomainEvent to the broker (at-least-once via JetStream).\n\n"
          "Blocks until the broker acknowledges it or a typed error is raised (backpressure,\n"
          "payload too large, shutdown).\n\n"
          "Raises:\n"
          "    RuntimeError: on backpressure, an oversized payload, a refused topic, or if the bus\n"
          "        was shut down.",
          {"event"})
      .method<&subscribe>(
          "subscribe",
          "Subscribes a callback to a topic.\n\n"
          "The callback receives a single dict with the event's fields \"id\", \"event_type\",\n"
          "\"topic\", \"actor\", \"schema_version\", \"correlation_id\", \"causation_id\",\n"
          "\"timestamp\", \"payload\", \"metadata\" (the same dict InMemoryEventBus.subscribe\n"
          "gives). An event is acknowledged to the broker once the callback has run, so an event\n"
          "the process did not get to is redelivered; an exception raised by the callback is\n"
          "logged and does not cause a redelivery.\n\n"
          "Args:\n"
          "    topic: the topic pattern to subscribe to (a JetStream subject filter).\n"
          "    callback: called with the event dict.\n\n"
          "Returns:\n"
          "    The subscription id (a UUID string) for a later unsubscribe.\n\n"
          "Raises:\n"
          "    RuntimeError: if the durable consumer could not be created or the bus was shut down.",
          {"topic", "callback"})
      .method<&unsubscribe>(
          "unsubscribe",
          "Removes a subscription. Its durable consumer stays on the broker.\n\n"
          "Raises:\n"
          "    ValueError: if subscription_id is not a UUID.\n"
          "    RuntimeError: if the subscription was not found.",
          {"subscription_id"})
      .method<&subscription_count>("subscription_count", "Number of active subscriptions.")
      .method<&max_payload_bytes>(
          "max_payload_bytes",
          "The broker-negotiated maximum serialized payload size in bytes (the JetStream server's\n"
          "INFO max_payload), or None for a backend that imposes no limit; this class always has a\n"
          "limit and returns an int.")
      .method<&shutdown>(
          "shutdown",
          "Shuts the bus down with a bounded drain.\n\n"
          "Stops accepting new work, then waits up to timeout_secs (or the configured\n"
          "shutdown_drain_secs when None, 30 seconds unless overridden) for in-flight publishes to\n"
          "settle, then aborts the subscription tasks.\n\n"
          "Raises:\n"
          "    RuntimeError: if the drain deadline passed with publishes still pending.",
          {arg("timeout_secs", none)})
      .len<&subscription_count>()
      .repr<&repr>();
  return def;
}

}  // namespace verided::py

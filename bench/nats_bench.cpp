// Native driver of bench_nats.py: publish-with-acknowledgement throughput and end-to-end
// publish-to-handler latency of NatsEventBus, beside the same work written directly against
// the NATS C client on the same server and subject space.
//
// The bus is driven as a C++ user would drive it: one at a time from a plain thread (the
// publish done on that thread, falling back to the runtime when no buffer slot is free, as
// the Python binding does), one at a time from one task on the runtime, and with many tasks
// publishing at once. Each bus publish builds and encodes its event; raw publishes one
// prepared payload.
//
//   bench_nats URL MODE COUNT [CONCURRENCY]
//   MODE: raw-sync | bus-sync | bus-task | raw-async | bus-async | raw-latency | bus-latency
// Prints "<count> <seconds> <per-second> <p50-us> <p99-us>" (latency columns 0 for throughput).
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "events/nats/envelope.hpp"
#include "events/nats/nats_event_bus.hpp"

namespace {

using namespace verided;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace bus = verided::events::nats;

events::DomainEvent sample(const std::string& topic) {
  return events::DomainEvent::create("bench.event", topic, "bench",
                                           core::json::JsonObject{{"id", 1}, {"name", "sample order"}});
}

// Ends the process on any status but NATS_OK, so callers go on without testing results. std::exit
// does not unwind the stack, so a Raw in the caller is not destroyed on that path.
void check(natsStatus s, const char* what) {
  if (s == NATS_OK) return;
  std::fprintf(stderr, "%s: %s\n", what, natsStatus_GetText(s));
  std::exit(1);
}

// Takes the samples by value because it sorts them in place; an empty vector leaves both
// percentiles at 0.
void report(std::size_t n, double secs, std::vector<double> lat_us = {}) {
  double p50 = 0, p99 = 0;
  if (!lat_us.empty()) {
    std::sort(lat_us.begin(), lat_us.end());
    // Percentiles are read by index from the sorted samples: with 200 of them, p50 is element 100
    // and p99 is element 198.
    p50 = lat_us[lat_us.size() / 2];
    p99 = lat_us[std::min(lat_us.size() - 1, lat_us.size() * 99 / 100)];
  }
  std::printf("%zu %.4f %.1f %.1f %.1f\n", n, secs, n / secs, p50, p99);
}

// Owns one connection and the JetStream context made from it, which is why the destructor releases
// the context first.
struct Raw {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  explicit Raw(const std::string& url, int max_pending = 0) {
    check(natsConnection_ConnectTo(&nc, url.c_str()), "connect");
    jsOptions o;
    jsOptions_Init(&o);
    // Caps how many asynchronous publishes may await acknowledgement at once; with 0 the library's
    // default from jsOptions_Init stays.
    if (max_pending > 0) o.PublishAsync.MaxPending = max_pending;
    check(natsConnection_JetStream(&js, nc, &o), "jetstream");
  }
  ~Raw() {
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
  }
};

// js_Publish returns only once the server has acknowledged the message, so each pass of the loop
// is a full round trip. Nothing here creates a stream, so one must already cover the topic.
int raw_sync(const std::string& url, const std::string& topic, std::size_t n) {
  Raw raw(url);
  const std::string payload = bus::encode_domain_event(sample(topic));
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i)
    check(js_Publish(nullptr, raw.js, topic.c_str(), payload.data(), static_cast<int>(payload.size()), nullptr, nullptr),
          "publish");
  report(n, std::chrono::duration<double>(Clock::now() - t0).count());
  return 0;
}

// js_PublishAsync returns before the acknowledgement arrives, so the clock is read only after
// js_PublishAsyncComplete has waited for those still pending.
int raw_async(const std::string& url, const std::string& topic, std::size_t n, int window) {
  Raw raw(url, window);
  const std::string payload = bus::encode_domain_event(sample(topic));
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i)
    check(js_PublishAsync(raw.js, topic.c_str(), payload.data(), static_cast<int>(payload.size()), nullptr),
          "publish");
  jsPubOptions po;
  jsPubOptions_Init(&po);
  // In milliseconds: the final wait gives up after a minute, and check then ends the run.
  po.MaxWait = 60000;
  check(js_PublishAsyncComplete(raw.js, &po), "complete");
  report(n, std::chrono::duration<double>(Clock::now() - t0).count());
  return 0;
}

int raw_latency(const std::string& url, const std::string& topic, std::size_t n) {
  Raw raw(url);
  natsSubscription* sub = nullptr;
  // Subscribes before the first publish, and outside the timed part, so every message has a
  // receiver waiting.
  check(js_SubscribeSync(&sub, raw.js, topic.c_str(), nullptr, nullptr, nullptr), "subscribe");
  const std::string payload = bus::encode_domain_event(sample(topic));
  std::vector<double> lat;
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    // One message is in flight at a time, so a sample holds no queueing behind earlier ones. It
    // covers publish, acknowledgement, receipt, decoding, and the ack and release of the message.
    const auto s = Clock::now();
    check(js_Publish(nullptr, raw.js, topic.c_str(), payload.data(), static_cast<int>(payload.size()), nullptr, nullptr),
          "publish");
    natsMsg* m = nullptr;
    check(natsSubscription_NextMsg(&m, sub, 10000), "next");
    (void)bus::decode_domain_event(std::string_view(natsMsg_GetData(m), natsMsg_GetDataLength(m)));
    natsMsg_Ack(m, nullptr);
    natsMsg_Destroy(m);
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
  }
  report(n, std::chrono::duration<double>(Clock::now() - t0).count(), std::move(lat));
  natsSubscription_Unsubscribe(sub);
  natsSubscription_Destroy(sub);
  return 0;
}

// Lets a plain thread wait for work done on the runtime. bus-latency counts delivered events with
// it; bus-async uses it once, to learn that the last publisher has finished.
class Signal final : public events::EventHandler {
 public:
  async::Task<void> handle(events::DomainEvent) override {
    {
      // The inner scope frees the mutex before notify_all, so a woken waiter need not block on it
      // again.
      std::lock_guard lock(mu);
      ++seen;
    }
    cv.notify_all();
    co_return;
  }
  // Waits for a running total, not for the next event. The predicate is tested before sleeping, so
  // an event handled before this call is not missed.
  void wait(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::size_t seen = 0;
};

// Parameters are held by value or shared pointer because the task is spawned and runs on its own;
// the coroutine frame keeps them alive.
async::Task<void> publisher(std::shared_ptr<bus::NatsEventBus> b, std::string topic, std::size_t n,
                           std::shared_ptr<std::atomic<std::size_t>> left, std::shared_ptr<Signal> done) {
  for (std::size_t i = 0; i < n; ++i) {
    auto r = co_await b->publish(sample(topic));
    if (!r) {
      std::fprintf(stderr, "publish: %s\n", r.error().message().c_str());
      std::exit(1);
    }
  }
  // fetch_sub returns the value before the subtraction, so exactly one publisher, the last to
  // finish, sees 1.
  if (left->fetch_sub(1) == 1) {
    // Calls the handler directly with an empty event, only to raise the count to 1 and release the
    // thread in done->wait(1).
    auto signal = done->handle(events::DomainEvent());
    co_await std::move(signal);
  }
}

// One publish from a thread outside every runtime, the way such a caller publishes.
Result<void, events::EventBusError> publish_from_thread(async::Runtime& rt, bus::NatsEventBus& b,
                                                        const events::DomainEvent& event) {
  // A result that is present is final, error included, and is not retried; only an empty one leads
  // to the runtime path.
  if (auto done = b.try_publish_blocking(event)) return std::move(*done);
  return rt.block_on(b.publish(event));
}

// The whole loop is one task under a single block_on, so the step from thread to runtime is paid
// once, not per publish as in bus-sync.
async::Task<void> publish_in_turn(std::shared_ptr<bus::NatsEventBus> b, std::string topic, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto task = b->publish(sample(topic));
    auto r = co_await std::move(task);
    if (!r) {
      std::fprintf(stderr, "publish: %s\n", r.error().message().c_str());
      std::exit(1);
    }
  }
}

int bus_mode(const std::string& url, const std::string& mode, const std::string& topic, std::size_t n, int window) {
  auto rt = *async::Runtime::create();
  bus::NatsEventBusConfig cfg;
  cfg.url = url;
  cfg.require_tls = false;
  auto connected = rt->block_on(bus::NatsEventBus::connect(cfg));
  if (!connected) {
    std::fprintf(stderr, "%s\n", connected.error().message().c_str());
    return 1;
  }
  auto b = *connected;
  int rc = 0;
  if (mode == "bus-sync") {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      auto r = publish_from_thread(*rt, *b, sample(topic));
      if (!r) {
        std::fprintf(stderr, "publish: %s\n", r.error().message().c_str());
        return 1;
      }
    }
    report(n, std::chrono::duration<double>(Clock::now() - t0).count());
  } else if (mode == "bus-task") {
    const auto t0 = Clock::now();
    rt->block_on(publish_in_turn(b, topic, n));
    report(n, std::chrono::duration<double>(Clock::now() - t0).count());
  } else if (mode == "bus-async") {
    auto done = std::make_shared<Signal>();
    // Starts at the number of tasks, so the count reaches zero when all of them are done.
    auto left = std::make_shared<std::atomic<std::size_t>>(window);
    const auto t0 = Clock::now();
    // Integer division gives each task an equal share and drops the rest: 1000 events over 64
    // tasks is 15 each, so 960 are published and reported.
    for (int w = 0; w < window; ++w) rt->spawn(publisher(b, topic, n / window, left, done));
    done->wait(1);
    report(n / window * window, std::chrono::duration<double>(Clock::now() - t0).count());
  } else {  // bus-latency
    auto sig = std::make_shared<Signal>();
    // The handler must be in place before the first publish, since the loop below blocks until it
    // has seen each event.
    if (!rt->block_on(b->subscribe(topic, sig))) return 1;
    std::vector<double> lat;
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = Clock::now();
      if (!publish_from_thread(*rt, *b, sample(topic))) return 1;
      // The count is never reset, so the first publish waits for 1, the second for 2, and so on.
      sig->wait(i + 1);
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    report(n, std::chrono::duration<double>(Clock::now() - t0).count(), std::move(lat));
  }
  (void)rt->block_on(b->shutdown(std::chrono::seconds(5)));
  b.reset();
  // Comes last because the bus's own shutdown is a task that needs a running runtime.
  rt->shutdown();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_nats URL MODE COUNT [CONCURRENCY]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string mode = argv[2];
  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  // The pending limit in raw-async and the number of publishing tasks in bus-async; the other
  // modes ignore it.
  const int window = argc > 4 ? std::atoi(argv[4]) : 64;
  // The clock reading gives each run its own subject, so a latency subscription does not pick up
  // events stored by earlier runs.
  const std::string topic = fmt::format("verided.events.bench.{}.{}", mode,
                                        std::chrono::steady_clock::now().time_since_epoch().count());
  if (mode == "raw-sync") return raw_sync(url, topic, n);
  if (mode == "raw-async") return raw_async(url, topic, n, window);
  if (mode == "raw-latency") return raw_latency(url, topic, n);
  // Takes every mode not matched above; within it, a name other than bus-sync, bus-task or
  // bus-async runs the latency branch.
  return bus_mode(url, mode, topic, n, window);
}

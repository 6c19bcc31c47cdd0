// The NATS bus against a real nats-server with JetStream: the shared one at 127.0.0.1:4222
// (or VERIDED_TEST_NATS_URL), and private servers started on free ports for broker faults.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "events/nats/envelope.hpp"
#include "events/nats/nats_client.hpp"
#include "events/nats/nats_event_bus.hpp"
#include "observability/diag.hpp"
#include "support/bus_capture.hpp"
#include "support/run_task.hpp"

namespace verided::events::nats {
namespace {

using namespace std::chrono_literals;
using async::Task;
using core::Uuid;
using events::DomainEvent;
using events::EventBusError;
using verided::testing::BusCapture;
using verided::testing::DiagCapture;
namespace async = verided::async;
namespace obs = verided::observability;

std::string shared_url() {
  const char* env = std::getenv("VERIDED_TEST_NATS_URL");
  return env != nullptr && *env != '\0' ? env : "nats://127.0.0.1:4222";
}

std::string unique_topic(std::string_view what) {
  std::string id = Uuid::new_v4().to_string().substr(0, 8);
  return fmt::format("verided.events.test.{}.{}", what, id);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A nats-server of the test's own, stopped by its pid.
class PrivateServer {
 public:
  explicit PrivateServer(std::vector<std::string> extra = {}) : port_(free_port()) {
    dir_ = std::filesystem::temp_directory_path() / ("verided-nats-" + Uuid::new_v4().to_string());
    std::filesystem::create_directories(dir_);
    std::string binary = "/usr/sbin/nats-server";
    std::vector<std::string> args{binary, "-a", "127.0.0.1", "-p", std::to_string(port_), "-js", "-sd", dir_.string()};
    for (auto& a : extra) args.push_back(a);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !port_open(port_); ++i) std::this_thread::sleep_for(25ms);
  }
  ~PrivateServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url() const { return fmt::format("nats://127.0.0.1:{}", port_); }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

class NatsBusTest : public ::testing::Test {
 protected:
  // The buses go before the runtime their subscriptions run on.
  void TearDown() override { buses_.clear(); }

  NatsEventBusConfig config(std::string url = shared_url()) {
    NatsEventBusConfig c;
    c.url = std::move(url);
    c.require_tls = false;
    return c;
  }
  Result<std::shared_ptr<NatsEventBus>, EventBusError> connect(NatsEventBusConfig c) {
    auto r = tasks_.run(NatsEventBus::connect(std::move(c)));
    if (r) buses_.push_back(*r);
    return r;
  }
  std::shared_ptr<NatsEventBus> bus(NatsEventBusConfig c) {
    auto r = connect(std::move(c));
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }
  Result<void, EventBusError> publish(NatsEventBus& b, std::string topic, std::string type = "t") {
    return tasks_.run(b.publish(DomainEvent::create(std::move(type), std::move(topic), "test", core::json::JsonObject{})));
  }

  async::testing::TaskRunner tasks_;
  std::vector<std::shared_ptr<NatsEventBus>> buses_;
};

// Answers each delivery with the next scripted outcome (the last one repeats).
class Scripted final : public DomainEventHandler {
 public:
  explicit Scripted(std::vector<std::optional<DomainHandlerError>> script) : script_(std::move(script)) {}
  Task<Result<void, DomainHandlerError>> handle(DomainEvent) override {
    std::optional<DomainHandlerError> answer;
    {
      std::lock_guard lock(mu_);
      answer = script_[std::min(calls_, script_.size() - 1)];
      ++calls_;
    }
    cv_.notify_all();
    if (answer) co_return unexpected(*answer);
    co_return Result<void, DomainHandlerError>();
  }
  std::size_t wait_calls(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return calls_ >= n; });
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<DomainHandlerError>> script_;
  std::size_t calls_ = 0;
};

// Reads what the stream holds on one subject through a durable consumer of the test's own.
std::vector<std::string> read_subject(const std::string& subject, std::size_t want, std::chrono::milliseconds limit = 5s) {
  auto target = parse_connection_string(shared_url(), false);
  auto client = NatsClient::connect(*target, 5s);
  EXPECT_TRUE(client);
  const std::string durable = "verided-test-" + Uuid::new_v4().to_string().substr(0, 8);
  EXPECT_TRUE((*client)->ensure_consumer("VERIDED_EVENTS", {durable, subject, 1}));
  auto sub = (*client)->pull_subscription("VERIDED_EVENTS", durable);
  EXPECT_TRUE(sub);
  EXPECT_TRUE((*sub)->request(200, 5s, 1s));
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < want && std::chrono::steady_clock::now() < end) {
    PullItem item = (*sub)->next(200ms);
    if (auto* m = std::get_if<PulledMessage>(&item)) {
      out.push_back(m->data);
      (void)(*client)->publish(m->reply, "");
    }
  }
  return out;
}

TEST_F(NatsBusTest, PublishedEventsReachEverySubscriptionOldestFirst) {
  auto b = bus(config());
  EXPECT_GT(b->max_payload(), 0u);
  const std::string topic = unique_topic("roundtrip");
  // Published before anyone subscribed: a new durable consumer still gets them all.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(publish(*b, topic, fmt::format("e{}", i)));
  auto first = std::make_shared<BusCapture>();
  auto second = std::make_shared<BusCapture>();
  DiagCapture capture;
  auto id1 = tasks_.run(b->subscribe(topic, first));
  auto id2 = tasks_.run(b->subscribe(topic, second));
  ASSERT_TRUE(id1 && id2);
  EXPECT_NE(*id1, *id2);
  EXPECT_EQ(b->subscription_count(), 2u);
  ASSERT_TRUE(publish(*b, topic, "e3"));
  for (auto* c : {first.get(), second.get()}) {
    auto got = c->wait_for(4);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].event_type, fmt::format("e{}", i));
    EXPECT_EQ(got[0].topic, topic);
  }
  const auto events = capture.events_for(kTarget);
  bool warned = false, ok = false;
  for (const auto& e : events) {
    if (e.message.starts_with("nats_event_bus.subscribe.fire_and_forget_against_broker")) warned = true;
    if (e.message == "nats_event_bus.subscribe.ok" && *e.field("subscription_id") == id1->to_string()) {
      std::string hex = id1->to_string();
      std::erase(hex, '-');
      EXPECT_EQ(*e.field("durable"), "verided-sub-" + hex);
      ok = true;
    }
  }
  EXPECT_TRUE(warned && ok);
  ASSERT_TRUE(tasks_.run(b->unsubscribe(*id1)));
  auto again = tasks_.run(b->unsubscribe(*id1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "subscription not found: " + id1->to_string());
  EXPECT_EQ(b->subscription_count(), 1u);
}

TEST_F(NatsBusTest, DomainOutcomesDriveTheBrokerAnswers) {
  struct Case {
    const char* name;
    std::uint32_t max_redeliveries;
    std::vector<std::optional<DomainHandlerError>> script;
    std::size_t calls;               // deliveries the handler sees for one event
    std::size_t dead;                // copies on the dead-letter subject
    std::vector<std::string> trail;  // the retry / dead-letter events with their delivery counts
  };
  const Case cases[] = {
      {"retry_then_ok", 2, {DomainHandlerError::retry("busy"), std::nullopt}, 2, 0, {"retry 1"}},
      {"retry_forever", 2, {DomainHandlerError::retry("busy")}, 3, 1, {"retry 1", "retry 2", "dead 3"}},
      {"no_redelivery", 0, {DomainHandlerError::retry("busy")}, 1, 1, {"dead 1"}},
      {"drop", 2, {DomainHandlerError::drop("noise")}, 1, 0, {}},
  };
  for (const Case& c : cases) {
    auto cfg = config();
    cfg.max_redeliveries = c.max_redeliveries;
    auto b = bus(cfg);
    const std::string topic = unique_topic(c.name);
    auto handler = std::make_shared<Scripted>(c.script);
    DiagCapture capture;
    ASSERT_TRUE(tasks_.run(b->subscribe_domain(topic, handler)));
    ASSERT_TRUE(publish(*b, topic));
    EXPECT_EQ(handler->wait_calls(c.calls), c.calls) << c.name;
    std::this_thread::sleep_for(300ms);  // nothing more is redelivered
    EXPECT_EQ(handler->wait_calls(c.calls + 1, 50ms), c.calls) << c.name;
    // The dead letters, however long they take, and then none more (a consumer of its own
    // reads the stream from its start each time).
    EXPECT_EQ(read_subject(topic + ".DLQ", c.dead).size(), c.dead) << c.name;
    EXPECT_LE(read_subject(topic + ".DLQ", c.dead + 1, 500ms).size(), c.dead) << c.name;
    std::vector<std::string> trail;
    for (const auto& e : capture.events_for(kTarget)) {
      if (e.message == "nats_event_bus.subscribe.retry") trail.push_back("retry " + *e.field("retries"));
      if (e.message == "nats_event_bus.subscribe.dead_lettered") trail.push_back("dead " + *e.field("retries"));
    }
    EXPECT_EQ(trail, c.trail) << c.name;
  }
}

TEST_F(NatsBusTest, FatalStopsTheLoopAndUndecodablePayloadsAreDeadLettered) {
  auto b = bus(config());
  const std::string topic = unique_topic("fatal");
  auto handler = std::make_shared<Scripted>(std::vector<std::optional<DomainHandlerError>>{DomainHandlerError::fatal("broken")});
  ASSERT_TRUE(tasks_.run(b->subscribe_domain(topic, handler)));
  ASSERT_TRUE(publish(*b, topic));
  ASSERT_TRUE(publish(*b, topic));
  EXPECT_EQ(handler->wait_calls(1), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handler->wait_calls(2, 50ms), 1u);
  EXPECT_EQ(b->subscription_count(), 1u);  // the entry stays until unsubscribed

  // Raw bytes on a bus subject that are no envelope: dead-lettered unchanged, then terminated.
  const std::string raw_topic = unique_topic("raw");
  auto collector = std::make_shared<BusCapture>();
  ASSERT_TRUE(tasks_.run(b->subscribe(raw_topic, collector)));
  auto target = parse_connection_string(shared_url(), false);
  auto client = NatsClient::connect(*target, 5s);
  ASSERT_TRUE(client);
  for (std::string_view bad : {std::string_view("not json"), std::string_view(""), std::string_view("{\"id\":1}")}) {
    auto sent = tasks_.run((*client)->publish_with_ack(raw_topic, std::string(bad), 5s));
    ASSERT_TRUE(std::holds_alternative<AckOk>(sent));
  }
  auto dead = read_subject(raw_topic + ".DLQ", 3);
  EXPECT_EQ(dead, (std::vector<std::string>{"not json", "", "{\"id\":1}"}));
  EXPECT_TRUE(collector->wait_for(1, 200ms).empty());
}

TEST_F(NatsBusTest, PublishLimits) {
  const std::string topic = unique_topic("limits");
  {
    auto b = bus(config());
    DomainEvent e = DomainEvent::create("big", topic, "test", core::json::JsonObject{});
    const std::size_t overhead = encode_domain_event(e).size();
    e.payload = core::json::JsonObject{{"x", std::string(b->max_payload() - overhead - 6, 'a')}};  // {"x":"..."} adds 6
    ASSERT_EQ(encode_domain_event(e).size(), b->max_payload());
    EXPECT_TRUE(tasks_.run(b->publish(e)));
    e.payload = core::json::JsonObject{{"x", std::string(b->max_payload() - overhead - 5, 'a')}};
    auto refused = tasks_.run(b->publish(e));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("payload exceeds backend limit: {} > {} bytes", b->max_payload() + 1, b->max_payload()));
  }
  {
    auto cfg = config();
    cfg.publish_buffer = 0;
    cfg.backpressure_timeout = 100ms;
    auto b = bus(cfg);
    auto refused = publish(*b, topic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "backpressure: bounded buffer full (0/0)");
    EXPECT_TRUE(tasks_.run(b->shutdown(std::chrono::nanoseconds(0))));  // nothing in flight
  }
  {
    // A subject outside the stream: nobody answers for JetStream.
    auto b = bus(config());
    auto refused = publish(*b, "verided_outside." + Uuid::new_v4().to_string().substr(0, 8));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("publish failed: JetStream ack: ")) << refused.error().message();
  }
}

// Matches the event a publish reports once it holds its slot in the publish buffer.
auto publish_started(std::string subject) {
  return [subject = std::move(subject)](const obs::Event& e) {
    const std::string* on = e.field("subject");
    return e.message == "nats_event_bus.publish.start" && on != nullptr && *on == subject;
  };
}

// A plain subscriber that never answers stands in for a broker that never acknowledges.
struct Silent {
  std::shared_ptr<NatsClient> client;
  std::unique_ptr<PullSubscription> sub;
  std::string subject = "verided_noack." + Uuid::new_v4().to_string().substr(0, 8);
  Silent() {
    auto target = parse_connection_string(shared_url(), false);
    client = *NatsClient::connect(*target, 5s);
    sub = std::move(*client->listen(subject));
  }
};

TEST_F(NatsBusTest, UnacknowledgedPublishesHoldTheirSlotUntilTheirDeadline) {
  Silent silent;
  auto cfg = config();
  cfg.publish_buffer = 1;
  cfg.backpressure_timeout = 300ms;
  auto b = bus(cfg);
  DiagCapture capture;
  std::optional<Result<void, EventBusError>> first;
  std::thread t([&] { first = publish(*b, silent.subject); });
  EXPECT_TRUE(capture.wait_for(publish_started(silent.subject)));
  // The one slot is taken. The next publish starts 100 ms later, so that its deadline falls
  // clearly after the first one's: it waits for the slot, then for an acknowledgement that
  // never comes.
  std::this_thread::sleep_for(100ms);
  auto second = publish(*b, silent.subject);
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "backpressure: bounded buffer full (1/1)");
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().message(), "backpressure: bounded buffer full (1/1)");
  // The slot is free again.
  const std::string topic = unique_topic("after_noack");
  EXPECT_TRUE(publish(*b, topic));
}

// Many publishes in flight at once, each to a subject with its own fate: acknowledged,
// refused by the broker, or never answered. Acknowledgements come back in bursts and
// deadlines are swept together, so every publish must still get its own outcome.
TEST_F(NatsBusTest, PipelinedPublishesEachGetTheirOwnOutcome) {
  Silent silent;
  auto cfg = config();
  cfg.publish_buffer = 64;
  cfg.backpressure_timeout = 1s;
  auto b = bus(cfg);
  const std::string topic = unique_topic("pipelined");
  auto collector = std::make_shared<BusCapture>();
  ASSERT_TRUE(tasks_.run(b->subscribe(topic, collector)));
  struct Kind {
    std::string subject;
    const char* error_prefix;  // null: acknowledged
  };
  const Kind kinds[] = {
      {topic, nullptr},
      {"verided_outside." + Uuid::new_v4().to_string().substr(0, 8), "publish failed: JetStream ack: "},
      {silent.subject, "backpressure: bounded buffer full (64/64)"},
  };
  // Mostly acknowledged publishes, with a refused one every 7th and an unanswered one every 50th.
  constexpr int kTasks = 16;
  constexpr int kEach = 25;
  auto kind_of = [](int n) { return n % 50 == 49 ? 2 : n % 7 == 6 ? 1 : 0; };
  std::mutex mu;
  std::vector<std::string> wrong;
  std::size_t acknowledged = 0;
  std::atomic<int> running{kTasks};
  std::promise<void> all_done;
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < kTasks; ++t) {
    tasks_.spawn([](NatsEventBus* b, int t, const Kind* kinds, decltype(kind_of) kind_of, std::mutex* mu,
                  std::vector<std::string>* wrong, std::size_t* acknowledged, std::atomic<int>* running,
                  std::promise<void>* all_done) -> Task<void> {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        const Kind& k = kinds[kind_of(n)];
        auto send = b->publish(DomainEvent::create("t", k.subject, "test", core::json::JsonObject{{"n", n}}));
        auto r = co_await std::move(send);
        std::lock_guard lock(*mu);
        if (k.error_prefix == nullptr && r) {
          ++*acknowledged;
        } else if (k.error_prefix == nullptr || r || !r.error().message().starts_with(k.error_prefix)) {
          wrong->push_back(fmt::format("#{} to {}: {}", n, k.subject, r ? "ok" : r.error().message()));
        }
      }
      if (running->fetch_sub(1) == 1) all_done->set_value();
    }(b.get(), t, kinds, kind_of, &mu, &wrong, &acknowledged, &running, &all_done));
  }
  ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready);
  // Unanswered publishes hold the tasks up for their deadline once, not once each.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  std::size_t expected = 0;
  for (int n = 0; n < kTasks * kEach; ++n) expected += kind_of(n) == 0;
  EXPECT_EQ(acknowledged, expected);
  EXPECT_EQ(collector->wait_for(expected).size(), expected);
  EXPECT_TRUE(tasks_.run(b->shutdown(std::chrono::nanoseconds(0))));  // every slot was given back
}

// Publishes done on the calling thread, as a caller outside every runtime makes them: each
// gets its own answer, also when an earlier one on the same thread went unanswered and its
// answer comes after its deadline, and when several threads publish at once.
TEST_F(NatsBusTest, BlockingPublishesEachGetTheirOwnAnswer) {
  // Answers every request with a JetStream error, but only after the publisher gave up.
  struct LateResponder {
    std::shared_ptr<NatsClient> client;
    std::unique_ptr<PullSubscription> sub;
    std::string subject = "verided_late." + Uuid::new_v4().to_string().substr(0, 8);
    std::atomic<bool> stop{false};
    std::thread thread;
    LateResponder() {
      auto target = parse_connection_string(shared_url(), false);
      client = *NatsClient::connect(*target, 5s);
      sub = std::move(*client->listen(subject));
      thread = std::thread([this] {
        while (!stop) {
          PullItem item = sub->next(50ms);
          if (auto* m = std::get_if<PulledMessage>(&item)) {
            std::this_thread::sleep_for(450ms);
            (void)client->publish(m->reply, R"({"error":{"code":503,"err_code":10077,"description":"late"}})");
          }
        }
      });
    }
    ~LateResponder() {
      stop = true;
      thread.join();
    }
  };
  LateResponder late;
  Silent silent;
  auto cfg = config();
  cfg.backpressure_timeout = 300ms;
  auto b = bus(cfg);
  const std::string topic = unique_topic("blocking");
  auto publish_here = [&](const std::string& subject) {
    auto done = b->try_publish_blocking(DomainEvent::create("t", subject, "test", core::json::JsonObject{}));
    EXPECT_TRUE(done.has_value());  // a buffer slot is free: the publish ran here
    return done.value_or(Result<void, EventBusError>(unexpected(EventBusError::shutdown())));
  };
  auto message = [](const Result<void, EventBusError>& r) { return r ? std::string("ok") : r.error().message(); };

  EXPECT_EQ(message(publish_here(topic)), "ok");
  EXPECT_TRUE(message(publish_here("verided_outside." + Uuid::new_v4().to_string().substr(0, 8)))
                  .starts_with("publish failed: JetStream ack: "));
  EXPECT_EQ(message(publish_here(late.subject)), "backpressure: bounded buffer full (256/256)");
  // The late answer arrives while this one waits for an answer that never comes: it must
  // not be taken for this one's.
  EXPECT_EQ(message(publish_here(silent.subject)), "backpressure: bounded buffer full (256/256)");
  EXPECT_EQ(message(publish_here(topic)), "ok");

  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> wrong;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const bool refused = i % 10 == 9;
        auto r = publish_here(refused ? "verided_outside.x" + std::to_string(t) : topic);
        if (refused == static_cast<bool>(r)) {
          std::lock_guard lock(mu);
          wrong.push_back(fmt::format("thread {} #{}: {}", t, i, message(r)));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  EXPECT_TRUE(tasks_.run(b->shutdown(std::chrono::nanoseconds(0))));  // every slot was given back
}

TEST_F(NatsBusTest, ShutdownTimesOutWithPublishesInFlight) {
  Silent silent;
  struct Case {
    std::optional<std::chrono::nanoseconds> timeout;
    const char* error;  // null: drained
  };
  const Case cases[] = {
      {std::chrono::nanoseconds(0), "shutdown timeout after 0ns with 1 events pending"},
      {std::nullopt, nullptr},  // the configured drain outlasts the publish's own deadline
  };
  // The publish waits 3 s for its acknowledgement, the configured drain 30 s: each bound
  // below is the wait the fault would add, not a figure of its own.
  for (const Case& c : cases) {
    auto cfg = config();
    cfg.backpressure_timeout = 3s;
    auto b = bus(cfg);
    const std::string topic = unique_topic("inflight");
    auto collector = std::make_shared<BusCapture>();
    ASSERT_TRUE(tasks_.run(b->subscribe(topic, collector)));
    DiagCapture capture;
    std::thread t([&] { (void)publish(*b, silent.subject); });
    EXPECT_TRUE(capture.wait_for(publish_started(silent.subject)));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = tasks_.run(b->shutdown(c.timeout));
    const auto waited = std::chrono::steady_clock::now() - t0;
    t.join();
    if (c.error != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_LT(waited, 3s) << "a zero time-out waited for the publish";
    } else {
      EXPECT_TRUE(r);
      EXPECT_GT(waited, 2s) << "the drain did not wait for the publish";
      EXPECT_LT(waited, 30s) << "the drain outlasted the publish it waited for";
    }
    EXPECT_EQ(b->subscription_count(), 0u);
    auto refused = publish(*b, topic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "bus shutdown");
  }
}

TEST_F(NatsBusTest, ShutdownDrainsStopsAndRefuses) {
  auto b = bus(config());
  const std::string topic = unique_topic("shutdown");
  auto collector = std::make_shared<BusCapture>();
  ASSERT_TRUE(tasks_.run(b->subscribe(topic, collector)));
  DiagCapture capture;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(tasks_.run(b->shutdown()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "an idle drain waited out its 30 s";
  EXPECT_EQ(b->subscription_count(), 0u);
  auto refused = publish(*b, topic);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "bus shutdown");
  auto late = tasks_.run(b->subscribe(topic, collector));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "bus shutdown");
  ASSERT_TRUE(tasks_.run(b->shutdown()));  // again: drained at once
  std::size_t drained = 0;
  bool warned_late = false;
  for (const auto& e : capture.events_for(kTarget)) {
    if (e.message == "nats_event_bus.shutdown.drained") ++drained;
    if (e.message.starts_with("nats_event_bus.subscribe.fire_and_forget")) warned_late = true;
  }
  EXPECT_EQ(drained, 2u);
  EXPECT_TRUE(warned_late);
}

TEST_F(NatsBusTest, ConnectFailures) {
  // Nothing listens.
  const int port = free_port();
  auto cfg = config(fmt::format("nats://127.0.0.1:{}", port));
  cfg.connect_timeout = 2s;
  auto refused = connect(cfg);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("backend unavailable: NATS connect failed: "))
      << refused.error().message();

  // TLS required against a plaintext server.
  auto tls = config();
  tls.require_tls = true;
  auto no_tls = connect(tls);
  ASSERT_FALSE(no_tls);
  const std::string text = no_tls.error().message();
  std::string lower = text;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.find("nats connect failed: ") != std::string::npos && lower.find("tls", 40) == std::string::npos) {
    EXPECT_TRUE(text.starts_with("backend unavailable: NATS connect failed: ")) << text;
  } else {
    EXPECT_TRUE(text.starts_with("TLS required: TLS handshake to NATS failed: ")) << text;
  }

  // A stream name the server refuses (its subjects overlap the shared stream's).
  auto other = config();
  other.stream = "VERIDED_OTHER_" + Uuid::new_v4().to_string().substr(0, 8);
  (void)bus(config());  // the shared stream exists
  auto overlap = connect(other);
  ASSERT_FALSE(overlap);
  EXPECT_TRUE(overlap.error().message().starts_with("backend unavailable: JetStream stream ensure failed: "))
      << overlap.error().message();
}

TEST_F(NatsBusTest, CredentialsAndOtherStreamsOnAPrivateServer) {
  // A password needing every escape a URL has: the server must see it decoded.
  PrivateServer server({"--user", "al@ce", "--pass", "s3:c/r%et"});
  const std::string base = fmt::format("127.0.0.1:{}", server.port());
  const std::string alice = "nats://al%40ce:s3%3Ac%2Fr%25et@";
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {alice + base, true},
      {"nats://al%40ce:s3%3Ac%2Fr%25e@" + base, false},  // a wrong password
      {"nats://al%40ce@" + base, false},  // a user name alone: no credentials are sent
      {"nats://" + base + "," + alice + base, false},  // later segments' credentials are ignored
  };
  for (const Case& c : cases) {
    auto cfg = config(c.url);
    cfg.stream = "OTHER_STREAM";
    cfg.connect_timeout = 2s;
    auto r = connect(cfg);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.url << (r ? "" : " -> " + r.error().message());
  }
  // The stream made under the other name carries the bus's subjects: a round trip works.
  auto cfg = config(alice + base);
  cfg.stream = "OTHER_STREAM";
  auto b = bus(cfg);
  const std::string topic = unique_topic("private");
  auto collector = std::make_shared<BusCapture>();
  ASSERT_TRUE(tasks_.run(b->subscribe(topic, collector)));
  ASSERT_TRUE(publish(*b, topic));
  EXPECT_EQ(collector->wait_for(1).size(), 1u);
}

}  // namespace
}  // namespace verided::events::nats

// The serve loop on 127.0.0.1 port 0 with a Beast client: start order, bind failures,
// start failures that stop what had started, graceful drain and its budget, and the
// loopback load test (many keep-alive and fresh connections under a worker limit).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app_fixture.hpp"
#include "support/beast_client.hpp"
#include "support/event_capture.hpp"
#include "velder/server/serve.hpp"

using namespace verided::velder;
using namespace verided::velder::testing;
using verided::async::CancellationToken;
using verided::testing::BeastClient;
using verided::testing::DiagCapture;

namespace {

using ServeResult = verided::Result<void, VelderError>;

// A server started on the shared test runtime; stop() cancels its signal and waits.
struct RunningServer {
  // `done` can be read only once: a test calls either stop() or done.get(), not both.
  CancellationToken token;
  std::future<ServeResult> done;
  std::uint16_t port = 0;

  // The cancel has to come first, since a healthy server sets its result only after it has been
  // told to stop.
  ServeResult stop() {
    token.cancel();
    return done.get();
  }
};

// Port 0 lets the system choose a free port, so tests do not collide. The real number comes back
// through on_listening.
VelderConfig loopback(std::uint64_t drain_secs = 30) {
  VelderConfig c;
  c.host = "127.0.0.1";
  c.port = 0;
  c.graceful_shutdown_timeout_secs = drain_secs;
  return c;
}

// Starts the app; returns once it listens (or has failed: then `port` is 0).
RunningServer start(Velder app) {
  RunningServer s;
  // Promises cannot be copied, so shared pointers let the callback and the server coroutine hold
  // the same one.
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  auto result = std::make_shared<std::promise<ServeResult>>();
  s.done = result->get_future();
  server::ServeOptions options;
  options.on_listening = [listening](const std::string&, std::uint16_t port) { listening->set_value(port); };
  // The lambda captures nothing and takes all it needs as parameters. These are moved into the
  // coroutine's frame and stay valid after the temporary lambda is gone.
  verided::async::testing::shared_runner().spawn(
      [](Velder app, CancellationToken token, server::ServeOptions options,
         std::shared_ptr<std::promise<ServeResult>> result,
         std::shared_ptr<std::promise<std::uint16_t>> listening) -> Task<void> {
        auto serving = server::serve(std::move(app), token, std::move(options));
        auto r = co_await std::move(serving);
        // A server that fails before listening never calls on_listening, so this sets port 0 to
        // release the wait in start(). If it had listened already, the second set_value throws
        // future_error, which is ignored on purpose.
        if (!r) {
          try {
            listening->set_value(0);
          } catch (const std::future_error&) {
          }
        }
        result->set_value(std::move(r));
      }(std::move(app), s.token, std::move(options), result, listening));
  // Blocks until one of the two sources above has set the port.
  s.port = listening->get_future().get();
  return s;
}

// A background service that records its start and stop.
class RecordingService final : public BackgroundService {
 public:
  // The log is a plain vector without a lock. The tests read it only after the server's result has
  // arrived.
  RecordingService(std::string name, std::shared_ptr<std::vector<std::string>> log, bool fail = false)
      : name_(std::move(name)), log_(std::move(log)), fail_(fail) {}
  std::string name() const override { return name_; }
  Task<verided::Result<void, VelderError>> start() override {
    // The entry is written before the failure check, so a service that refuses to start still
    // shows up as "start bad".
    log_->push_back("start " + name_);
    if (fail_) co_return std::unexpected(VelderError::internal("cannot start " + name_));
    co_return verided::Result<void, VelderError>{};
  }
  Task<verided::Result<void, VelderError>> stop() override {
    log_->push_back("stop " + name_);
    co_return verided::Result<void, VelderError>{};
  }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  bool fail_;
};

// Follows one server through its whole life. Startup hooks run before the services start, and
// shutdown reverses that: services stop first, then the shutdown hooks run.
TEST(Serve, AnswersOverBeastAndStopsInOrder) {
  DiagCapture capture;
  auto log = std::make_shared<std::vector<std::string>>();
  Velder app(loopback());
  app.register_handler(handler_def("echo", echo_inputs()));
  app.on_startup([log] { log->push_back("startup hook"); });
  app.on_shutdown([log] { log->push_back("shutdown hook"); });
  app.add_background_service(std::make_shared<RecordingService>("svc", log));
  auto server = start(std::move(app));
  ASSERT_NE(server.port, 0);
  {
    // The inner scope ends the client before the server is stopped, so the shutdown does not
    // depend on this connection.
    BeastClient client(server.port);
    auto echoed = client.post_json("/api/echo", R"({"a":[1,2]})");
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body, R"({"a":[1,2]})");
    EXPECT_TRUE(echoed.keep_alive);
    auto health = client.get("/health");
    EXPECT_EQ(health.status, 200);
    // HEAD must report the length GET would send while sending no body, so it is compared with the
    // size of the earlier health answer.
    auto head = client.request("HEAD", "/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-length"), std::to_string(health.body.size()));
    EXPECT_EQ(client.get("/missing").status, 404);
    // A declared body over the server's cap is refused as soon as the head is read.
    auto too_big = client.raw(
        "POST /api/echo HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 3145728\r\n\r\n{");
    // Only one byte of the declared 3145728 was sent, so the refusal cannot have waited for the
    // body. The connection is given up as well, since the rest of that body is still outstanding.
    EXPECT_EQ(too_big.status, 413);
    EXPECT_FALSE(too_big.keep_alive);
  }
  auto started = capture.with_message("Velder server started");
  ASSERT_EQ(started.size(), 1u);
  // The "started" event names the port actually bound, while the "starting" event still shows the
  // configured 0.
  EXPECT_EQ(*started[0].field("address"), "127.0.0.1:" + std::to_string(server.port));
  EXPECT_EQ(*capture.with_message("Velder starting")[0].field("bind_address"), "127.0.0.1:0");
  ASSERT_TRUE(server.stop());
  EXPECT_EQ(*log, (std::vector<std::string>{"startup hook", "start svc", "stop svc", "shutdown hook"}));
  EXPECT_EQ(capture.with_message("shutdown signal received, beginning graceful shutdown").size(), 1u);
  EXPECT_EQ(capture.with_message("Velder server stopped").size(), 1u);
}

// The services start before the bind, so a bind failure has to stop them again. Unlike a failure
// while starting, it also runs the shutdown hook.
TEST(Serve, BindFailureTearsDown) {
  boost::asio::io_context io;
  // This acceptor keeps the port occupied for the whole test. Its number is then given to the
  // server to force the clash.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  auto log = std::make_shared<std::vector<std::string>>();
  VelderConfig config = loopback();
  config.port = port;
  Velder app(config);
  app.on_shutdown([log] { log->push_back("shutdown hook"); });
  app.add_background_service(std::make_shared<RecordingService>("svc", log));
  auto server = start(std::move(app));
  EXPECT_EQ(server.port, 0);
  auto result = server.done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VelderError::Kind::Bind);
  EXPECT_EQ(result.error().message(),
            "server bind error: failed to bind to 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(*log, (std::vector<std::string>{"start svc", "stop svc", "shutdown hook"}));
}

// The .invalid domain is reserved and does not resolve. Only the start of the message is compared,
// because the resolver's own text varies.
TEST(Serve, UnresolvableHostIsABindError) {
  VelderConfig config = loopback();
  config.host = "no-such-host.invalid";
  auto server = start(Velder(config));
  auto result = server.done.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("server bind error: failed to bind to no-such-host.invalid:0: "));
}

TEST(Serve, FailedStartStopsWhatBeganAndRunsNoShutdownHook) {
  // The router refuses (max_workers 0) after the background services started.
  auto log = std::make_shared<std::vector<std::string>>();
  VelderConfig config = loopback();
  config.max_workers = 0;
  Velder app(config);
  app.on_shutdown([log] { log->push_back("shutdown hook"); });
  app.add_background_service(std::make_shared<RecordingService>("a", log));
  app.add_background_service(std::make_shared<RecordingService>("b", log));
  // The listener task holds `alive` until it ends; its end sets the promise.
  auto listener_ended = std::make_shared<std::promise<void>>();
  // The integer's value is not used. The pointer exists for its deleter, which sets the promise
  // when the last copy is released.
  std::shared_ptr<int> alive(new int(0), [listener_ended](int* p) {
    delete p;
    listener_ended->set_value();
  });
  app.on_event(std::nullopt, [alive](VelderEvent) -> Task<void> { co_return; });
  // Drops the test's own reference, so only the copy inside the listener keeps the pointer alive.
  // Without this, the wait further down would not return.
  alive.reset();
  auto server = start(std::move(app));
  auto result = server.done.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("configuration error: max_workers = 0"));
  // Services stop in the reverse of their start order, and the shutdown hook leaves no entry.
  EXPECT_EQ(*log, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
  // The event listener that had started ends with the application.
  listener_ended->get_future().wait();

  // A service that fails to start: those before it are stopped again.
  auto log2 = std::make_shared<std::vector<std::string>>();
  Velder app2(loopback());
  app2.add_background_service(std::make_shared<RecordingService>("a", log2));
  app2.add_background_service(std::make_shared<RecordingService>("bad", log2, true));
  auto failed = start(std::move(app2)).done.get();
  ASSERT_FALSE(failed);
  // The service's own error comes back unchanged. The log below shows that "bad" is not stopped,
  // since it never finished starting.
  EXPECT_EQ(failed.error(), VelderError::internal("cannot start bad"));
  EXPECT_EQ(*log2, (std::vector<std::string>{"start a", "start bad", "stop a"}));
}

// A handler that signals when it starts and holds until released.
struct Gate {
  // A gate serves a single request, because setting `entered` a second time would throw.
  // `released` is initialised from `release` and must stay declared after it.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

HandlerDef gated(std::shared_ptr<Gate> gate) {
  return handler_def("slow", [gate](ValueMap) -> Task<HandlerResult> {
    gate->entered.set_value();
    auto released = gate->released;
    // Waiting in a helper thread and joining it still blocks the thread that runs the handler. The
    // gate thus holds a worker, not just a suspended coroutine.
    std::thread([released] { released.wait(); }).join();
    co_return Value("done");
  });
}

// Sets an idle kept-alive connection beside a request in progress: the drain must close the first
// at once and let the second finish.
TEST(Serve, DrainWaitsForInFlightRequests) {
  DiagCapture capture;
  auto gate = std::make_shared<Gate>();
  Velder app(loopback(30));
  app.register_handler(gated(gate));
  auto server = start(std::move(app));
  BeastClient idle(server.port);
  ASSERT_EQ(idle.get("/health").status, 200);
  // The client call blocks until it is answered, so it runs on its own thread while the test
  // drives the shutdown.
  auto in_flight = std::async(std::launch::async, [&] { return BeastClient(server.port).post_json("/api/slow", "{}"); });
  // Waiting for the handler to be entered makes sure the request is in flight before the cancel.
  gate->entered.get_future().wait();
  server.token.cancel();
  ASSERT_TRUE(capture.wait_for([](const auto& e) { return e.message == "shutdown signal received, beginning graceful shutdown"; }));
  // Checked before the gate opens, which proves that the idle connection does not have to wait for
  // the slow request.
  EXPECT_TRUE(idle.server_closed());
  gate->release.set_value();
  auto answered = in_flight.get();
  EXPECT_EQ(answered.status, 200);
  // The answer is complete, but it was written during the drain, so it announces that the
  // connection ends.
  EXPECT_FALSE(answered.keep_alive);
  ASSERT_TRUE(server.done.get());
  EXPECT_EQ(capture.with_message("Velder server stopped").size(), 1u);
}

// The client already holds its answer while the server's side of the connection has not yet
// come back from the write: a drain beginning then must still end that kept-alive
// connection, not leave it idling until the budget runs out. Each round is one chance at
// the window; a lost close shows as a drain that timed out.
TEST(Serve, ADrainBeginningAsAKeptConnectionIsAnsweredStillEndsIt) {
  for (int round = 0; round < 200; ++round) {
    // A new capture in each round keeps earlier "stopped" events out of the count, so exactly one
    // is expected every time.
    DiagCapture capture;
    auto server = start(Velder(loopback(30)));
    BeastClient kept(server.port);
    ASSERT_EQ(kept.get("/health").status, 200);
    server.token.cancel();
    ASSERT_TRUE(server.done.get());
    ASSERT_EQ(capture.with_message("Velder server stopped").size(), 1u) << "round " << round;
  }
}

// With a budget of 0, stop() has to return while the handler is still held. If it waited for the
// request, the test would hang, because the gate opens only afterwards.
TEST(Serve, ZeroDrainBudgetStopsWithoutWaiting) {
  DiagCapture capture;
  auto gate = std::make_shared<Gate>();
  Velder app(loopback(0));
  app.register_handler(gated(gate));
  auto server = start(std::move(app));
  auto in_flight = std::async(std::launch::async, [&] {
    try {
      return BeastClient(server.port).post_json("/api/slow", "{}").status;
    } catch (const std::exception&) {
      // A connection cut off mid-request makes the client throw, which is an allowed outcome here
      // and is turned into -1.
      return -1;
    }
  });
  gate->entered.get_future().wait();
  ASSERT_TRUE(server.stop());
  EXPECT_EQ(capture.with_message("graceful shutdown drain budget is 0; stopped without draining").size(), 1u);
  EXPECT_TRUE(capture.with_message("Velder server stopped").empty());
  // The operation returned while the handler was still held; the request is no longer
  // awaited (it may still be answered or cut off).
  gate->release.set_value();
  // Either a real status or -1 is accepted. The get() also waits for the client thread, which
  // refers to `server`.
  EXPECT_NE(in_flight.get(), 0);
}

// Sends 16 * 60 = 960 requests over kept connections and 8 * 20 = 160 over fresh ones. All 1120
// must be answered correctly and run the handler exactly once.
TEST(ServeLoad, EveryRequestGetsOneResponseAndOneHandlerRun) {
  constexpr int kKeepAliveClients = 16;
  constexpr int kKeepAliveRequests = 60;
  constexpr int kFreshClients = 8;
  constexpr int kFreshRequests = 20;
  // The handler refers to these counters by reference, so they are declared before the server and
  // must outlive it.
  std::atomic<int> runs{0};
  std::atomic<int> concurrent{0};
  std::atomic<int> peak{0};
  VelderConfig config = loopback();
  config.max_workers = 4;
  Velder app(config);
  app.register_handler(handler_def("count", [&](ValueMap in) -> Task<HandlerResult> {
    int now = ++concurrent;
    int seen = peak.load();
    // Raises the peak without a lock. A failed exchange reloads `seen`, so the loop ends once this
    // value is stored or another thread has stored one at least as high. With now = 3 and seen = 2
    // it tries to write 3, and gives up if it then finds 4.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    ++runs;
    --concurrent;
    // The pointer from find() is not checked, so each request must carry "i". Echoing it lets the
    // client see whether it got its own answer.
    co_return *in.find("i");
  }));
  auto server = start(std::move(app));
  std::atomic<int> ok{0};
  std::mutex mu;
  std::vector<std::string> failures;
  // Called from all client threads: successes go to an atomic counter, and the mutex guards only
  // the list of failures.
  auto record = [&](int expected, const verided::testing::ClientResponse& r) {
    if (r.status == 200 && r.body == std::to_string(expected)) {
      ++ok;
      return;
    }
    std::lock_guard lock(mu);
    failures.push_back(std::to_string(r.status) + " " + r.body);
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < kKeepAliveClients; ++c) {
    threads.emplace_back([&, c] {
      BeastClient client(server.port);
      for (int i = 0; i < kKeepAliveRequests; ++i) {
        // Ids are unique over all clients. These reach 15 * 100000 + 59 = 1500059, below the fresh
        // clients' start at 5000000, so an answer delivered to the wrong request shows up as a
        // mismatch.
        int id = c * 100000 + i;
        record(id, client.post_json("/api/count", "{\"i\":" + std::to_string(id) + "}"));
      }
    });
  }
  for (int c = 0; c < kFreshClients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < kFreshRequests; ++i) {
        int id = 5000000 + c * 1000 + i;
        // A new client for each request, together with "connection: close", exercises accepting
        // and closing under load.
        BeastClient client(server.port);
        record(id, client.request("POST", "/api/count", "{\"i\":" + std::to_string(id) + "}",
                                  {{"content-type", "application/json"}, {"connection", "close"}}));
      }
    });
  }
  // All clients must have finished before the failures are read below without the mutex.
  for (auto& t : threads) t.join();
  const int total = kKeepAliveClients * kKeepAliveRequests + kFreshClients * kFreshRequests;
  // The streamed front() is evaluated only when the expectation fails, so an empty list is not
  // accessed.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(ok.load(), total);
  EXPECT_EQ(runs.load(), total);
  // An upper bound only: the handler may never overlap more than max_workers times, but the test
  // does not require that four runs really coincide.
  EXPECT_LE(peak.load(), 4);
  ASSERT_TRUE(server.stop());
}

}  // namespace

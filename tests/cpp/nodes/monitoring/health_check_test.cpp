// HealthCheckNode against real listeners on loopback: HTTP answers mapped to statuses,
// TCP connections opened and refused, time limits that run out, parallel and sequential
// runs, the bound on probes in flight, and the first-hop check under the egress posture.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nodes/catalogue.hpp"
#include "nodes/http/http_test_support.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "observability/diag.hpp"
#include "support/loopback_listener.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using http_nodes::test_support::closed_port;
using http_nodes::test_support::RefusePrivatePosture;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using verided::testing::LoopbackListener;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

std::string http_url(std::uint16_t port, std::string_view path = "/") {
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

ValueMap health_target(std::string url, std::optional<Value> type = std::nullopt,
                       std::optional<Value> timeout_ms = std::nullopt) {
  ValueMap t{{"url", Value::from_string(std::move(url))}};
  if (type) t.insert("type", *type);
  if (timeout_ms) t.insert("timeout_ms", *timeout_ms);
  return t;
}

workflow::NodeResult run_health_check(const workflow::Node& node, Array targets,
                                      std::optional<Value> parallel = std::nullopt) {
  ValueMap inputs{{"targets", std::move(targets)}};
  if (parallel) inputs.insert("parallel", *parallel);
  return run(node, std::move(inputs));
}

std::unique_ptr<workflow::Node> health_node(ValueMap config = {}) {
  return make_node(*health_check_factory(), std::move(config));
}

const Array& health_results(const workflow::NodeResult& out) { return out->find("results")->as_array(); }

const ValueMap& health_entry(const workflow::NodeResult& out, std::size_t i) {
  return health_results(out).at(i).as_object();
}

std::string member_text(const ValueMap& m, std::string_view key) {
  return std::string(m.find(key)->as_string().view());
}

// A TCP listener whose accept queue is full: the kernel drops further connection
// attempts, so a connect waits until its own time limit.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), size), 0);
  }
  ~UnansweredListener() {
    ::close(filler_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// Holds each request until `group` requests (or the rest of `total`) have arrived, then
// a moment longer, so that requests beyond the group would arrive while it is held, and
// keeps the most requests ever held at once. Fewer probes in flight than a group never
// complete one: the wait then gives up and records the stall instead of hanging.
class Rendezvous {
 public:
  Rendezvous(int group, int total, std::chrono::milliseconds linger = {})
      : group_(group), total_(total), linger_(linger) {}

  ServerReply enter() {
    std::unique_lock lock(mutex_);
    const int index = arrived_++;
    peak_ = std::max(peak_, ++in_flight_);
    const int needed = std::min(total_, (index / group_ + 1) * group_);
    arrival_.notify_all();
    if (!arrival_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= needed; })) stalled_ = true;
    lock.unlock();
    std::this_thread::sleep_for(linger_);
    lock.lock();
    --in_flight_;
    return ServerReply{};
  }
  int peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  bool stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
  }

 private:
  const int group_;
  const int total_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable arrival_;
  int arrived_ = 0;
  int in_flight_ = 0;
  int peak_ = 0;
  bool stalled_ = false;
};

TEST(HealthCheckConfig, DefaultTimeoutAndPrivateTargetsAreCheckedAtCreation) {
  const auto factory = health_check_factory();
  // A time-out that is no real bound, or not an Integer, is refused rather than ignored.
  const std::vector<std::pair<Value, std::string>> refused{
      {Value(-1), "got -1"},
      {Value(0), "got 0"},
      {Value(1.5), "got a float (value not shown)"},
      {Value("250"), "got a string (value not shown)"},
      {Value(true), "got a boolean (value not shown)"}};
  for (const auto& [value, got] : refused) {
    auto made = factory->create(ValueMap{{"default_timeout_ms", value}});
    ASSERT_FALSE(made) << value.debug();
    EXPECT_EQ(made.error().message(), "invalid input 'default_timeout_ms': expected an integer of 1 or more, " + got);
  }
  auto not_bool = factory->create(ValueMap{{"allow_private_targets", "yes"}});
  ASSERT_FALSE(not_bool);
  EXPECT_TRUE(not_bool.error().message().starts_with("invalid input 'allow_private_targets': expected a boolean"));
  // Null takes the default; a key the type does not declare is refused unless the node is told to take it.
  EXPECT_TRUE(factory->create(ValueMap{{"default_timeout_ms", Value(nullptr)}}));
  auto unknown = factory->create(ValueMap{{"default_timeout_ms", 250}, {"default_timeout", 1}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("(did you mean \"default_timeout_ms\"?)"), std::string::npos)
      << unknown.error().message();
  EXPECT_TRUE(factory->create(ValueMap{{"default_timeout_ms", 250}, {"other_key", 1}, {"allow_unknown_config_keys", true}}));
}

TEST(HealthCheckConfig, RegisteredRecordListsTheInputsAndTheConfigurationKeys) {
  workflow::NodeRegistry registry;
  register_monitoring_nodes(registry);
  const workflow::NodeMetadata* registered = registry.has_type("HealthCheckNode");
  ASSERT_NE(registered, nullptr);
  const workflow::NodeMetadata& m = *registered;
  const catalogue::Row& row = catalogue::row("HealthCheckNode", "monitoring");
  EXPECT_EQ(m.description, row.description);
  EXPECT_EQ(m.tags, catalogue::tags(row));
  ASSERT_EQ(m.inputs.size(), 2u);
  EXPECT_EQ(m.inputs[0].name, "targets");
  EXPECT_TRUE(m.inputs[0].required);
  EXPECT_EQ(m.inputs[1].name, "parallel");
  ASSERT_EQ(m.outputs.size(), 4u);
  for (const auto& p : m.inputs) EXPECT_FALSE(p.description.has_value()) << p.name.view();
  // The time-out and the first-hop opt-in are read when the node is made: configuration keys.
  std::vector<std::string> config;
  for (const auto& p : m.config) config.push_back(p.name.str());
  EXPECT_EQ(config, (std::vector<std::string>{"default_timeout_ms", "allow_private_targets", "allow_unknown_config_keys"}));
  auto node = health_node();
  ASSERT_EQ(node->input_params().size(), 2u);
  EXPECT_EQ(node->input_params()[1].description, "Run checks in parallel (default: true)");
  EXPECT_EQ(node->output_params()[1].description, "Overall health: healthy, degraded, or unhealthy");
}

TEST(HealthCheckInputs, TargetsMustBeAnArrayAndUnusableElementsAreSkipped) {
  auto node = health_node();
  EXPECT_EQ(error_of(run(*node, {})), "missing required input: targets");
  for (const auto& [targets, kind] : {std::pair{Value(ValueMap{}), "an object"}, std::pair{Value("x"), "a string"}})
    EXPECT_EQ(error_of(run(*node, {{"targets", targets}})),
              fmt::format("invalid input 'targets': expected an array, got {} (value not shown)", kind));
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  auto out = run_health_check(
      *node, Array{Value(1), Value("http://127.0.0.1/"), ValueMap{{"type", "http"}}, ValueMap{{"url", 80}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_TRUE(health_results(out).empty());
  EXPECT_EQ(*out->find("overall_status"), Value("healthy"));
  EXPECT_EQ(*out->find("healthy_count"), Value(0));
  EXPECT_EQ(*out->find("unhealthy_count"), Value(0));
  // Never silently: the skipped targets are reported, once per execution.
  const auto events = capture->events_for("verided_nodes::monitoring");
  capture->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "input elements skipped");
  EXPECT_EQ(*events[0].field("node"), "HealthCheckNode");
  EXPECT_EQ(*events[0].field("input"), "targets");
  EXPECT_EQ(*events[0].field("count"), "4");
  EXPECT_EQ(*events[0].field("first"), "0");
  EXPECT_EQ(*events[0].field("reason"), "not an object");
}

TEST(HealthCheckHttp, StatusCodesMapToStatusesForEveryKindThatIsNotTcp) {
  TestServer server([](const ServerRequest& r) { return ServerReply{std::stoi(r.target.substr(1))}; });
  struct Case {
    int code;
    std::optional<Value> type;
    const char* status;
  };
  const std::vector<Case> cases{{200, std::nullopt, "healthy"},  {399, Value("https"), "healthy"},
                                {400, Value("HTTPS"), "degraded"}, {404, Value("Http"), "degraded"},
                                {499, Value(" http"), "degraded"}, {500, Value("http"), "unhealthy"},
                                {503, std::nullopt, "unhealthy"}};
  Array targets;
  for (const Case& c : cases)
    targets.push_back(health_target(http_url(server.port(), fmt::format("/{}", c.code)), c.type));
  auto node = health_node();
  auto out = run_health_check(*node, targets);
  ASSERT_TRUE(out) << error_of(out);
  ASSERT_EQ(health_results(out).size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ValueMap& e = health_entry(out, i);
    EXPECT_EQ(member_text(e, "url"), http_url(server.port(), fmt::format("/{}", cases[i].code)));
    EXPECT_EQ(member_text(e, "status"), cases[i].status) << cases[i].code;
    EXPECT_EQ(member_text(e, "message"), fmt::format("HTTP {}", cases[i].code));
    ASSERT_NE(e.find("latency_ms"), nullptr);
    EXPECT_GE(e.find("latency_ms")->as_integer(), 0);
  }
  EXPECT_EQ(*out->find("overall_status"), Value("unhealthy"));
  EXPECT_EQ(*out->find("healthy_count"), Value(2));
  EXPECT_EQ(*out->find("unhealthy_count"), Value(2));
  // A probe kind nobody listed, or of another kind, is refused: probed over HTTP, a misspelt
  // "tcp" would report on another service.
  const std::vector<std::pair<Value, std::string>> refused{
      {Value(7), "invalid input 'targets[0].type': expected a string, one of \"http\", \"https\", \"tcp\", got an integer (value not shown)"},
      {Value(""), "invalid input 'targets[0].type': expected one of \"http\", \"https\", \"tcp\", got an empty string"},
      {Value("tpc"), "invalid input 'targets[0].type': expected one of \"http\", \"https\", \"tcp\", got \"tpc\" (did you mean \"tcp\"?)"}};
  for (const auto& [type, message] : refused)
    EXPECT_EQ(error_of(run_health_check(*node, Array{health_target(http_url(server.port(), "/200"), type)})), message);
}

TEST(HealthCheckHttp, OverallStatusIsTheWorstEntry) {
  TestServer server([](const ServerRequest& r) { return ServerReply{std::stoi(r.target.substr(1))}; });
  struct Case {
    std::vector<int> codes;
    const char* overall;
    int healthy;
    int unhealthy;
  };
  auto node = health_node();
  for (const Case& c : std::vector<Case>{
           {{200, 404}, "degraded", 1, 0}, {{500, 404}, "unhealthy", 0, 1}, {{200, 204}, "healthy", 2, 0}}) {
    Array targets;
    for (int code : c.codes) targets.push_back(health_target(http_url(server.port(), fmt::format("/{}", code))));
    auto out = run_health_check(*node, targets);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out->find("overall_status"), Value(c.overall));
    EXPECT_EQ(*out->find("healthy_count"), Value(c.healthy));
    EXPECT_EQ(*out->find("unhealthy_count"), Value(c.unhealthy));
  }
}

TEST(HealthCheckHttp, FailuresAreUnhealthyWithMaskedTexts) {
  TestServer server([](const ServerRequest& r) {
    if (r.target == "/slow") return ServerReply{200, {}, "", {}, std::chrono::milliseconds(1500)};
    return ServerReply{302, {{"Location", "http://admin:hunter2@10.1.2.3/in?token=abc"}}, ""};
  });
  const std::uint16_t closed = closed_port();
  auto node = health_node();
  auto out = run_health_check(*node, Array{health_target(http_url(server.port(), "/slow"), std::nullopt, Value(200)),
                                           health_target(http_url(server.port(), "/redirect")),
                                           health_target(fmt::format("http://user:s3cret@127.0.0.1:{}/", closed))});
  ASSERT_TRUE(out) << error_of(out);

  // Ended by its time-out, not by the reply that comes later.
  const ValueMap& slow = health_entry(out, 0);
  EXPECT_EQ(member_text(slow, "status"), "unhealthy");
  EXPECT_EQ(member_text(slow, "message"), "HTTP request timed out");
  EXPECT_GE(slow.find("latency_ms")->as_integer(), 200);

  const ValueMap& redirected = health_entry(out, 1);
  EXPECT_EQ(member_text(redirected, "status"), "unhealthy");
  EXPECT_TRUE(member_text(redirected, "message").starts_with("HTTP request failed: "))
      << member_text(redirected, "message");
  EXPECT_NE(member_text(redirected, "message").find("redirect refused"), std::string::npos)
      << member_text(redirected, "message");

  const ValueMap& refused = health_entry(out, 2);
  EXPECT_EQ(member_text(refused, "status"), "unhealthy");
  EXPECT_TRUE(member_text(refused, "message").starts_with("HTTP request failed: ")) << member_text(refused, "message");
  ASSERT_NE(refused.find("latency_ms"), nullptr);
  for (const ValueMap* e : {&redirected, &refused})
    for (const char* secret : {"hunter2", "token=abc", "s3cret"})
      EXPECT_EQ(member_text(*e, "message").find(secret), std::string::npos) << member_text(*e, "message");
}

TEST(HealthCheckTcp, ConnectsToAListenerAndReportsAClosedPort) {
  LoopbackListener listener([](LoopbackListener::Socket&, LoopbackListener::TlsStream*) {}, nullptr);
  const std::uint16_t closed = closed_port();
  auto node = health_node();
  auto out =
      run_health_check(*node, Array{health_target(fmt::format("127.0.0.1:{}", listener.port()), Value("tcp")),
                                    health_target(fmt::format("tcp://127.0.0.1:{}", listener.port()), Value("tcp")),
                                    health_target(fmt::format("tcp://127.0.0.1:{}", closed), Value("tcp"))});
  ASSERT_TRUE(out) << error_of(out);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(member_text(health_entry(out, i), "status"), "healthy");
    EXPECT_EQ(member_text(health_entry(out, i), "message"), "TCP connection successful");
    EXPECT_NE(health_entry(out, i).find("latency_ms"), nullptr);
  }
  EXPECT_EQ(member_text(health_entry(out, 1), "url"), fmt::format("tcp://127.0.0.1:{}", listener.port()));
  EXPECT_EQ(member_text(health_entry(out, 2), "status"), "unhealthy");
  EXPECT_EQ(member_text(health_entry(out, 2), "message"), "TCP connection failed: Connection refused");
  EXPECT_NE(health_entry(out, 2).find("latency_ms"), nullptr);
  EXPECT_EQ(*out->find("healthy_count"), Value(2));
  EXPECT_EQ(*out->find("unhealthy_count"), Value(1));
}

TEST(HealthCheckTcp, MalformedAddressesFailTheExecution) {
  auto node = health_node();
  for (const char* address : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":80", "http://127.0.0.1:80",
                              "user@127.0.0.1:80", "127.0.0.1:80/x", "::1:80", "tcp://"}) {
    auto out = run_health_check(*node, Array{health_target(address, Value("tcp"))});
    EXPECT_EQ(error_of(out),
              "invalid input 'targets[].url': expected a TCP address host:port or tcp://host:port, got a malformed "
              "TCP address")
        << address;
  }
}

TEST(HealthCheckTcp, TimeLimitReportsTheLimitAsLatency) {
  UnansweredListener listener;
  const std::string address = fmt::format("127.0.0.1:{}", listener.port());
  // The node's default applies to a target that sets no limit of its own (absent or null).
  auto node = health_node(ValueMap{{"default_timeout_ms", 300}});
  auto out = run_health_check(
      *node, Array{health_target(address, Value("tcp"), Value(250)), health_target(address, Value("tcp")),
                   health_target(address, Value("tcp"), Value()), health_target(address, Value("tcp"), Value(0))});
  ASSERT_TRUE(out) << error_of(out);
  const std::vector<std::int64_t> limits{250, 300, 300, 0};
  for (std::size_t i = 0; i < limits.size(); ++i) {
    EXPECT_EQ(member_text(health_entry(out, i), "status"), "unhealthy");
    EXPECT_EQ(member_text(health_entry(out, i), "message"), "TCP connection timed out");
    EXPECT_EQ(*health_entry(out, i).find("latency_ms"), Value(limits[i])) << i;
  }
}

TEST(HealthCheckTargets, RefusesATargetLimitThatIsNotACount) {
  auto node = health_node(ValueMap{{"default_timeout_ms", 300}});
  const std::vector<std::pair<Value, std::string>> hostile{
      {Value(-5), "-5"},
      {Value(1.5), "a float (value not shown)"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "a float (value not shown)"},
      {Value(-0.0), "a float (value not shown)"},
      {Value(1e308), "a float (value not shown)"},
      {Value("250"), "a string (value not shown)"},
      {Value(true), "a boolean (value not shown)"}};
  for (const auto& [value, got] : hostile) {
    // The second target is the bad one: the refusal names it, and nothing is probed.
    auto out = run_health_check(*node, Array{health_target("127.0.0.1:1", Value("tcp"), Value(250)),
                                             health_target("127.0.0.1:1", Value("tcp"), value)});
    EXPECT_EQ(error_of(out), "invalid input 'targets[1].timeout_ms': expected a non-negative integer, got " + got)
        << value.debug();
  }
}

TEST(HealthCheckRuns, ParallelUnlessParallelIsTheBoolFalse) {
  auto node = health_node();
  for (std::optional<Value> parallel :
       {std::optional<Value>(), std::optional<Value>(true)}) {
    // Every request waits for all four: only a parallel run completes them without a stall.
    Rendezvous rendezvous(4, 4);
    TestServer server([&](const ServerRequest&) { return rendezvous.enter(); });
    Array targets;
    for (int i = 0; i < 4; ++i) targets.push_back(health_target(http_url(server.port(), fmt::format("/{}", i))));
    auto out = run_health_check(*node, targets, parallel);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_FALSE(rendezvous.stalled());
    EXPECT_EQ(rendezvous.peak(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(member_text(health_entry(out, i), "url"), http_url(server.port(), fmt::format("/{}", i)));
  }
  // The text "false" is no flag: refused, not read as the default parallel run.
  EXPECT_EQ(error_of(run_health_check(*node, Array{health_target("http://127.0.0.1:9/")}, Value("false"))),
            "invalid input 'parallel': expected a boolean, got a string (value not shown)");
}

TEST(HealthCheckRuns, SequentialRunProbesOneTargetAtATime) {
  std::mutex mutex;
  int in_flight = 0;
  int peak = 0;
  TestServer server([&](const ServerRequest&) {
    {
      std::lock_guard lock(mutex);
      peak = std::max(peak, ++in_flight);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard lock(mutex);
    --in_flight;
    return ServerReply{};
  });
  LoopbackListener listener([](LoopbackListener::Socket&, LoopbackListener::TlsStream*) {}, nullptr);
  Array targets;
  for (int i = 0; i < 4; ++i) targets.push_back(health_target(http_url(server.port(), fmt::format("/{}", i))));
  targets.push_back(health_target(fmt::format("127.0.0.1:{}", listener.port()), Value("tcp")));
  auto node = health_node();
  auto out = run_health_check(*node, targets, Value(false));
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(*out->find("healthy_count"), Value(5));
  EXPECT_EQ(member_text(health_entry(out, 4), "message"), "TCP connection successful");
}

TEST(HealthCheckRuns, AtMostSixtyFourProbesAreInFlight) {
  constexpr int kTargets = 200;
  Rendezvous rendezvous(64, kTargets, std::chrono::milliseconds(100));
  TestServer server([&](const ServerRequest&) { return rendezvous.enter(); });
  Array targets;
  for (int i = 0; i < kTargets; ++i) targets.push_back(health_target(http_url(server.port(), fmt::format("/{}", i))));
  auto node = health_node();
  auto out = run_health_check(*node, targets);
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_FALSE(rendezvous.stalled());
  EXPECT_EQ(rendezvous.peak(), 64);
  ASSERT_EQ(health_results(out).size(), static_cast<std::size_t>(kTargets));
  for (int i = 0; i < kTargets; ++i)
    EXPECT_EQ(member_text(health_entry(out, i), "url"), http_url(server.port(), fmt::format("/{}", i)));
  EXPECT_EQ(*out->find("healthy_count"), Value(kTargets));
}

TEST(HealthCheckRuns, AnAbandonedExecutionStartsNoFurtherProbe) {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  workflow::ExecutionContext ctx{"run-1", "node-1"};
  ctx.cancellation.cancel();
  auto node = health_node();
  for (bool parallel : {true, false}) {
    auto out =
        run(*node,
            ValueMap{{"targets", Array{health_target(http_url(server.port())), health_target(http_url(server.port()))}},
                     {"parallel", parallel}},
            ctx);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(member_text(health_entry(out, 1), "message"), "task failed: cancelled");
    EXPECT_EQ(member_text(health_entry(out, 1), "url"), "unknown");
    EXPECT_EQ(health_entry(out, 1).find("latency_ms"), nullptr);
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST(HealthCheckEgress, PostureRefusesInternalTargetsOfBothKindsBeforeAnyProbe) {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  const std::uint16_t port = server.port();
  RefusePrivatePosture posture;
  auto node = health_node();
  struct Case {
    std::string url;
    const char* type;
    std::string host;
  };
  const std::vector<Case> cases{{http_url(port), "http", "127.0.0.1"},
                                {fmt::format("http://localhost:{}/", port), "http", "localhost"},
                                {fmt::format("127.0.0.1:{}", port), "tcp", "127.0.0.1"},
                                {fmt::format("tcp://localhost:{}", port), "tcp", "localhost"},
                                {fmt::format("tcp://[::1]:{}", port), "tcp", "[::1]"},
                                {fmt::format("0x7f.1:{}", port), "tcp", "127.0.0.1"}};
  for (const Case& c : cases) {
    // A public target ahead of the refused one is not probed either.
    auto out =
        run_health_check(*node, Array{health_target("http://example.invalid/"), health_target(c.url, Value(c.type))});
    EXPECT_EQ(error_of(out),
              fmt::format("invalid input 'targets[].url': expected a public destination, or `allow_private_targets: "
                          "true` on this node, got the internal network address '{}'",
                          c.host))
        << c.url;
  }
  EXPECT_EQ(server.accepted(), 0);

  auto permitted = health_node(ValueMap{{"allow_private_targets", true}});
  auto out = run_health_check(
      *permitted, Array{health_target(http_url(port)), health_target(fmt::format("127.0.0.1:{}", port), Value("tcp"))});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("healthy_count"), Value(2));
}

TEST(HealthCheckEgress, OnlyHttpAndHttpsTargetsAreProbedOverHttp) {
  auto node = health_node();
  EXPECT_EQ(error_of(run_health_check(*node, Array{health_target("ftp://127.0.0.1/")})),
            "invalid input 'targets[].url': expected an http or https URL, got scheme 'ftp'");
}

}  // namespace
}  // namespace verided::nodes::monitoring

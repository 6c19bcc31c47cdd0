// EdgeWarmingNode against loopback servers: request counts and their defaults, any status
// counting as an answer, time-outs and guarded redirects counting as failures, the batch
// walk, the construction limits, the input errors and the refuse-private posture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

// Runs the warming node against small HTTP servers on the local machine and checks what was sent,
// what was counted and what was refused. `Warmer` builds a node from a configuration; its `call`
// returns the raw result and `ok` expects success and unwraps the outputs. `url_of` gives a
// server's address and `first_summary` reads the first per-URL entry. The posture variable named
// here belongs to the whole process and decides whether loopback may be reached at all, so the
// tests pin it with `PostureScope` before the node is used and put it back afterwards.
constexpr const char* kPosture = "VERIDED_EGRESS_REFUSE_PRIVATE";

// Sets the posture variable for one scope and restores the former state after it.
class PostureScope {
 public:
  // A null pointer means the variable must be absent, which is different from setting it to some
  // value.
  explicit PostureScope(const char* value) {
    // Copied into a string at once, because the pointer from `getenv` may become invalid when
    // `setenv` or `unsetenv` runs below.
    if (const char* old = std::getenv(kPosture)) old_ = old;
    if (value == nullptr)
      ::unsetenv(kPosture);
    else
      ::setenv(kPosture, value, 1);
  }
  // Runs on an early return as well, so a failed ASSERT doesn't leak the posture into later tests.
  ~PostureScope() {
    if (old_)
      ::setenv(kPosture, old_->c_str(), 1);
    else
      ::unsetenv(kPosture);
  }

 private:
  // Empty when the variable was not set on entry, which tells the destructor to remove it instead
  // of writing a value.
  std::optional<std::string> old_;
};

struct Warmer {
  // Must stay declared above `node`, whose initialiser in the constructor dereferences it.
  std::unique_ptr<workflow::NodeFactory> factory = edge_warming_factory();
  std::unique_ptr<workflow::Node> node;
  explicit Warmer(ValueMap config = {}) : node(nodes::testing::make_node(*factory, std::move(config))) {}
  workflow::NodeResult call(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // Returns an empty map after a failure, as the expectation doesn't stop the test. Time-outs and
  // failed requests still pass, since the node reports them as counts and not as an error.
  ValueMap ok(ValueMap inputs) const {
    auto out = call(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
};

// Uses the numeric loopback address, so no name lookup is involved and the refusal text of the
// posture test can quote it.
std::string url_of(const TestServer& server, std::string_view path = "/warm") {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

// The reference points into `out`, so the map must be kept in a variable for as long as the
// summary is used.
const ValueMap& first_summary(const ValueMap& out) { return out.find("results")->as_array().at(0).as_object(); }

TEST(EdgeWarming, EveryAnswerCountsWhateverItsStatus) {
  PostureScope posture(nullptr);
  std::atomic<int> gets{0};
  TestServer server([&](const ServerRequest& r) {
    // Counts only GET requests for the default path, so the later count also confirms the method
    // and the target of what was sent.
    if (r.method == "GET" && r.target == "/warm") ++gets;
    return ServerReply{.status = 500, .body = "down"};
  });
  Warmer w;
  const std::string url = url_of(server);
  auto out = w.ok({{"operation", "warm"}, {"url", Value(url)}, {"requests", 4}});
  EXPECT_EQ(gets.load(), 4);
  // The server answers 500 to everything, yet all four requests are successes: the node counts an
  // answer, not a good status.
  EXPECT_EQ(*out.find("success_count"), Value(4));
  EXPECT_EQ(*out.find("failure_count"), Value(0));
  EXPECT_EQ(*out.find("message"), Value("Warmed " + url + " with 4 requests"));
  const ValueMap& summary = first_summary(out);
  EXPECT_EQ(*summary.find("url"), Value(url));
  EXPECT_EQ(*summary.find("requests"), Value(4));
  EXPECT_EQ(*summary.find("success"), Value(true));
  EXPECT_GT(summary.find("avg_latency_ms")->as_float(), 0.0);
  // With one URL the overall time and the time in its summary are the same value.
  EXPECT_EQ(*out.find("total_time_ms"), *summary.find("total_time_ms"));

  // Without a count (absent or null) three requests go out; a count of 0 sends none.
  EXPECT_EQ(*w.ok({{"operation", "warm"}, {"url", Value(url)}}).find("success_count"), Value(3));
  EXPECT_EQ(*w.ok({{"operation", "warm"}, {"url", Value(url)}, {"requests", Value()}}).find("success_count"), Value(3));
  // Ten requests have arrived by now, 4 + 3 + 3, so the counter is cleared before checking that a
  // count of 0 sends nothing.
  gets = 0;
  auto none = w.ok({{"operation", "warm"}, {"url", Value(url)}, {"requests", 0}});
  EXPECT_EQ(gets.load(), 0);
  // With no requests there is nothing to average; the latency is 0.0, and the URL still counts as
  // a success because nothing failed.
  EXPECT_EQ(first_summary(none).find("avg_latency_ms")->as_float(), 0.0);
  EXPECT_EQ(*first_summary(none).find("success"), Value(true));
}

TEST(EdgeWarming, ConcurrencyBoundsTheRequestsInFlight) {
  PostureScope posture(nullptr);
  std::atomic<int> in_flight{0}, peak{0};
  TestServer server([&](const ServerRequest&) {
    // The increment returns the number in flight including this request, so the highest value seen
    // is the true overlap.
    const int now = ++in_flight;
    // Raises the peak without a lock. When the exchange fails, `seen` is reloaded with the current
    // peak, so the loop ends as soon as another thread has stored a value at least as high.
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // Holds each request open long enough for others to overlap with it; instant answers might
    // never show two at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    --in_flight;
    return ServerReply{};
  });
  // Six requests against a bound of 2, so a node that ignored the setting could push the peak
  // above it.
  Warmer w({{"concurrency", 2}});
  auto out = w.ok({{"operation", "warm"}, {"url", Value(url_of(server))}, {"requests", 6}});
  EXPECT_EQ(*out.find("success_count"), Value(6));
  EXPECT_EQ(peak.load(), 2);  // the server answers in parallel, so 2 shows the bound holds
}

TEST(EdgeWarming, TimeOutsAndGuardedRedirectsAreFailures) {
  PostureScope posture(nullptr);
  // The answer comes after 1500 ms, past the one-second limit configured below.
  TestServer slow([](const ServerRequest&) { return ServerReply{.delay = std::chrono::milliseconds(1500)}; });
  Warmer w({{"timeout_seconds", 1}});
  const std::string url = url_of(slow);
  // A check sends one request, and its time-out is reported through the message and the counts,
  // not as an error.
  auto out = w.ok({{"operation", "check"}, {"url", Value(url)}});
  EXPECT_EQ(*out.find("message"), Value(url + " is not responsive"));
  EXPECT_EQ(*out.find("success_count"), Value(0));
  EXPECT_EQ(*out.find("failure_count"), Value(1));
  // Unlike warm and batch, check gives no total time.
  EXPECT_FALSE(out.contains("total_time_ms"));

  // The first hop may reach loopback (posture off); the redirect chain never may.
  TestServer target([](const ServerRequest&) { return ServerReply{}; });
  // The handler refers to `target`, which is declared first and therefore destroyed after this
  // server.
  TestServer redirecting([&](const ServerRequest&) {
    return ServerReply{.status = 302, .headers = {{"Location", url_of(target, "/landed")}}};
  });
  auto redirected = w.ok({{"operation", "warm"}, {"url", Value(url_of(redirecting))}, {"requests", 2}});
  EXPECT_EQ(*redirected.find("failure_count"), Value(2));
  // The target saw no request at all, so the redirect is stopped before connecting and not merely
  // counted as failed afterwards.
  EXPECT_EQ(target.requests(), 0);

  // The same server answers when addressed directly, which shows that the zero above comes from
  // the redirect guard and not from a dead target.
  auto fine = w.ok({{"operation", "check"}, {"url", Value(url_of(target))}});
  EXPECT_EQ(*fine.find("message"), Value(url_of(target) + " is responsive"));
}

TEST(EdgeWarming, BatchWarmsTheStringUrlsInOrder) {
  PostureScope posture(nullptr);
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  Warmer w;
  const std::string a = url_of(server, "/a"), b = url_of(server, "/b");
  // The 7 is passed over without an error, and the count applies to each URL: 2 URLs with 2
  // requests make the 4 successes below.
  auto out = w.ok({{"operation", "batch"}, {"urls", Array{Value(a), 7, Value(b)}}, {"requests", 2}});
  EXPECT_EQ(*out.find("message"), Value("Warmed 2 endpoints"));
  EXPECT_EQ(*out.find("success_count"), Value(4));
  EXPECT_EQ(*out.find("failure_count"), Value(0));
  const Array& results = out.find("results")->as_array();
  // ASSERT, because the next check indexes the second entry. That entry is b, so the skipped
  // element leaves no gap in the results.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(*results[1].as_object().find("url"), Value(b));
  EXPECT_TRUE(out.find("total_time_ms")->is_float());

  // An empty list is valid and gives zero counts, whereas leaving out `urls` is refused.
  auto empty = w.ok({{"operation", "batch"}, {"urls", Array{}}});
  EXPECT_EQ(*empty.find("message"), Value("Warmed 0 endpoints"));
  EXPECT_EQ(*empty.find("results"), Value(Array{}));
  EXPECT_EQ(*empty.find("success_count"), Value(0));
}

TEST(EdgeWarming, RefusesBadSettingsAndInputs) {
  PostureScope posture(nullptr);
  auto factory = edge_warming_factory();
  struct ConfigCase {
    ValueMap config;
    std::string error;
  };
  // Settings are checked when the node is created, before any input is seen. The rows sit just
  // outside the range, at 0 and one above the maximum, and show that numeric strings and whole
  // floats are not converted.
  const std::vector<ConfigCase> configs{
      {{{"concurrency", 0}}, "invalid input 'concurrency': expected an integer from 1 to 2305843009213693951, got 0"},
      {{{"concurrency", -3}}, "invalid input 'concurrency': expected an integer from 1 to 2305843009213693951, got -3"},
      {{{"concurrency", 2305843009213693952}},
       "invalid input 'concurrency': expected an integer from 1 to 2305843009213693951, got 2305843009213693952"},
      {{{"concurrency", "0"}}, "invalid input 'concurrency': expected an integer from 1 to 2305843009213693951, got a string (value not shown)"},
      {{{"concurrency", 2.0}}, "invalid input 'concurrency': expected an integer from 1 to 2305843009213693951, got a float (value not shown)"},
      {{{"timeout_seconds", -1}}, "invalid input 'timeout_seconds': expected a positive Integer of seconds, got -1"},
      {{{"timeout_seconds", 0}}, "invalid input 'timeout_seconds': expected a positive Integer of seconds, got 0"},
      {{{"timeout_seconds", 1.5}}, "invalid input 'timeout_seconds': expected a positive Integer of seconds, got 1.5"},
  };
  for (const ConfigCase& k : configs) {
    auto made = factory->create(k.config);
    // ASSERT, since `error()` may only be read when creation failed.
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), k.error);
  }
  // The largest accepted value, the counterpart of the row that exceeds it by one.
  EXPECT_TRUE(factory->create({{"concurrency", 2305843009213693951}}));
  EXPECT_TRUE(factory->create({{"timeout_seconds", Value()}}));  // null: the default bound
  // A misspelt key is refused even though the correct one is present too; only the end of the
  // message is compared.
  EXPECT_TRUE(factory->create({{"concurrency", 1}, {"concurency", 2}}).error().message().ends_with(
      "(did you mean \"concurrency\"?)"));
  EXPECT_TRUE(factory->create({{"concurrency", Value()}}));  // null: the default

  Warmer w;
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // Several rows break more than one rule, which fixes the order of checks: a bad `requests` is
  // reported although `url` is missing as well. The last row shows that a URL with a wrong scheme
  // refuses the whole batch, while an element that isn't a string is skipped.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Warm"}}, "missing required input: url"},
      {{{"operation", "wram"}}, "invalid input 'operation': expected one of \"warm\", \"check\", \"batch\", got \"wram\" (did you mean \"warm\"?)"},
      {{{"operation", "warm"}, {"requests", -1}}, "invalid input 'requests': expected an integer from 0 to 10000, got -1"},
      {{{"operation", "warm"}, {"requests", 10001}}, "invalid input 'requests': expected an integer from 0 to 10000, got 10001"},
      {{{"operation", "warm"}, {"requests", 2.0}}, "invalid input 'requests': expected an integer from 0 to 10000, got a float (value not shown)"},
      {{{"operation", "warm"}, {"requests", "5"}}, "invalid input 'requests': expected an integer from 0 to 10000, got a string (value not shown)"},
      {{{"operation", "warm"}}, "missing required input: url"},
      {{{"operation", "check"}, {"url", 3}}, "invalid input 'url': expected a string, got an integer (value not shown)"},
      {{{"operation", "batch"}}, "missing required input: urls"},
      {{{"operation", "batch"}, {"urls", "http://a.example"}},
       "invalid input 'urls': expected an array, got a string (value not shown)"},
      {{{"operation", "warm"}, {"url", "ftp://a.example/x"}}, "invalid input 'url': expected an http or https URL, got scheme 'ftp'"},
      {{{"operation", "batch"}, {"urls", Array{"http://127.0.0.1:9/", "file:///etc"}}},
       "invalid input 'url': expected an http or https URL, got scheme 'file'"},
  };
  for (const Case& k : cases) EXPECT_EQ(error_of(w.call(k.inputs)), k.error);
}

TEST(EdgeWarming, PostureRefusesInternalFirstHopsUnlessTheNodeOptsIn) {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  const ValueMap inputs{{"operation", "check"}, {"url", Value(url_of(server))}};
  const std::string refused =
      "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
      "internal network address '127.0.0.1'";
  // A value the node doesn't know counts as on, so a typo in the variable leaves the restriction
  // in place.
  for (const char* on : {"on", "sometimes"}) {
    PostureScope posture(on);
    EXPECT_EQ(error_of(Warmer().call(inputs)), refused) << on;
    // A runtime opt-in is ignored; only the configuration's counts.
    ValueMap with_runtime_opt_in = inputs;
    // Sent as an input and not as configuration, it changes nothing: the refusal text is the same.
    with_runtime_opt_in.insert("allow_private_targets", true);
    EXPECT_EQ(error_of(Warmer().call(with_runtime_opt_in)), refused);
    // With the opt-in in the configuration the same inputs reach the server while the posture is
    // still on.
    EXPECT_EQ(*Warmer({{"allow_private_targets", true}}).ok(inputs).find("success_count"), Value(1));
    // The opt-in must be a real boolean; a string is refused at creation instead of being read as
    // true or false.
    auto bad = edge_warming_factory()->create({{"allow_private_targets", "yes"}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("expected a boolean, got a string"), std::string::npos);
  }
  // The scopes of the loop have ended by now, so this one starts from the state the test found.
  // With the posture off, loopback is reachable without an opt-in.
  PostureScope off("off");
  EXPECT_EQ(*Warmer().ok(inputs).find("success_count"), Value(1));
}

}  // namespace
}  // namespace verided::nodes::edge

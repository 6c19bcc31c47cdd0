// HTTPBatchNode against a loopback server: result order, counts, per-request failures,
// the concurrency bound and the two error modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "nodes/http/http_nodes.hpp"
#include "nodes/http/http_test_support.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::http_nodes {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;


// Gives an entry just an id and a url. Tests that need a method or a body insert them afterwards,
// as the posted entry below does.
ValueMap request(std::string id, std::string url) { return ValueMap{{"id", id}, {"url", url}}; }

// The reference points into `out`, so `out` must stay alive while it is used. Callers assert that
// the run succeeded first, because a failed one has no outputs to search. The index counts
// results, not request entries, and the two differ once an entry is skipped.
const ValueMap& result_at(const workflow::NodeResult& out, std::size_t i) {
  return out->find("results")->as_array().at(i).as_object();
}

TEST(HttpBatchNode, ReturnsOneResultPerRequestObjectInListOrder) {
  TestServer server([](const ServerRequest& r) {
    // The first entry gets the slow answer, so when requests overlap, results stored in order of
    // completion would put it behind the others.
    if (r.target == "/slow") return ServerReply{200, {{"Content-Type", "application/json"}}, "{\"n\":1}", {}, std::chrono::milliseconds(150)};
    if (r.target == "/fail") return ServerReply{500, {}, "oops"};
    // Echoing the method and body lets the test read what was really sent from the result's own
    // body.
    return ServerReply{200, {}, r.method + " " + r.body};
  });
  auto node = make_node(*http_batch_factory());
  ValueMap posted = request("c", test_support::url_of(server, "/echo"));
  posted.insert("method", "patch");
  posted.insert("body", ValueMap{{"k", true}});
  // The list has six entries, but 42 takes no result slot. The /fail request is therefore result
  // 1, the posted one 2, the entry without a url 3 and the connect one 4.
  auto out = run(*node, ValueMap{{"requests", Array{request("a", test_support::url_of(server, "/slow")), 42,
                                                     request("b", test_support::url_of(server, "/fail")), posted,
                                                     ValueMap{{"method", "GET"}},
                                                     ValueMap{{"url", test_support::url_of(server, "/")}, {"method", "connect"}}}}});
  ASSERT_TRUE(out) << error_of(out);
  ASSERT_EQ(out->find("results")->as_array().size(), 5u);  // the number is skipped
  EXPECT_EQ(*result_at(out, 0).find("body"), Value(ValueMap{{"n", 1}}));
  EXPECT_EQ(*result_at(out, 1).find("status_code"), Value(500));  // an answer, not a failure
  // The method given as "patch" goes out in upper case and the object body goes out as compact
  // JSON. The reply has no content type, so it stays a string.
  EXPECT_EQ(*result_at(out, 2).find("body"), Value("PATCH {\"k\":true}"));
  EXPECT_EQ(result_at(out, 2).find("headers"), nullptr);
  EXPECT_EQ(*result_at(out, 3).find("id"), Value(""));
  EXPECT_EQ(*result_at(out, 3).find("error"), Value("missing url"));
  EXPECT_EQ(*result_at(out, 4).find("error"), Value("unsupported method: CONNECT"));
  // The three successes are /slow, /echo and /fail, since a 500 still counts as an answer. The two
  // errors never got as far as a request, and the skipped number appears in neither count.
  EXPECT_EQ(*out->find("success_count"), Value(3));
  EXPECT_EQ(*out->find("error_count"), Value(2));
}

TEST(HttpBatchNode, RefusesBadInputsAndSettings) {
  auto node = make_node(*http_batch_factory());
  EXPECT_EQ(error_of(run(*node, ValueMap{})), "missing required input: requests");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"requests", "x"}})),
            "invalid input 'requests': expected an array, got a string (value not shown)");
  // An empty list is valid input and gives an empty result, unlike a missing list or one of the
  // wrong kind.
  auto empty = run(*node, ValueMap{{"requests", Array{}}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->find("results"), Value(Array{}));
  EXPECT_EQ(*empty->find("success_count"), Value(0));
  // These sit just outside both ends of the range: 1 << 61 is 2305843009213693952, one more than
  // the largest bound accepted.
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 61}) {
    auto made = http_batch_factory()->create(ValueMap{{"max_concurrent", bad}});
    ASSERT_FALSE(made) << bad;
    EXPECT_EQ(made.error().message(),
              fmt::format("invalid input 'max_concurrent': expected an integer from 1 to 2305843009213693951, got {}", bad));
  }
  // A bound of another kind is refused too, never replaced by the default.
  for (const Value& bad : {Value(2.0), Value("10"), Value(true)}) {
    auto made = http_batch_factory()->create(ValueMap{{"max_concurrent", bad}});
    ASSERT_FALSE(made) << bad.debug();
    // The comparison stops after 50 characters, inside the word "integer", so the part that tells
    // what was given is not checked.
    EXPECT_EQ(made.error().message().substr(0, 50), "invalid input 'max_concurrent': expected an intege");
  }
}

// Each request waits at the server until the test lets it go, so the test sees how many
// are in flight at once.
struct Gate {
  // Guards the counters and the order while requests are being served. The test reads them without
  // it, but only after the run has returned.
  std::mutex mutex;
  std::condition_variable cv;
  int in_flight = 0;
  int peak = 0;
  std::vector<std::string> order;
  // Counts a request in on arrival and out after a fixed 20 ms pause, so `peak` ends as the
  // largest number that overlapped.
  ServerReply enter(const ServerRequest& r) {
    std::unique_lock lock(mutex);
    ++in_flight;
    peak = std::max(peak, in_flight);
    order.push_back(r.target);
    // The lock must be released for the pause. Held throughout, it would let requests in one by
    // one, and the peak would be 1 whatever the node did.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    --in_flight;
    return ServerReply{200, {}, r.target};
  }
};

TEST(HttpBatchNode, MaxConcurrentOneSendsInListOrder) {
  Gate gate;
  TestServer server([&](const ServerRequest& r) { return gate.enter(r); });
  auto node = make_node(*http_batch_factory(), ValueMap{{"max_concurrent", 1}});
  Array requests;
  for (int i = 0; i < 5; ++i) requests.push_back(request(std::to_string(i), test_support::url_of(server, fmt::format("/{}", i))));
  auto out = run(*node, ValueMap{{"requests", requests}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(gate.peak, 1);
  // This is the order of arrival at the server, not the order of the results, so it shows that the
  // node also sends in list order.
  EXPECT_EQ(gate.order, (std::vector<std::string>{"/0", "/1", "/2", "/3", "/4"}));
}

TEST(HttpBatchNode, FailFastCancelsRequestsNotYetBegun) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest& r) {
    ++hits;
    return ServerReply{200, {}, r.target};
  });
  // With one request in flight at a time, the first request's failure is seen before the
  // others begin: fail-fast cancels them unsent, collect-all sends them.
  Array requests{request("first", test_support::url_of(server, "/ok")), ValueMap{{"id", "bad"}},
                 request("a", test_support::url_of(server, "/ok")), request("b", test_support::url_of(server, "/ok"))};
  struct Case {
    const char* mode;
    std::vector<std::string> errors;  // per result, "" for a success
    // The entry without a url never reaches the server, so collect-all sends three of the four and
    // fail-fast only the first.
    int sent;
  };
  // Each mode comes in two spellings, which shows that case, hyphens and spaces do not matter.
  for (const Case& c : {Case{"FAIL_FAST", {"", "missing url", "cancelled", "cancelled"}, 1},
                        Case{"fail-fast", {"", "missing url", "cancelled", "cancelled"}, 1},
                        Case{"collect_all", {"", "missing url", "", ""}, 3}, Case{"Collect All", {"", "missing url", "", ""}, 3}}) {
    // The server and its counter are shared by all cases, so the count has to start again for each
    // one.
    hits = 0;
    auto node = make_node(*http_batch_factory(), ValueMap{{"max_concurrent", 1}, {"error_mode", c.mode}});
    auto out = run(*node, ValueMap{{"requests", requests}});
    ASSERT_TRUE(out) << error_of(out);
    std::vector<std::string> errors;
    for (const Value& r : out->find("results")->as_array()) {
      const Value* e = r.as_object().find("error");
      errors.push_back(e ? e->as_string().str() : "");
      if (e && *e == Value("cancelled")) {
        EXPECT_EQ(*r.as_object().find("elapsed_ms"), Value(0));
      }
    }
    EXPECT_EQ(errors, c.errors) << c.mode;
    EXPECT_EQ(hits.load(), c.sent) << c.mode;
  }
  // A mode nobody listed is refused rather than run as collect_all, which sends every request.
  auto unknown = http_batch_factory()->create(ValueMap{{"error_mode", "fail_fsat"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid input 'error_mode': expected one of \"collect_all\", \"fail_fast\", got "
                                       "\"fail_fsat\" (did you mean \"fail_fast\"?)");
}

TEST(HttpBatchNode, PostureRefusalIsAResultNotAFailure) {
  setenv("VERIDED_EGRESS_REFUSE_PRIVATE", "on", 1);
  auto node = make_node(*http_batch_factory());
  // The variable is gone before the run, yet the refusal is still expected, so the node must take
  // its posture when it is made. Clearing it also keeps it from nodes made later in this process.
  unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  auto out = run(*node, ValueMap{{"requests", Array{request("p", "http://127.0.0.1:9/")}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*result_at(out, 0).find("error"),
            Value("invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, "
                  "got the internal network address '127.0.0.1'"));
}

}  // namespace
}  // namespace verided::nodes::http_nodes

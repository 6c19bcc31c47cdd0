// HTTPBatchNode under load against a loopback server that holds each request until as
// many as the test expects are in flight at once: the concurrency bound is reached and
// never passed (no more connections are opened than the bound allows), every request runs and keeps its place in the results, and two
// executions of one node each have their own bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "nodes/http/http_nodes.hpp"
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

// Lets requests through in groups: the k-th arrival waits until the group it belongs to
// has fully arrived. A client that keeps fewer requests in flight than a group never
// completes one; the wait then gives up and records the stall instead of hanging.
class Rendezvous {
 public:
  Rendezvous(int group, int total) : group_(group), total_(total) {}

  ServerReply enter(const ServerRequest& r) {
    std::unique_lock lock(mutex_);
    const int index = arrived_++;
    peak_ = std::max(peak_, ++in_flight_);
    const int needed = std::min(total_, (index / group_ + 1) * group_);
    arrival_.notify_all();
    if (!arrival_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= needed; })) stalled_ = true;
    --in_flight_;
    return ServerReply{200, {}, r.target};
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
  mutable std::mutex mutex_;
  std::condition_variable arrival_;
  int arrived_ = 0;
  int in_flight_ = 0;
  int peak_ = 0;
  bool stalled_ = false;
};

Array numbered_requests(const TestServer& server, std::string prefix, int count) {
  Array requests;
  for (int i = 0; i < count; ++i) {
    const std::string path = fmt::format("/{}{}", prefix, i);
    requests.push_back(ValueMap{{"id", path}, {"url", fmt::format("http://127.0.0.1:{}{}", server.port(), path)}});
  }
  return requests;
}

// Each result answers its own request, in list order.
void expect_in_list_order(const workflow::NodeResult& out, const Array& requests) {
  ASSERT_TRUE(out) << error_of(out);
  const Array& results = out->find("results")->as_array();
  ASSERT_EQ(results.size(), requests.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Value& id = *requests[i].as_object().find("id");
    EXPECT_EQ(*results[i].as_object().find("id"), id);
    EXPECT_EQ(*results[i].as_object().find("body"), id);
  }
  EXPECT_EQ(*out->find("success_count"), Value(static_cast<std::int64_t>(requests.size())));
}

TEST(HttpBatchNodeLanes, KeepsExactlyMaxConcurrentInFlight) {
  constexpr int kRequests = 14;  // not a multiple of the bound: the last group is short
  Rendezvous rendezvous(3, kRequests);
  TestServer server([&](const ServerRequest& r) { return rendezvous.enter(r); });
  auto node = make_node(*http_batch_factory(), ValueMap{{"max_concurrent", 3}});
  const Array requests = numbered_requests(server, "r", kRequests);
  auto out = run(*node, ValueMap{{"requests", requests}});
  expect_in_list_order(out, requests);
  EXPECT_EQ(rendezvous.peak(), 3);
  EXPECT_FALSE(rendezvous.stalled());
  // A request goes out only once an earlier one has ended and handed its connection
  // back: one more in flight at any moment would have needed a fourth.
  EXPECT_EQ(server.accepted(), 3);
}

TEST(HttpBatchNodeLanes, ConcurrentExecutionsEachHaveTheirOwnBound) {
  // Two executions of two requests each, bound 2: all four are in flight together.
  Rendezvous rendezvous(4, 4);
  TestServer server([&](const ServerRequest& r) { return rendezvous.enter(r); });
  auto node = make_node(*http_batch_factory(), ValueMap{{"max_concurrent", 2}});
  const Array first = numbered_requests(server, "a", 2);
  const Array second = numbered_requests(server, "b", 2);
  auto other = std::async(std::launch::async, [&] { return run(*node, ValueMap{{"requests", second}}); });
  auto out = run(*node, ValueMap{{"requests", first}});
  expect_in_list_order(out, first);
  expect_in_list_order(other.get(), second);
  EXPECT_EQ(rendezvous.peak(), 4);
  EXPECT_FALSE(rendezvous.stalled());
  EXPECT_EQ(server.accepted(), 4);
}

// The execution on a strand of the executor it was given, as a workflow run serialises
// its steps.
async::Task<workflow::NodeResult> execute_on_strand(const workflow::Node& node, ValueMap inputs) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The context and the task are named, not temporaries of the co_await expression: g++ 12
  // destroys such temporaries twice.
  workflow::ExecutionContext context{"run-1", "node-1"};
  auto execution = node.execute(std::move(inputs), std::move(context));
  auto spawned = asio::co_spawn(strand, std::move(execution), asio::use_awaitable);
  co_return co_await std::move(spawned);
}

TEST(HttpBatchNodeLanes, RunsFromEveryKindOfExecution) {
  // The lanes start on the runtime's workers when the execution's verdict can go with
  // them, and on the execution's own executor when it cannot: from each kind of caller
  // every request runs, the bound is reached, and the results keep their places.
  struct Case {
    const char* name;
    bool on_strand;
    std::optional<std::uint8_t> clearance;
  };
  const Case cases[] = {
      {"a caller blocking on it", false, std::nullopt},
      {"a caller with a clearance", false, std::uint8_t{3}},
      {"a strand", true, std::nullopt},
      {"a strand under a clearance", true, std::uint8_t{2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kRequests = 7;
    Rendezvous rendezvous(3, kRequests);
    TestServer server([&](const ServerRequest& r) { return rendezvous.enter(r); });
    auto node = make_node(*http_batch_factory(), ValueMap{{"max_concurrent", 3}});
    const Array requests = numbered_requests(server, "k", kRequests);
    async::CallerClearanceScope clearance(c.clearance);
    auto out = c.on_strand ? async::testing::run_task(execute_on_strand(*node, ValueMap{{"requests", requests}}))
                           : run(*node, ValueMap{{"requests", requests}});
    expect_in_list_order(out, requests);
    EXPECT_EQ(rendezvous.peak(), 3);
    EXPECT_FALSE(rendezvous.stalled());
  }
}

}  // namespace
}  // namespace verided::nodes::http_nodes

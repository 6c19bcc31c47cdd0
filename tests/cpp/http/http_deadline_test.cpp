// Time limits on kept-alive connections: each request's own deadline governs its
// exchange, whether it is nearer or farther than the one of the request before it on the
// same connection, against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "support/build_client.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace {

namespace http = verided::http;
using verided::async::testing::run_task;
using verided::testing::build_client;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;
using namespace std::chrono_literals;

struct Step {
  std::string target;
  std::chrono::milliseconds timeout;
  bool timed_out;
};

// Runs the steps in order on one task, so that each one may reuse the connection of the
// one before; returns how each ended.
std::vector<bool> run_steps(http::HttpClient client, std::uint16_t port, std::vector<Step> steps) {
  auto steps_task = [](http::HttpClient client, std::uint16_t port,
                       std::vector<Step> steps) -> boost::asio::awaitable<std::vector<bool>> {
    std::vector<bool> outcomes;
    for (const Step& step : steps) {
      const std::string target = "http://127.0.0.1:" + std::to_string(port) + step.target;
      http::Request request("GET", *verided::url::Url::parse(target));
      request.timeout = step.timeout;
      auto sending = client.send(std::move(request));
      auto response = co_await std::move(sending);
      outcomes.push_back(!response && response.error().is_timeout());
      if (!response && !response.error().is_timeout()) ADD_FAILURE() << response.error().to_string();
    }
    co_return outcomes;
  };
  return run_task(steps_task(std::move(client), port, std::move(steps)));
}

TEST(HttpClientDeadlines, EachRequestOnAKeptAliveConnectionKeepsItsOwnLimit) {
  TestServer server([](const ServerRequest& r) -> ServerReply {
    if (r.target == "/slow") return {.body = "late", .delay = 600ms};
    return {.body = "ok"};
  });
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t connections;
  };
  const Case cases[] = {
      // A nearer deadline after a farther one must still cut the slow answer short.
      {"nearer after farther", {{"/fast", 10s, false}, {"/slow", 150ms, true}}, 1},
      // A farther deadline after a nearer one must outlive the earlier limit.
      {"farther after nearer", {{"/fast", 300ms, false}, {"/slow", 5s, false}, {"/fast", 5s, false}}, 1},
      // A connection whose deadline passed is not handed to the next request.
      {"after a time-out", {{"/slow", 150ms, true}, {"/fast", 5s, false}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = build_client();
    std::vector<bool> expected;
    for (const Step& step : c.steps) expected.push_back(step.timed_out);
    EXPECT_EQ(run_steps(client, server.port(), c.steps), expected);
    EXPECT_EQ(client.connections_opened(), c.connections);
  }
}

}  // namespace

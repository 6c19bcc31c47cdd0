// Exchanges on kept-alive connections against a real server on 127.0.0.1: each
// request's own deadline governs its exchange, whether it is nearer or farther than the
// one of the request before it on the same connection, every answer is read whole however
// soon it comes, and a request larger than the socket takes at once still goes out whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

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
using tcp = boost::asio::ip::tcp;
namespace bhttp = boost::beast::http;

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

TEST(HttpClientDeadlines, AnIdleConnectionOutlivesTheDeadlineOfItsLastRequest) {
  TestServer server([](const ServerRequest&) -> ServerReply { return {.body = "ok"}; });
  auto client = build_client();
  auto idle_past_the_deadline = [](http::HttpClient client, std::uint16_t port) -> boost::asio::awaitable<int> {
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/";
    int ok = 0;
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        // Idle in the pool for longer than the first request was given.
        boost::asio::steady_timer idle(co_await boost::asio::this_coro::executor, 400ms);
        co_await idle.async_wait(boost::asio::use_awaitable);
      }
      http::Request request("GET", *verided::url::Url::parse(target));
      request.timeout = 100ms;
      auto sending = client.send(std::move(request));
      auto response = co_await std::move(sending);
      if (response && response->body == "ok") ++ok;
    }
    co_return ok;
  };
  EXPECT_EQ(run_task(idle_past_the_deadline(client, server.port())), 2);
  EXPECT_EQ(client.connections_opened(), 1u);
  EXPECT_EQ(server.accepted(), 1);
}

// An answer that comes at once is read by the requesting thread, one that comes later by
// the reactor; on one kept-alive connection a run of quick answers, a late one, one in
// chunks apart and one followed by a close must each be read whole, whichever way it came.
TEST(HttpClientAnswers, EachIsReadWholeWhetherItComesAtOnceLateInChunksOrBeforeAClose) {
  TestServer server([](const ServerRequest& r) -> ServerReply {
    if (r.target == "/late") return {.body = "late", .delay = 30ms};
    if (r.target == "/chunks") return {.chunks = {"chunk", "s"}, .chunk_delay = 5ms};
    if (r.target == "/last") return {.body = "last", .close_after = true};
    return {.body = "quick"};
  });
  auto client = build_client();
  // Runs of quick answers between the others, long enough for the watch on the requesting
  // thread to take up again after a late answer has put it off.
  std::vector<std::pair<std::string, std::string>> steps;
  for (const char* other : {"/late", "/chunks", "/last", ""}) {
    for (int i = 0; i < 40; ++i) steps.emplace_back("/", "quick");
    if (*other) steps.emplace_back(other, other + 1);
  }
  auto run = [](http::HttpClient client, std::uint16_t port,
                std::vector<std::pair<std::string, std::string>> steps) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> bodies;
    for (const auto& [target, expected] : steps) {
      http::Request request("GET", *verided::url::Url::parse("http://127.0.0.1:" + std::to_string(port) + target));
      request.timeout = 5s;  // an answer read short fails rather than hangs
      auto sending = client.send(std::move(request));
      auto response = co_await std::move(sending);
      bodies.push_back(response ? response->body : response.error().to_string());
    }
    co_return bodies;
  };
  const auto bodies = run_task(run(client, server.port(), steps));
  ASSERT_EQ(bodies.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(bodies[i], steps[i].second) << steps[i].first << " #" << i;
  // The close after "/last" costs one new connection, and nothing else does.
  EXPECT_EQ(client.connections_opened(), 2u);
}

// A request without a length (no body, a method that needs none) whose own headers ask for
// chunked coding has its empty body framed as chunks; unframed, the server would wait for
// a body that never comes.
TEST(HttpClientWrites, HeadersThatAskForChunkedCodingGetIt) {
  TestServer server([](const ServerRequest& r) -> ServerReply { return {.body = "[" + r.body + "]"}; });
  auto client = build_client();
  http::Request request("GET", *verided::url::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
  request.headers.add("Transfer-Encoding", "chunked");
  request.timeout = 5s;
  auto response = run_task(client.send(std::move(request)));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->body, "[]");
}

// Serves one keep-alive connection with no limit on request bodies, answering each
// request with "<body size> <bytes that break the a..z pattern>".
class PatternServer {
 public:
  PatternServer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PatternServer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    boost::beast::flat_buffer buffer;
    while (true) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(boost::none);
      boost::system::error_code ec;
      bhttp::read(socket, buffer, parser, ec);
      if (ec) return;
      const std::string& body = parser.get().body();
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < body.size(); ++i) mismatches += body[i] != static_cast<char>('a' + i % 26);
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      res.body() = std::to_string(body.size()) + " " + std::to_string(mismatches);
      res.prepare_payload();
      bhttp::write(socket, res, ec);
      if (ec) return;
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(HttpClientWrites, ABodyLargerThanTheSocketTakesAtOnceGoesOutWhole) {
  PatternServer server;
  auto client = build_client();
  std::string body(48 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string target = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (int round = 0; round < 2; ++round) {  // the second on the kept-alive connection
    http::Request request("POST", *verided::url::Url::parse(target));
    request.body = body;
    auto response = run_task(client.send(std::move(request)));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->body, std::to_string(body.size()) + " 0");
  }
  EXPECT_EQ(client.connections_opened(), 1u);
}

}  // namespace

// WebhookNode against raw TCP clients on loopback: the start flag, what a request's parts
// become, the answers that keep the node listening (404, 405, 413, a silent client), the
// reader across split and oversized requests, the errors that end an execution, and the
// release of the listener when the execution ends by time-out or cancellation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "async/cancellation_token.hpp"
#include "nodes/http/http_nodes.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::http_nodes {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kNotAllowed = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kListening = "WebhookNode listening";
constexpr std::size_t kLimit = 65'536;

// A plain TCP client on 127.0.0.1 that sends exactly the bytes it is given. Reads give
// up after ten seconds, so a node that never answers fails the test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Tells the node that nothing more will come.
  void finish() { ::shutdown(fd_, SHUT_WR); }

  // Everything the node sends until it closes the connection.
  std::string read_all() {
    std::string out;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  int fd_;
  bool connected_ = false;
};

// Sends one whole request and returns the answer.
std::string exchange(std::uint16_t port, std::string_view request) {
  RawClient client(port);
  client.send(request);
  client.finish();
  return client.read_all();
}

// Whether nothing listens on the port any more.
bool refuses_connections(std::uint16_t port) {
  RawClient client(port);
  return !client.connected();
}

// One execution running on a thread of its own, with the URL and port it announced. The
// execution is cancelled when the fixture goes, so a failing test never waits out a
// time-out.
class WebhookRun {
 public:
  explicit WebhookRun(const workflow::Node& node, ValueMap inputs = {}) {
    workflow::ExecutionContext ctx{"run-1", "node-1"};
    ctx.cancellation = token_;
    result_ = std::async(std::launch::async,
                         [&node, inputs, ctx]() mutable { return run(node, std::move(inputs), std::move(ctx)); });
    const bool announced = capture_.wait_for([](const observability::Event& e) { return e.message == kListening; });
    if (!announced) {
      ADD_FAILURE() << "the node announced no listener";
      return;
    }
    const observability::Event event = capture_.with_message(kListening).front();
    EXPECT_EQ(event.target, "verided_nodes::http::webhook");
    EXPECT_EQ(event.level, observability::Level::Info);
    url_ = *event.field("listening_url");
    constexpr std::string_view kPrefix = "http://0.0.0.0:";
    EXPECT_EQ(url_.substr(0, kPrefix.size()), kPrefix);
    port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(kPrefix.size())));
  }
  ~WebhookRun() {
    token_.cancel();
    if (result_.valid()) result_.wait();
  }

  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  void cancel() { token_.cancel(); }
  // The execution's result. One still running after ten seconds has missed what the test
  // expected of it and is cancelled.
  workflow::NodeResult result() {
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the execution did not end";
      token_.cancel();
    }
    return result_.get();
  }

 private:
  verided::testing::DiagCapture capture_;
  async::CancellationToken token_;
  std::future<workflow::NodeResult> result_;
  std::string url_;
  std::uint16_t port_ = 0;
};

std::unique_ptr<workflow::Node> webhook(ValueMap config = {}) {
  static const auto factory = webhook_factory();
  return make_node(*factory, std::move(config));
}

// A POST to the default path with a Content-Length for the body.
std::string post(std::string_view body, std::string_view target = "/webhook") {
  return fmt::format("POST {} HTTP/1.1\r\nContent-Length: {}\r\n\r\n{}", target, body.size(), body);
}

// Delivers a good request and returns the outputs the execution ended with.
ValueMap finish_with_good_request(WebhookRun& execution) {
  EXPECT_EQ(exchange(execution.port(), post("{}")), kOk);
  auto out = execution.result();
  EXPECT_TRUE(out) << error_of(out);
  return out ? *out : ValueMap{};
}

TEST(WebhookNode, AnswersTheRequestAndReturnsItsParts) {
  auto node = webhook({{"path", "/hooks/in"}});
  WebhookRun execution(*node);
  EXPECT_EQ(execution.url().substr(execution.url().size() - 9), "/hooks/in");
  const std::string request =
      "POST /hooks/in?ref=main HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 14\r\n\r\n{\"id\": [1, 2]}";
  EXPECT_EQ(exchange(execution.port(), request), kOk);
  auto out = execution.result();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out, (ValueMap{{"method", "POST"},
                            {"path", "/hooks/in"},
                            {"headers", ValueMap{{"host", "x"},
                                                 {"content-type", "application/json"},
                                                 {"content-length", "14"}}},
                            {"body", ValueMap{{"id", core::Array{1, 2}}}},
                            {"query_params", ValueMap{{"ref", "main"}}},
                            {"listening_url", execution.url()}}));
  EXPECT_TRUE(refuses_connections(execution.port()));
}

TEST(WebhookNode, OnlyTheBoolFalseKeepsTheListenerClosed) {
  auto node = webhook();
  {
    verided::testing::DiagCapture capture;
    auto out = run(*node, ValueMap{{"start", false}});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"listening_url", ""}}));
    EXPECT_TRUE(capture.with_message(kListening).empty());
  }
  for (const Value& start : {Value(true), Value()}) {
    SCOPED_TRACE(start.debug());
    WebhookRun execution(*node, ValueMap{{"start", start}});
    EXPECT_EQ(finish_with_good_request(execution).find("listening_url")->as_string(), execution.url());
  }
  // A flag of another kind is refused: read as absent, it would open the listener.
  for (const Value& start : {Value("false"), Value(0)})
    EXPECT_EQ(error_of(run(*node, ValueMap{{"start", start}})),
              fmt::format("invalid input 'start': expected a boolean, got {} (value not shown)",
                          start.is_string() ? "a string" : "an integer"));
}

TEST(WebhookNode, AcceptsTheAllowedMethodsInAnyCaseAndKeepsTheRequestsLetters) {
  struct Case {
    Value allowed;
    std::string method;
  };
  const Case cases[] = {
      {core::Array{"get"}, "get"},
      {core::Array{"get"}, "Get"},
      {core::Array{"straße"}, "strasse"},  // compared after full upper-casing: STRASSE
      {Value(), "post"},                    // no list: POST alone
  };
  // A list that is no list of texts is refused when the node is made, never read as POST alone.
  for (const Value& allowed : {Value(core::Array{"get", 5}), Value("GET")}) {
    auto made = webhook_factory()->create(ValueMap{{"allowed_methods", allowed}});
    ASSERT_FALSE(made) << allowed.debug();
    EXPECT_TRUE(made.error().message().starts_with("invalid input 'allowed_methods")) << made.error().message();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ValueMap config;
    if (!c.allowed.is_null()) config.insert("allowed_methods", c.allowed);
    auto node = webhook(std::move(config));
    WebhookRun execution(*node);
    EXPECT_EQ(exchange(execution.port(), c.method + " /webhook HTTP/1.1\r\n\r\n"), kOk);
    auto out = execution.result();
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->find("method")->as_string(), c.method);
  }
}

TEST(WebhookNode, AnEmptyMethodListRefusesEverythingUntilTheTimeOut) {
  auto node = webhook({{"allowed_methods", core::Array{}}, {"timeout_ms", 300}});
  WebhookRun execution(*node);
  EXPECT_EQ(exchange(execution.port(), post("{}")), kNotAllowed);
  EXPECT_EQ(exchange(execution.port(), "GET /webhook HTTP/1.1\r\n\r\n"), kNotAllowed);
  EXPECT_EQ(error_of(execution.result()), "node execution timed out after 300ms");
}

TEST(WebhookNode, KeepsListeningAfterRequestsItRefuses) {
  auto node = webhook({{"allowed_methods", core::Array{"GET", "POST"}}});
  WebhookRun execution(*node);
  struct Refused {
    std::string request;
    std::string_view answer;
  };
  const Refused refused[] = {
      {"POST /webhook/ HTTP/1.1\r\n\r\n", kNotFound},  // exact path only
      {"POST /Webhook HTTP/1.1\r\n\r\n", kNotFound},
      {"DELETE /webhook HTTP/1.1\r\n\r\n", kNotAllowed},
      {"DELETE /other HTTP/1.1\r\n\r\n", kNotFound},  // the path is checked first
      {"", ""},                                        // connects and closes without a word
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.request);
    EXPECT_EQ(exchange(execution.port(), r.request), r.answer);
  }
  EXPECT_EQ(finish_with_good_request(execution).find("path")->as_string(), "/webhook");
}

TEST(WebhookNode, SplitsTheQueryLiterally) {
  struct Case {
    std::string target;
    ValueMap query;
  };
  const Case cases[] = {
      {"/webhook?x=1&y&=z&&a=b=c", ValueMap{{"x", "1"}, {"y", ""}, {"", "z"}, {"a", "b=c"}}},
      {"/webhook?a%20b=1&c+d=e+f", ValueMap{{"a%20b", "1"}, {"c+d", "e+f"}}},
      {"/webhook?k=1&k=2&", ValueMap{{"k", "2"}}},
      {"/webhook?", ValueMap{}},
      {"/webhook", ValueMap{}},
  };
  auto node = webhook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    WebhookRun execution(*node);
    EXPECT_EQ(exchange(execution.port(), post("", c.target)), kOk);
    auto out = execution.result();
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->find("path")->as_string(), "/webhook");
    EXPECT_EQ(out->find("query_params")->as_object(), c.query);
  }
}

TEST(WebhookNode, TrimsAndLowerCasesHeaderNames) {
  auto node = webhook();
  WebhookRun execution(*node);
  const std::string request =
      "POST /webhook HTTP/1.1\r\n"
      "Content-Type :  application/json \r\n"
      "X-Flag\r\n"
      "\tX-ÄRGER:\tgroß\u00a0\r\n"  // Unicode white space trimmed, Unicode letters lowered
      "X-Twice: 1\r\n"
      "x-twice: 2\r\n"
      "Content-Length: 9\r\n"
      "\r\n"
      "After: no";
  EXPECT_EQ(exchange(execution.port(), request), kOk);
  auto out = execution.result();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("headers")->as_object(), (ValueMap{{"content-type", "application/json"},
                                                         {"x-ärger", "groß"},
                                                         {"x-twice", "2"},
                                                         {"content-length", "9"}}));
  EXPECT_EQ(*out->find("body"), Value("After: no"));
}

TEST(WebhookNode, ReadsTheBodyAsJsonOrText) {
  struct Case {
    std::string request;
    Value body;
  };
  const Case cases[] = {
      {post("42"), Value(42)},
      {post(" {\"a\": {\"b\": 1.5}} "), Value(ValueMap{{"a", ValueMap{{"b", 1.5}}}})},
      {post("a=1"), Value("a=1")},
      {post("[1] 2"), Value("[1] 2")},
      {post(""), Value()},
      {"POST /webhook HTTP/1.1\r\nContent-Length: 2\r\n\r\n42 and more", Value(42)},  // past the length
      {"POST /webhook HTTP/1.1\r\n\r\n\"text\"", Value("text")},                     // no length: what came
      {"POST /webhook HTTP/1.1\r\nX: y", Value()},                                    // no blank line
      {"POST /webhook HTTP/1.1\r\nX: y\r\n", Value()},
      {"POST /webhook HTTP/1.1\nContent-Length: 5\n\nhello", Value("hello")},         // bare line feeds
      {"POST /webhook HTTP/1.1\r\nContent-Length: 10\r\n\r\nhello", Value("hello")},  // peer stopped early
  };
  auto node = webhook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    WebhookRun execution(*node);
    EXPECT_EQ(exchange(execution.port(), c.request), kOk);
    auto out = execution.result();
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(*out->find("body"), c.body);
  }
}

TEST(WebhookNode, ReadsARequestWithBareLineFeedsLikeOneWithCarriageReturns) {
  auto node = webhook();
  WebhookRun execution(*node);
  EXPECT_EQ(exchange(execution.port(), "POST /webhook?q=1 HTTP/1.1\nX-Kind: demo\n\n{\"n\": 7}"), kOk);
  auto out = execution.result();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("headers")->as_object(), (ValueMap{{"x-kind", "demo"}}));
  EXPECT_EQ(out->find("query_params")->as_object(), (ValueMap{{"q", "1"}}));
  EXPECT_EQ(*out->find("body"), Value(ValueMap{{"n", 7}}));
}

TEST(WebhookNode, WaitsForTheHeadAndTheDeclaredBodyAcrossWrites) {
  auto node = webhook();
  WebhookRun execution(*node);
  RawClient client(execution.port());
  // The pauses only make it near certain that each piece arrives in a read of its own;
  // the outcome does not depend on them.
  const std::string_view pieces[] = {"POST /webhook HT", "TP/1.1\r\nContent-Length: 15\r\n\r\n", "{\"whole\": true}"};
  for (std::string_view piece : pieces) {
    client.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(client.read_all(), kOk);
  auto out = execution.result();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("body"), Value(ValueMap{{"whole", true}}));
}

TEST(WebhookNode, RefusesOversizedRequestsWith413AndKeepsListening) {
  const std::string head = "POST /webhook HTTP/1.1\r\nContent-Length: ";
  // A head and body that fill the limit exactly are still taken; one byte more is not.
  const std::size_t fitting = kLimit - (head.size() + 5 + 4);
  const std::string fitting_head = head + std::to_string(fitting) + "\r\n\r\n";
  ASSERT_EQ(fitting_head.size() + fitting, kLimit);
  const std::string fitting_body(fitting, 'x');

  auto node = webhook();
  WebhookRun execution(*node);
  const std::string oversized[] = {
      head + std::to_string(fitting + 1) + "\r\n\r\n",            // declared one byte over, body not sent
      head + "99999999999999999999999\r\n\r\n",                 // beyond any count
      "POST /webhook HTTP/1.1\r\nX: " + std::string(kLimit, 'h'),  // the head never ends
      head + "70000\r\n\r\n" + std::string(70'000, 'b'),         // sent whole
  };
  for (const std::string& request : oversized) {
    SCOPED_TRACE(request.substr(0, 60));
    EXPECT_EQ(exchange(execution.port(), request), kTooLarge);
  }
  EXPECT_EQ(exchange(execution.port(), fitting_head + fitting_body), kOk);
  auto out = execution.result();
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("body")->as_string().view().size(), fitting_body.size());
}

TEST(WebhookNode, ARequestItCannotTakeApartEndsTheExecutionUnanswered) {
  struct Case {
    std::string request;
    std::string error;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "node execution failed: malformed request line: GARBAGE"},
      {"\r\nPOST /webhook HTTP/1.1\r\n\r\n", "node execution failed: malformed request line: "},
      {"POST /webhook HTTP/1.1\r\nX: \xff\r\n\r\n",
       "node execution failed: invalid UTF-8 in HTTP request: invalid utf-8 sequence of 1 bytes from index 27"},
      {"POST /webhook HTTP/1.1\r\nX: \xe2\x28\xa1\r\n\r\n",
       "node execution failed: invalid UTF-8 in HTTP request: invalid utf-8 sequence of 1 bytes from index 27"},
      {"POST /webhook HTTP/1.1\r\n\r\n\xe2\x82",
       "node execution failed: invalid UTF-8 in HTTP request: incomplete utf-8 byte sequence from index 26"},
  };
  auto node = webhook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WebhookRun execution(*node);
    EXPECT_EQ(exchange(execution.port(), c.request), "");
    auto out = execution.result();
    EXPECT_EQ(error_of(out), c.error);
    EXPECT_TRUE(refuses_connections(execution.port()));
  }
}

TEST(WebhookNode, TimesOutWithTheConfiguredDurationAndReleasesThePort) {
  auto node = webhook({{"timeout_ms", 250}});
  for (const bool half_sent : {false, true}) {
    SCOPED_TRACE(half_sent ? "while reading a request" : "while waiting for one");
    WebhookRun execution(*node);
    std::optional<RawClient> client;
    if (half_sent) {
      client.emplace(execution.port());
      client->send("POST /webhook HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    }
    auto out = execution.result();
    EXPECT_EQ(error_of(out), "node execution timed out after 250ms");
    EXPECT_TRUE(refuses_connections(execution.port()));
    if (client) {
      EXPECT_EQ(client->read_all(), "");
    }
  }
}

TEST(WebhookNode, ATimeOutThatIsNotAPositiveIntegerIsRefused) {
  static const auto factory = webhook_factory();
  for (const Value& given : {Value(-1), Value(0), Value(2.5), Value("60000"), Value(true)}) {
    auto made = factory->create(ValueMap{{"timeout_ms", given}});
    ASSERT_FALSE(made) << given.debug();
    EXPECT_TRUE(made.error().message().starts_with(
        "invalid input 'timeout_ms': expected an integer of 1 or more, got "))
        << made.error().message();
  }
}

TEST(WebhookNode, CancellationEndsTheWaitAndReleasesThePort) {
  auto node = webhook();
  WebhookRun execution(*node);
  RawClient idle(execution.port());
  execution.cancel();
  EXPECT_EQ(error_of(execution.result()), "node execution was cancelled");
  EXPECT_TRUE(refuses_connections(execution.port()));
}

// A cancellation that lands while a connection is being accepted: the accept completes on
// a worker thread and the halt closes the connection on the execution's strand, again and
// again, so that the two meet (under ThreadSanitizer, any unordered touch of the socket is
// reported).
TEST(WebhookNode, CancellationAsAClientConnectsEndsTheWait) {
  auto node = webhook();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    WebhookRun execution(*node);
    RawClient client(execution.port());
    ASSERT_TRUE(client.connected());
    execution.cancel();
    EXPECT_EQ(error_of(execution.result()), "node execution was cancelled");
    EXPECT_TRUE(refuses_connections(execution.port()));
  }
}

}  // namespace
}  // namespace verided::nodes::http_nodes

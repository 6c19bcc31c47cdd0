// The serve loop against raw bytes on a loopback socket: RFC 9112 framing (Host, transfer
// codings, smuggling attempts), the limits on heads, chunk extensions and trailers,
// `Expect: 100-continue`, the time limits on silent and trickling connections, and the
// accept loop's pause while the process is out of descriptors.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <boost/system/error_code.hpp>

#include "support/beast_client.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/server/serve.hpp"

using namespace verided::velder;
using verided::async::CancellationToken;
using verided::async::Task;
using verided::testing::DiagCapture;

namespace {

using namespace std::chrono_literals;
using Outcome = verided::Result<server::ServeOutcome, VelderError>;

// How long any one read of a test waits before it counts the server as hung.
constexpr auto kHangGuard = 30s;

// A server on 127.0.0.1 whose handler answers with what it was given: the body's length,
// the body, and the header names in order.
struct WireServer {
  CancellationToken token;
  std::future<Outcome> done;
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  explicit WireServer(server::ListenOptions options = {}) {
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    auto result = std::make_shared<std::promise<Outcome>>();
    done = result->get_future();
    options.host = "127.0.0.1";
    options.port = 0;
    options.on_listening = [listening](const std::string&, std::uint16_t p) {
      listening->set_value(p);
    };
    Handler handler = [calls = calls](Request r) -> Task<Response> {
      ++*calls;
      std::string names;
      for (const auto& h : r.headers) names += h.name + ",";
      co_return Response::text(200, std::to_string(r.body.size()) + "|" + r.body + "|" + names);
    };
    verided::async::testing::shared_runner().spawn(
        [](Handler handler, server::ListenOptions options, CancellationToken token,
           std::shared_ptr<std::promise<Outcome>> result) -> Task<void> {
          auto serving = server::serve_handler(std::move(handler), std::move(options), token);
          result->set_value(co_await std::move(serving));
        }(std::move(handler), std::move(options), token, result));
    port = listening->get_future().get();
  }
  ~WireServer() {
    token.cancel();
    done.wait();
  }
};

server::ListenOptions short_time_limits() {
  server::ListenOptions o;
  o.header_read_timeout = 300ms;
  o.keep_alive_timeout = 300ms;
  return o;
}

// One blocking loopback connection with a read time-out as the hang guard.
class Wire {
 public:
  // A socket not connected yet.
  Wire() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  }
  explicit Wire(std::uint16_t port) : Wire() { connect(port); }
  void connect(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Wire() { ::close(fd_); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // False once the server no longer takes bytes (it closed or reset the connection).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `text` has arrived or the server ended the connection; all bytes so far.
  const std::string& read_until(std::string_view text) {
    while (received_.find(text) == std::string::npos && read_some()) {
    }
    return received_;
  }
  // Reads until the server ends the connection; all bytes. Fails the test on the guard.
  const std::string& read_to_end() {
    while (read_some()) {
    }
    EXPECT_TRUE(ended_) << "the server did not end the connection";
    return received_;
  }
  bool ended() const { return ended_; }

 private:
  bool read_some() {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      received_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    // An orderly close or a reset both end the connection; a time-out does not.
    ended_ = n == 0 || errno == ECONNRESET;
    return false;
  }

  int fd_;
  std::string received_;
  bool ended_ = false;
};

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The status line of the first response in `bytes` ("HTTP/1.1 400 Bad Request").
std::string status_line(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

std::string post_head(std::string_view extra) {
  return "POST /echo HTTP/1.1\r\nhost: a\r\n" + std::string(extra) + "\r\n";
}

// ---- framing ----

TEST(WireFraming, RefusalsCloseAndNothingSmugglesThrough) {
  WireServer server;
  struct Case {
    std::string name;
    std::string bytes;
    std::string status;  // of the one response
  };
  // Each request is followed by a second one that a lax reading would answer as well.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nhost: a\r\n\r\n";
  const std::vector<Case> cases = {
      {"no Host in HTTP/1.1", "GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two Host fields", "GET /x HTTP/1.1\r\nhost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Host with a path", "GET /x HTTP/1.1\r\nhost: a/b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"Host with user info", "GET /x HTTP/1.1\r\nhost: u@a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a target in no routable form", "GET relative HTTP/1.1\r\nhost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"an authority form", "GET a:80 HTTP/1.1\r\nhost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"final coding gzip", post_head("transfer-encoding: gzip\r\n") + "5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked then gzip",
       post_head("transfer-encoding: chunked, gzip\r\n") + "5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice", post_head("transfer-encoding: chunked, chunked\r\n") + "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked in HTTP/1.0",
       "POST /x HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"length and chunked",
       post_head("content-length: 3\r\ntransfer-encoding: chunked\r\n") + "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths", post_head("content-length: 3\r\ncontent-length: 4\r\n") + "abcd",
       "HTTP/1.1 400 Bad Request"},
      {"gzip before chunked",
       post_head("transfer-encoding: gzip, chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"head over the limit",
       "GET /x HTTP/1.1\r\nhost: a\r\nx-big: " + std::string(9000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"request line and fields over the limit together",
       "GET /" + std::string(5000, 'p') +
           " HTTP/1.1\r\nhost: a\r\nx-big: " + std::string(5000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    Wire wire(server.port);
    wire.send(c.bytes + smuggled);
    const std::string& got = wire.read_to_end();
    EXPECT_EQ(status_line(got), c.status) << c.name;
    EXPECT_EQ(count_of(got, "HTTP/1.1 "), 1u) << c.name << ": " << got;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server.calls->load(), 0);
}

TEST(WireFraming, AcceptedFormsAreAnswered) {
  WireServer server;
  struct Case {
    std::string name;
    std::string bytes;
    std::string body;  // the handler's answer
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0 without Host", "GET /x HTTP/1.0\r\n\r\n", "0||"},
      {"an empty Host", "GET /x HTTP/1.1\r\nhost:\r\n\r\n", "0||host,"},
      {"Host with an IP literal and port", "GET /x HTTP/1.1\r\nhost: [::1]:8080\r\n\r\n",
       "0||host,"},
      {"chunked",
       post_head("transfer-encoding: Chunked\r\n") + "5\r\nhello\r\n3;ext=1\r\n!!!\r\n0\r\n\r\n",
       "8|hello!!!|host,transfer-encoding,"},
      {"sized", post_head("content-length: 2\r\n") + "hi", "2|hi|host,content-length,"},
      {"the absolute form", "GET http://a/x?q=<b> HTTP/1.1\r\nhost: a\r\n\r\n", "0||host,"},
  };
  for (const auto& c : cases) {
    Wire wire(server.port);
    wire.send(c.bytes);
    const std::string& got = wire.read_until(c.body);
    EXPECT_EQ(status_line(got), got.starts_with("HTTP/1.0") ? "HTTP/1.0 200 OK" : "HTTP/1.1 200 OK")
        << c.name;
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << got;
  }
}

// ---- limits on chunked bodies ----

std::string chunks_with_extensions(int chunks, std::size_t extension_bytes) {
  std::string out;
  for (int i = 0; i < chunks; ++i) out += "1;x=" + std::string(extension_bytes, 'e') + "\r\nz\r\n";
  return out + "0\r\n\r\n";
}

TEST(WireLimits, ChunkExtensionsCountAgainstTheirLimit) {
  WireServer server;
  struct Case {
    std::string name;
    std::string body;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"within the limit", chunks_with_extensions(3, 1000), "HTTP/1.1 200 OK"},
      {"over it in total", chunks_with_extensions(5, 1000), "HTTP/1.1 400 Bad Request"},
      {"one line far over it", chunks_with_extensions(1, 512 * 1024), "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    Wire wire(server.port);
    wire.send(post_head("transfer-encoding: chunked\r\n") + c.body);
    const std::string& got = wire.read_until("\r\n\r\n");
    EXPECT_EQ(status_line(got), c.status) << c.name;
  }
  EXPECT_EQ(server.calls->load(), 1);
}

TEST(WireLimits, AnEndlessChunkExtensionIsCutOff) {
  // A chunk-size line that never ends: the server answers and closes while the client is
  // still sending, instead of buffering what it sends.
  WireServer server;
  Wire wire(server.port);
  ASSERT_TRUE(wire.send(post_head("transfer-encoding: chunked\r\n") + "1;"));
  const std::string block(64 * 1024, 'e');
  std::size_t sent = 0;
  while (sent < (std::size_t{256} << 20) && wire.send(block)) sent += block.size();
  EXPECT_LT(sent, std::size_t{256} << 20) << "every byte was taken";
  EXPECT_EQ(status_line(wire.read_to_end()), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(server.calls->load(), 0);
}

TEST(WireLimits, TrailersCountAgainstTheHeaderLimitAndAreDropped) {
  WireServer server;
  struct Case {
    std::string name;
    std::string head_extra;
    std::string trailers;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"small trailers", "", "x-sum: 1\r\nauthorization: Bearer forged\r\n", "HTTP/1.1 200 OK"},
      {"trailers over the limit alone", "", "x-big: " + std::string(9000, 't') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"head and trailers over it together", "x-head: " + std::string(5000, 'h') + "\r\n",
       "x-tail: " + std::string(4000, 't') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    Wire wire(server.port);
    wire.send(post_head("transfer-encoding: chunked\r\n" + c.head_extra) + "2\r\nok\r\n0\r\n" +
              c.trailers + "\r\n");
    const std::string& got =
        c.status.ends_with("OK") ? wire.read_until("transfer-encoding,") : wire.read_to_end();
    EXPECT_EQ(status_line(got), c.status) << c.name;
    if (c.status.ends_with("OK")) {
      // The trailer fields never join the request's headers.
      EXPECT_TRUE(got.ends_with("2|ok|host,transfer-encoding,")) << got;
    }
  }
  EXPECT_EQ(server.calls->load(), 1);
}

// ---- 100-continue ----

TEST(WireExpect, ContinueComesBeforeTheBodyIsSent) {
  server::ListenOptions options;
  options.max_body_bytes = 1024;
  WireServer server(options);
  {
    Wire wire(server.port);
    wire.send(post_head("content-length: 5\r\nexpect: 100-Continue\r\n"));
    EXPECT_EQ(wire.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    wire.send("hello");
    EXPECT_TRUE(wire.read_until("5|hello|").ends_with("5|hello|host,content-length,expect,"));
  }
  {
    // A declared body over the limit is refused at once: the client never sends it.
    Wire wire(server.port);
    wire.send(post_head("content-length: 4096\r\nexpect: 100-continue\r\n"));
    const std::string& got = wire.read_to_end();
    EXPECT_EQ(status_line(got), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(got.find("100 Continue"), std::string::npos);
  }
  // No 100 where none is wanted: a body already sent, no body, or an HTTP/1.0 client.
  for (const std::string& bytes :
       {post_head("content-length: 2\r\nexpect: 100-continue\r\n") + "hi",
        post_head("content-length: 0\r\nexpect: 100-continue\r\n"),
        std::string("POST /x HTTP/1.0\r\ncontent-length: 2\r\nexpect: 100-continue\r\n\r\nhi")}) {
    Wire wire(server.port);
    wire.send(bytes);
    const std::string& got = wire.read_until("expect,");
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << bytes;
    EXPECT_NE(status_line(got).find(" 200 OK"), std::string::npos) << bytes;
  }
  EXPECT_EQ(server.calls->load(), 4);
}

// ---- time limits ----

TEST(WireTimeLimits, SilentConnectionsAreClosedQuietly) {
  WireServer server(short_time_limits());
  {
    Wire silent(server.port);
    EXPECT_EQ(silent.read_to_end(), "");
  }
  {
    // Kept alive after a request, then silent.
    Wire idle(server.port);
    idle.send("GET /x HTTP/1.1\r\nhost: a\r\n\r\n");
    idle.read_until("0||host,");
    const std::string& got = idle.read_to_end();
    EXPECT_EQ(count_of(got, "HTTP/1.1 "), 1u) << got;
  }
}

TEST(WireTimeLimits, StartedRequestsThatStallAreAnswered408) {
  WireServer server(short_time_limits());
  {
    // A head trickling in a byte at a time never completes in time.
    Wire trickle(server.port);
    trickle.send("GET /x HTTP/1.1\r\n");
    for (int i = 0; i < 600 && trickle.send("x"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status_line(trickle.read_to_end()), "HTTP/1.1 408 Request Timeout");
  }
  {
    // A body that stops halfway.
    Wire stalled(server.port);
    stalled.send(post_head("content-length: 10\r\n") + "12345");
    EXPECT_EQ(status_line(stalled.read_to_end()), "HTTP/1.1 408 Request Timeout");
  }
  EXPECT_EQ(server.calls->load(), 0);
}

// ---- accept failures ----

int lowest_free_descriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST(WireAccept, PausesWhileOutOfDescriptorsAndRecovers) {
  DiagCapture capture;
  WireServer server;
  // The client sockets exist before the table is closed off; connecting them needs no
  // descriptor, but accepting each needs one, which the process then cannot get.
  std::vector<std::unique_ptr<Wire>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Wire>());
  // The sanitizers check a virtual call's target with a pipe, which needs descriptors:
  // make the one the failed accept's log needs (an error text) before they run out.
  (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  for (auto& c : clients) c->connect(server.port);
  const bool paused = capture.wait_for(
      [](const auto& e) { return e.message == "accept failed; pausing before the next accept"; });
  // While the table stays full the loop retries after ever longer pauses, not at once.
  std::this_thread::sleep_for(200ms);
  const auto pauses = capture.with_message("accept failed; pausing before the next accept");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(paused);
  EXPECT_LT(pauses.size(), 50u);
  EXPECT_EQ(*pauses[0].field("pause_ms"), "5");
  EXPECT_EQ(pauses[0].level, verided::observability::Level::Warn);
  // With descriptors back, the queued connections and new ones are served.
  for (auto& c : clients) {
    c->send("GET /x HTTP/1.1\r\nhost: a\r\n\r\n");
    EXPECT_EQ(status_line(c->read_until("host,")), "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(verided::testing::BeastClient(server.port).get("/x").status, 200);
}

}  // namespace

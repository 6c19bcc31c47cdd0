// Connections taken over by a response, and server-sent event streams, on the real serve
// loop over loopback with a blocking raw-socket client: the frame format, user routes
// (head, frames, end of stream, client leaving, keep-alive, correlation ids), the system
// stream /events/stream (type filter, refused query, lag, bus end, client-safe errors) and
// the registration rules.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/events/internal/sse_keep_alive.hpp"
#include "velder/events/sse.hpp"
#include "velder/server/serve.hpp"
#include "velder/server_core/app_fixture.hpp"
#include "velder/takeover.hpp"

using namespace verided::velder;
using verided::async::CancellationToken;
using verided::async::Task;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using verided::testing::DiagCapture;

namespace {

// A server on 127.0.0.1 port 0, run on the shared test runtime; stop() cancels its signal
// and waits for the serve task's outcome.
template <class Outcome>
struct Serving {
  // start_serving hands a copy of this token to the serve task and keeps this one, so cancelling
  // here reaches the running server; the two must go on sharing one signal.
  CancellationToken token;
  std::future<Outcome> done;
  std::uint16_t port = 0;

  // Call this once per server: get() takes the outcome out of the future, and a second call would
  // find no shared state. The future becomes valid in start_serving, so a default-constructed
  // Serving cannot be stopped.
  Outcome stop() {
    token.cancel();
    return done.get();
  }
};

using OnListening = std::function<void(const std::string&, std::uint16_t)>;

// Spawns `serve(on_listening, token)` and returns once it listens.
template <class Outcome, class Serve>
Serving<Outcome> start_serving(Serve serve) {
  Serving<Outcome> s;
  // Held through a shared_ptr because the callback below becomes a std::function, which needs a
  // copyable callable, and a promise can only be moved.
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  auto result = std::make_shared<std::promise<Outcome>>();
  s.done = result->get_future();
  OnListening on_listening = [listening](const std::string&, std::uint16_t port) { listening->set_value(port); };
  // The coroutine lambda captures nothing and takes the serve task and the promise as parameters.
  // Parameters are moved or copied into the coroutine frame, while captures would live in the
  // closure object, which is gone once this statement ends and the server is still running.
  verided::async::testing::shared_runner().spawn(
      [](Task<Outcome> serving, std::shared_ptr<std::promise<Outcome>> result) -> Task<void> {
        result->set_value(co_await std::move(serving));
      }(serve(std::move(on_listening), s.token), result));
  // Blocks until the callback delivers the bound port. The tests ask for port 0, so the real
  // number exists only after the bind, and clients must not connect before it is known.
  s.port = listening->get_future().get();
  return s;
}

using HandlerOutcome = verided::Result<server::ServeOutcome, VelderError>;
using AppOutcome = verided::Result<void, VelderError>;

// Serves a bare handler without the application's router or middleware, for tests that need to
// hand back their own Response. The drain budget is how long a stop may wait for open connections.
Serving<HandlerOutcome> serve_on_loopback(Handler handler, std::chrono::seconds drain = std::chrono::seconds{30}) {
  // Capturing by reference is sound here because start_serving calls this lambda before it
  // returns, while `handler` and `drain` are still alive; the values are moved or copied into the
  // options that go to the server.
  return start_serving<HandlerOutcome>([&](OnListening on_listening, CancellationToken token) {
    server::ListenOptions options;
    options.drain = drain;
    options.on_listening = std::move(on_listening);
    return server::serve_handler(std::move(handler), std::move(options), token);
  });
}

// The whole application (router assembly and middleware stack) on loopback.
Serving<AppOutcome> serve_app(Velder app) {
  return start_serving<AppOutcome>([&](OnListening on_listening, CancellationToken token) {
    server::ServeOptions options;
    options.on_listening = std::move(on_listening);
    return server::serve(std::move(app), token, std::move(options));
  });
}

// Port 0 lets the system pick a free port, so tests running side by side do not compete for a
// fixed one.
VelderConfig loopback_config() {
  VelderConfig c;
  c.host = "127.0.0.1";
  c.port = 0;
  return c;
}

// Counts overlapping matches, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The markers the tests look for cannot overlap themselves, so for them
// this is the plain number of occurrences.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A blocking client on one loopback connection.
class RawClient {
 public:
  // Connects synchronously and throws on failure, so a constructed client has an open connection.
  // The server must already be listening, which start_serving ensures.
  explicit RawClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Each entry of `extra_headers` has to bring its own CRLF, because the final CRLF added here is
  // the blank line that closes the head. No "connection: close" is sent, so after an ordinary
  // response the server may keep the connection open and read_to_end would then block.
  void get(const std::string& target, const std::string& extra_headers = {}) {
    send("GET " + target + " HTTP/1.1\r\nhost: a\r\n" + extra_headers + "\r\n");
  }
  // Reads until the text has arrived `times` times (or the peer ended); returns
  // everything read so far.
  std::string read_until(std::string_view text, std::size_t times = 1) {
    // The count covers all bytes received on this connection, earlier calls included. Asking again
    // for a text that has already arrived returns at once without reading, so waiting for a second
    // occurrence needs `times` set to 2.
    while (count_of(received_, text) < times && read_some()) {
    }
    return received_;
  }
  // Reads to the end of the connection; returns everything read.
  std::string read_to_end() {
    // Stops at the first read error, whether an orderly end of stream or a reset. A caller that
    // must tell a finished body from a cut-off one looks at StreamReply::complete instead.
    while (read_some()) {
    }
    return received_;
  }
  void close() { socket_.close(); }

 private:
  // Does one blocking read and reports whether the connection can still deliver more. It has no
  // timeout: if the server neither sends nor closes, the test hangs here.
  bool read_some() {
    char chunk[4096];
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    // Appended before the error is looked at; on an error or end of stream `n` is 0 and nothing is
    // added.
    received_.append(chunk, n);
    return !ec;
  }

  // Declared before the socket because the socket is constructed from it and must be destroyed
  // first; members are built in declaration order and destroyed in reverse.
  asio::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

// The text is taken by value so that it lives in the coroutine frame while the write is suspended;
// asio::buffer only points at it. The socket is a reference, so the caller has to keep it alive
// until the await finishes.
Task<void> write_text(tcp::socket& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
}

// A response split into its head and its de-chunked body; `complete` when the last
// (empty) chunk arrived.
struct StreamReply {
  std::string head;
  std::string body;
  bool complete = false;
};

// Tolerates a reply that is still arriving: without a full head it returns an empty result, and a
// chunk that is not there in full is left out of the body. This lets tests parse what read_until
// has collected from an open stream.
StreamReply parse_reply(const std::string& raw) {
  StreamReply r;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  // Keeps the CRLF of the last header line, so a search for "name: value\r\n" also matches the
  // header that happens to come last.
  r.head = raw.substr(0, end + 2);
  // A view into `raw`, which outlives it here; the body text is copied out chunk by chunk below.
  std::string_view rest = std::string_view(raw).substr(end + 4);
  for (;;) {
    const std::size_t line = rest.find("\r\n");
    if (line == std::string_view::npos) return r;
    // The chunk size is hexadecimal, so "1a" means 26 bytes. A body that is not chunked makes
    // stoul throw when the line does not start with a hex digit, so this parser fits streamed
    // replies, not fixed-length ones.
    const std::size_t size = std::stoul(std::string(rest.substr(0, line)), nullptr, 16);
    if (size == 0) {
      // Set only by the zero-size chunk. Running out of bytes earlier returns with `complete`
      // still false, which is how a test recognises a body that was cut off.
      r.complete = true;
      return r;
    }
    // A whole chunk is its size line, CRLF, the data and another CRLF. For "5\r\nhello\r\n" the
    // size line is 1 long, so 1 + 2 + 5 + 2 = 10 bytes must be there; with 9 the chunk is dropped
    // and parsing stops.
    if (rest.size() < line + 2 + size + 2) return r;
    r.body += rest.substr(line + 2, size);
    rest.remove_prefix(line + 2 + size + 2);
  }
}

// What a scripted stream does after its events.
enum class After { End, StayOpen, Raise, RaiseNonStd };

// A user stream that yields its events, then ends, stays open (pending until the body
// gives it up) or raises. Tells when it is released.
class ScriptedStream final : public SseEventStream {
 public:
  ScriptedStream(std::vector<SseEvent> events, After after, std::shared_ptr<std::promise<void>> released)
      : events_(std::move(events)), after_(after), released_(std::move(released)) {}
  // The promise can be fulfilled only once, and a throw from a destructor ends the process. As
  // scripted_factory passes the same promise to every stream it makes, a factory given one must
  // serve a single connection.
  ~ScriptedStream() override {
    if (released_) released_->set_value();
  }
  // Hands out one event per call in order and comes to the `after_` behaviour once they are used
  // up, so the events ahead of a failure are delivered before it.
  Task<std::optional<SseEvent>> next() override {
    if (next_ < events_.size()) co_return events_[next_++];
    if (after_ == After::End) co_return std::nullopt;
    if (after_ == After::Raise) throw std::runtime_error("the feed broke");
    // An int does not derive from std::exception, so a handler for that type misses it; this
    // drives the server's path for unknown exceptions.
    if (after_ == After::RaiseNonStd) throw 42;
    // The timer stands for a feed that has gone silent. Its 24 hours only need to outlast a test
    // run, and it runs on the coroutine's own executor so that giving up the stream also ends the
    // wait.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await never.async_wait(asio::use_awaitable);  // ends only by cancellation
    co_return std::nullopt;
  }

 private:
  std::vector<SseEvent> events_;
  After after_;
  std::shared_ptr<std::promise<void>> released_;
  std::size_t next_ = 0;
};

// Collects what the server passed to the factory. The factory runs on the server's runtime, not on
// the test's thread, hence the mutex around the additions.
struct FactoryLog {
  std::mutex mu;
  std::vector<SseContext> contexts;
};

// Builds a factory that records each context and returns a fresh stream. The events are copied per
// request, so every connection starts again from the first one.
SseStreamFactory scripted_factory(std::vector<SseEvent> events, After after, std::shared_ptr<FactoryLog> log,
                                  std::shared_ptr<std::promise<void>> released = nullptr) {
  // Captures by value because the factory is stored in the application and called long after this
  // function's parameters are gone. The log and the promise are shared pointers, so the copies
  // still refer to the test's objects.
  return [=](const SseContext& ctx) {
    {
      std::lock_guard lock(log->mu);
      log->contexts.push_back(ctx);
    }
    return std::make_shared<ScriptedStream>(events, after, released);
  };
}

SseEvent data_event(std::string data) {
  SseEvent e;
  e.data = std::move(data);
  return e;
}

// Shortens the keep-alive interval for one test.
struct ShortKeepAlive {
  // The interval is a process-wide setting, so declare this object ahead of the server in a test:
  // it is then set before any stream starts. The destructor writes a fixed 15 seconds rather than
  // the value it replaced.
  ShortKeepAlive() { verided::velder::internal::set_sse_keep_alive_interval_for_tests(std::chrono::milliseconds(50)); }
  ~ShortKeepAlive() { verided::velder::internal::set_sse_keep_alive_interval_for_tests(std::chrono::seconds(15)); }
};

}  // namespace

TEST(Takeover, ResponseWritesOnTheSocketAndTheConnectionEnds) {
  // The takeover sees the final head, the bytes sent ahead of it and the request's
  // version; it answers on the socket, and nothing is written for it afterwards.
  Handler handler = [](Request) -> Task<Response> {
    // The body set here must not reach the client: the takeover writes its own bytes, and the
    // expected text ends in "body=" because the head it receives has had its body removed.
    Response head = Response::text(200, "never written");
    head.headers.add("x-marker", "kept");
    co_return takeover_response(std::move(head), [](TakenConnection taken, const Response& head) -> Task<void> {
      // Echoes what the takeover was given, so the one comparison below checks the header, the
      // leftover bytes, the version and the flags together. The status 299 differs from the head's
      // 200 and shows that the server wrote no head of its own.
      std::string out = "HTTP/1.1 299 Taken\r\nx-marker: " + std::string(*head.headers.get("x-marker")) +
                        "\r\n\r\nleftover=[" + taken.leftover + "] version=" + std::to_string(taken.version) +
                        " head=" + (taken.head_only ? "1" : "0") + " body=" + head.body;
      co_await write_text(*taken.socket, std::move(out));
    });
  };
  auto server = serve_on_loopback(handler);
  RawClient client(server.port);
  // The extra bytes go out in the same write as the request head, so the server reads past the
  // head. What it has read too far must be handed over as `leftover`, or it would be lost to the
  // new owner of the socket.
  client.send("GET /x HTTP/1.1\r\nhost: a\r\n\r\nearly bytes");
  // Returns only when the server ends the connection, which it does after the takeover's task
  // finishes; the takeover itself closes nothing.
  const std::string got = client.read_to_end();
  EXPECT_EQ(got, "HTTP/1.1 299 Taken\r\nx-marker: kept\r\n\r\nleftover=[early bytes] version=11 head=0 body=");
  ASSERT_TRUE(server.stop());
}

TEST(Takeover, DrainEndsTakenConnectionsAtOnce) {
  auto ended = std::make_shared<std::promise<std::string>>();
  Handler handler = [ended](Request) -> Task<Response> {
    co_return takeover_response(Response::empty(200), [ended](TakenConnection taken, const Response&) -> Task<void> {
      // Tells the client that the takeover is running. Without this signal the stop could come
      // before the connection was taken, and the test would no longer show what draining does to
      // taken connections.
      co_await write_text(*taken.socket, "ready");
      char byte = 0;
      boost::system::error_code ec;
      // redirect_error puts the failure into `ec` instead of throwing. A throw would skip the
      // set_value below and leave the test without an answer about how the read ended.
      co_await taken.socket->async_read_some(asio::buffer(&byte, 1),
                                             asio::redirect_error(asio::use_awaitable, ec));
      ended->set_value(ec ? "read ended" : "read a byte");
    });
  };
  // The drain budget is far longer than the test may run: only closing the taken socket
  // at the start of the drain lets the server report a completed drain.
  auto server = serve_on_loopback(handler, std::chrono::seconds{3600});
  RawClient client(server.port);
  client.send("GET / HTTP/1.1\r\nhost: a\r\n\r\n");
  ASSERT_EQ(client.read_until("ready"), "ready");
  auto outcome = server.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, server::ServeOutcome::Drained);
  EXPECT_EQ(ended->get_future().get(), "read ended");
  // No further bytes followed the takeover's own text, so the drain writes no response on a taken
  // socket.
  EXPECT_EQ(client.read_to_end(), "ready");
}

TEST(Takeover, ThrowingTakeoverEndsOnlyItsConnection) {
  DiagCapture capture;
  Handler handler = [](Request request) -> Task<Response> {
    // Read out before the takeover is built and captured by value, because the takeover runs after
    // this handler has returned and its request is gone.
    const bool odd = request.path == "/odd";
    co_return takeover_response(Response::empty(200), [odd](TakenConnection taken, const Response&) -> Task<void> {
      co_await write_text(*taken.socket, "partial");
      if (odd) throw 42;
      throw std::runtime_error("takeover broke");
    });
  };
  auto server = serve_on_loopback(handler);
  // The paths run one after the other, each client reading to the end first. The assertions on
  // raised[0] and raised[1] depend on that order.
  for (const char* path : {"/plain", "/odd"}) {
    RawClient client(server.port);
    client.get(path);
    EXPECT_EQ(client.read_to_end(), "partial") << path;  // the socket is closed, not left open
  }
  auto outcome = server.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, server::ServeOutcome::Drained);
  // Looked up after stop(), when the drained server has finished with both connections.
  auto raised = capture.with_message("connection takeover raised");
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(*raised[0].field("error"), "takeover broke");
  EXPECT_EQ(*raised[1].field("error"), "unknown exception");
}

// Pins the exact bytes of a frame. A field that is not set gives no line, a multi-line value
// repeats its prefix on each line, and a blank line closes the frame.
TEST(SseFrame, RendersEachFieldInOrder) {
  auto ev = [](std::string data) { return data_event(std::move(data)); };
  struct Case {
    const char* what;
    SseEvent event;
    std::string frame;
  };
  std::vector<Case> cases;
  cases.push_back({"two data lines", ev("a\nb"), "data: a\ndata: b\n\n"});
  // A break at the end of the data opens one more, empty line: "x\n" splits into "x" and "".
  // Dropping that line would lose the line feed when the client joins the data lines again.
  cases.push_back({"trailing line feed", ev("x\n"), "data: x\ndata: \n\n"});
  cases.push_back({"empty data alone", ev(""), "data: \n\n"});
  // A client ends a line at CR, LF or CRLF: each is a line break of the data, never kept.
  cases.push_back({"bare carriage return", ev("a\rb"), "data: a\ndata: b\n\n"});
  cases.push_back({"CRLF is one break", ev("a\r\nb"), "data: a\ndata: b\n\n"});
  // CRLF is one break only in that order. In "a\n\rb" the LF ends "a" and the CR then ends an
  // empty line, which gives three data lines.
  cases.push_back({"LF CR is two", ev("a\n\rb"), "data: a\ndata: \ndata: b\n\n"});
  cases.push_back({"trailing carriage return", ev("x\r"), "data: x\ndata: \n\n"});
  // The text splits into "ok", "", "event: admin" and "data: evil", and each part gets its own
  // "data: " prefix. Were CR kept as it is, a client would end the line there and read the rest as
  // real fields.
  cases.push_back({"forged event stays data", ev("ok\r\revent: admin\rdata: evil"),
                   "data: ok\ndata: \ndata: event: admin\ndata: data: evil\n\n"});
  SseEvent comment_only;
  // Comments follow the same splitting as data, with ": " as the prefix, so text after a break
  // cannot turn into a data line.
  comment_only.comment = "c\rdata: forged";
  cases.push_back({"comment split at CR", comment_only, ": c\n: data: forged\n\n"});
  SseEvent id_only;
  // An id takes a single line and cannot be continued on a second, so its breaks are removed
  // rather than split: "1\r\n2" becomes "12".
  id_only.id = "1\r\n2";
  cases.push_back({"id without line breaks, no data line", id_only, "id: 12\n\n"});
  SseEvent retry_only;
  retry_only.retry = 5000;
  cases.push_back({"retry alone", retry_only, "retry: 5000\n\n"});
  SseEvent keep_alive;
  keep_alive.comment = "keep-alive";
  cases.push_back({"keep-alive comment", keep_alive, ": keep-alive\n\n"});
  // Fixes the field order: id, event, retry, comment, data. The event name loses its breaks
  // ("up\ndate\r" gives "update"), while the trailing line feed of the comment yields a third,
  // empty comment line.
  SseEvent all = ev("d1\nd2");
  all.id = "7";
  all.event = "up\ndate\r";
  all.retry = 10;
  all.comment = "c1\nc2\n";
  cases.push_back({"every field", all, "id: 7\nevent: update\nretry: 10\n: c1\n: c2\n: \ndata: d1\ndata: d2\n\n"});
  for (const auto& c : cases) EXPECT_EQ(sse::format_frame(c.event), c.frame) << c.what;
}

TEST(SseUserRoute, StreamsFramesThenEndsWithOneEndEvent) {
  DiagCapture capture;
  auto log = std::make_shared<FactoryLog>();
  // The fields are assigned in another order than they are sent; the expected body has the id
  // ahead of the event name.
  SseEvent named = data_event("{\"n\":2}");
  named.event = "tick";
  named.id = "2";
  Velder app(loopback_config());
  ASSERT_TRUE(app.register_sse("/feed/{room}", scripted_factory({data_event("a\nb"), named}, After::End, log)));
  auto server = serve_app(std::move(app));
  RawClient client(server.port);
  client.get("/feed/x", "x-correlation-id: abc\r\nlast-event-id: 42\r\n");
  // The scripted stream ends after two events, and the server then closes the connection, which is
  // what lets read_to_end return.
  auto reply = parse_reply(client.read_to_end());
  EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200 OK\r\n")) << reply.head;
  EXPECT_NE(reply.head.find("content-type: text/event-stream\r\n"), std::string::npos) << reply.head;
  EXPECT_NE(reply.head.find("cache-control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(reply.head.find("x-accel-buffering: no\r\n"), std::string::npos);
  // The length is unknown when the head is sent, so the body is chunked and must not announce a
  // content-length.
  EXPECT_EQ(reply.head.find("content-length"), std::string::npos);
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(reply.body, "data: a\ndata: b\n\nid: 2\nevent: tick\ndata: {\"n\":2}\n\n");
  ASSERT_EQ(log->contexts.size(), 1u);
  EXPECT_EQ(log->contexts[0].correlation_id, "abc");
  EXPECT_EQ(log->contexts[0].last_event_id, std::optional<std::string>("42"));
  // The client can see the end of the body before the server has logged it, so the test waits for
  // the event rather than looking once.
  ASSERT_TRUE(capture.wait_for([](const auto& e) { return e.message == "velder.sse.stream.end"; }));
  ASSERT_TRUE(server.stop());
  auto open = capture.with_message("velder.sse.connection.open");
  ASSERT_EQ(open.size(), 1u);
  // The log carries the registered pattern, not the requested "/feed/x", so connections to
  // different rooms are logged under one path.
  EXPECT_EQ(*open[0].field("path"), "/feed/{room}");
  EXPECT_EQ(*open[0].field("correlation_id"), "abc");
  auto end = capture.with_message("velder.sse.stream.end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].target, "verided_velder::sse");
  EXPECT_EQ(*end[0].field("correlation_id"), "abc");
  EXPECT_EQ(*end[0].field("path"), "/feed/{room}");
  EXPECT_EQ(capture.with_message("SSE route registered").size(), 1u);
}

TEST(SseUserRoute, CorrelationIdAndLastEventIdRules) {
  auto log = std::make_shared<FactoryLog>();
  Velder app(loopback_config());
  // Without events the stream ends at once, so each request completes with nothing but the last
  // chunk and the test is left to look at the recorded contexts.
  ASSERT_TRUE(app.register_sse("/ids", scripted_factory({}, After::End, log)));
  auto server = serve_app(std::move(app));
  struct Case {
    std::string headers;
    std::string correlation_id;  // empty with `fresh`: a new UUID
    bool fresh;
  };
  // The correlation header outranks the request id header, and the request id is used when the
  // former is missing. The third case has the bytes c3 a9, which are not ASCII: that correlation
  // value is passed over and "r1" is taken. With neither header a new id is made.
  const std::vector<Case> cases = {
      {"x-correlation-id: abc\r\nx-request-id: r1\r\n", "abc", false},
      {"x-request-id: r1\r\n", "r1", false},
      {"x-correlation-id: a\xc3\xa9z\r\nx-request-id: r1\r\n", "r1", false},
      {"x-correlation-id: \r\nx-request-id: r1\r\n", "", false},
      {"", "", true},
  };
  // Each request finishes before the next one starts, so the contexts are recorded in the order of
  // the cases and can be compared by index below.
  for (const auto& c : cases) {
    RawClient client(server.port);
    client.get("/ids", c.headers);
    EXPECT_TRUE(parse_reply(client.read_to_end()).complete);
  }
  ASSERT_TRUE(server.stop());
  ASSERT_EQ(log->contexts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& got = log->contexts[i];
    EXPECT_FALSE(got.last_event_id) << i;
    if (cases[i].fresh) {
      // The text form of a UUID is 32 hex digits plus 4 hyphens.
      EXPECT_EQ(got.correlation_id.size(), 36u);
      // Comparing the id with its lower-cased copy checks that the hex letters are lower case
      // without fixing the random digits.
      EXPECT_EQ(got.correlation_id, [&] {
        std::string lower = got.correlation_id;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return lower;
      }());
    } else {
      EXPECT_EQ(got.correlation_id, cases[i].correlation_id) << i;
    }
  }
}

TEST(SseUserRoute, ClientLeavingMidStreamReleasesTheStreamAndLogsTheEndOnce) {
  DiagCapture capture;
  auto log = std::make_shared<FactoryLog>();
  auto released = std::make_shared<std::promise<void>>();
  Velder app(loopback_config());
  ASSERT_TRUE(app.register_sse("/live", scripted_factory({data_event("one")}, After::StayOpen, log, released)));
  auto server = serve_app(std::move(app));
  {
    RawClient client(server.port);
    client.get("/live");
    // Waits for the event so that the client leaves in the middle of a running stream, with the
    // next event still pending, and not before the stream has begun.
    ASSERT_NE(client.read_until("data: one\n\n").find("data: one\n\n"), std::string::npos);
    client.close();
  }
  // The promise is set by the stream's destructor. The bounded wait turns a stream that is kept
  // alive into a failed check rather than a hanging test.
  EXPECT_EQ(released->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(capture.wait_for([](const auto& e) { return e.message == "velder.sse.stream.end"; }));
  ASSERT_TRUE(server.stop());
  EXPECT_EQ(capture.with_message("velder.sse.stream.end").size(), 1u);
  // A client going away is normal for a long-lived stream, so it must not show up in the log at
  // error level.
  for (const auto& e : capture.events()) EXPECT_NE(e.level, verided::observability::Level::Error) << e.message;
}

TEST(SseUserRoute, StreamThatRaisesCutsTheBodyOffAndEndsOnlyItsConnection) {
  DiagCapture capture;
  auto log = std::make_shared<FactoryLog>();
  Velder app(loopback_config());
  ASSERT_TRUE(app.register_sse("/broken", scripted_factory({data_event("ok")}, After::Raise, log)));
  ASSERT_TRUE(app.register_sse("/odd", scripted_factory({data_event("ok")}, After::RaiseNonStd, log)));
  auto server = serve_app(std::move(app));
  for (const char* path : {"/broken", "/odd"}) {
    RawClient client(server.port);
    client.get(path);
    auto reply = parse_reply(client.read_to_end());
    // What the stream yielded before it failed still reaches the client.
    EXPECT_EQ(reply.body, "data: ok\n\n") << path;
    EXPECT_FALSE(reply.complete) << path;  // no last chunk: the client sees a cut-off body
  }
  {
    RawClient client(server.port);  // the server still answers
    client.get("/broken");
    EXPECT_EQ(parse_reply(client.read_to_end()).body, "data: ok\n\n");
  }
  ASSERT_TRUE(capture.wait_for([](const auto& e) { return e.message == "velder.sse.stream.end"; }));
  ASSERT_TRUE(server.stop());
  auto raised = capture.with_message("SSE stream raised; ending the stream");
  // Three requests reached a failing stream: /broken, /odd and /broken again. They ran in that
  // order, so index 1 is the int thrown by /odd, which has no message to log.
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_EQ(raised[0].level, verided::observability::Level::Error);
  EXPECT_EQ(*raised[0].field("error"), "the feed broke");
  EXPECT_EQ(*raised[1].field("error"), "unknown exception");
}

TEST(SseUserRoute, HeadRequestGetsTheHeadOnly) {
  DiagCapture capture;
  auto log = std::make_shared<FactoryLog>();
  Velder app(loopback_config());
  ASSERT_TRUE(app.register_sse("/feed", scripted_factory({data_event("never sent")}, After::End, log)));
  auto server = serve_app(std::move(app));
  // Covers a user route and the system stream. The latter would stay open for a GET as long as the
  // bus lives, so read_to_end returning shows that a HEAD request does not hold the connection.
  for (const char* path : {"/feed", "/events/stream"}) {
    RawClient client(server.port);
    client.send(std::string("HEAD ") + path + " HTTP/1.1\r\nhost: a\r\n\r\n");
    const std::string raw = client.read_to_end();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
    EXPECT_NE(raw.find("content-type: text/event-stream\r\n"), std::string::npos) << raw;
    // The reply stops at the blank line after the head, with not even an empty last chunk behind
    // it.
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
  }
  ASSERT_TRUE(capture.wait_for([](const auto& e) { return e.message == "velder.sse.stream.end"; }));
  ASSERT_TRUE(server.stop());
}

TEST(SseUserRoute, SilenceSendsKeepAliveFrames) {
  ShortKeepAlive short_interval;
  auto log = std::make_shared<FactoryLog>();
  Velder app(loopback_config());
  // The stream falls silent after one event, so the frames that follow can come only from the
  // keep-alive timer.
  ASSERT_TRUE(app.register_sse("/quiet", scripted_factory({data_event("first")}, After::StayOpen, log)));
  auto server = serve_app(std::move(app));
  {
    RawClient client(server.port);
    client.get("/quiet");
    // The keep-alive comes after the event frame, and again after the previous keep-alive.
    auto body = parse_reply(client.read_until(": keep-alive\n\n", 2)).body;
    EXPECT_TRUE(body.starts_with("data: first\n\n: keep-alive\n\n: keep-alive\n\n")) << body;
  }
  ASSERT_TRUE(server.stop());
}

TEST(SseUserRoute, RegistrationRefusesBrokenPathsNamingThem) {
  Velder app(loopback_config());
  auto log = std::make_shared<FactoryLog>();
  // In order: no leading slash, a colon parameter, a star without braces, an unclosed brace, and a
  // catch-all that is not the last segment. The refusal happens at registration and quotes the
  // path, so a mistake is found before the server starts.
  for (std::string path : {"events", "/a/:id", "/*rest", "/a/{b", "/a/{*rest}/c"}) {
    auto r = app.register_sse(path, scripted_factory({}, After::End, log));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), VelderError::Kind::Config) << path;
    EXPECT_NE(r.error().message().find(path), std::string::npos) << r.error().message();
  }
  // A refused registration leaves no half-added route behind.
  EXPECT_TRUE(app.sse_routes().empty());
  // The counterpart to the refused "/a/{*rest}/c": a catch-all is accepted as the last segment,
  // also after a named parameter.
  EXPECT_TRUE(app.register_sse("/a/{id}/{*rest}", scripted_factory({}, After::End, log)));
  // The system stream's path is reserved: taking it fails when the router is built.
  EXPECT_TRUE(app.register_sse("/events/stream", scripted_factory({}, After::End, log)));
  auto built = app.router();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), VelderError::Kind::RouteConflict);
}

TEST(SseEventStream, FiltersByTypeAndSendsClientSafeErrors) {
  Velder app(loopback_config());
  // Taken before the application is moved into the server. The copy feeds the same channel, which
  // is how the test publishes to streams served elsewhere.
  EventBus bus = app.event_bus();
  auto server = serve_app(std::move(app));
  RawClient filtered(server.port);
  filtered.get("/events/stream?event_type=handler_completed");
  RawClient all(server.port);
  all.get("/events/stream");
  // Both heads are awaited before anything is published. A subscriber gets only what is published
  // after it joined, so publishing earlier could leave a stream without the events.
  ASSERT_NE(filtered.read_until("\r\n\r\n").find("content-type: text/event-stream"), std::string::npos);
  ASSERT_NE(all.read_until("\r\n\r\n").find("cache-control: no-cache"), std::string::npos);
  bus.publish(VelderEvent::handler_error("h", "r1", "internal error: password=hunter2 at db"));
  bus.publish(VelderEvent::custom("odd\r\ntype", verided::core::json::Json(1)));
  // Published last on purpose: events arrive in order, so once "r2" shows up in a stream, the
  // earlier ones have either been sent to it or been filtered out.
  bus.publish(VelderEvent::handler_completed("h", "r2", 5));
  auto one = parse_reply(filtered.read_until("\"r2\"")).body;
  EXPECT_TRUE(one.starts_with("event: handler_completed\ndata: {\"HandlerCompleted\":{")) << one;
  // Three events were published and one has the requested type, so a single event line must
  // arrive.
  EXPECT_EQ(count_of(one, "event: "), 1u) << one;
  auto every = parse_reply(all.read_until("\"r2\"")).body;
  EXPECT_EQ(every.find("hunter2"), std::string::npos) << every;
  EXPECT_NE(every.find("event: handler_error\ndata: {\"HandlerError\":{\"error\":\"internal server error\""),
            std::string::npos)
      << every;
  // An event type with a line break stays one frame, its name without the break.
  EXPECT_NE(every.find("event: oddtype\ndata: {\"Custom\":"), std::string::npos) << every;
  filtered.close();
  all.close();
  ASSERT_TRUE(server.stop());
}

TEST(SseEventStream, FailedEndpointCallsShowWhatTheirClientWasShown) {
  Velder app(loopback_config());
  // Fails with an internal message that holds a password, to check that neither the caller nor the
  // event stream gets to see that text.
  auto failing = [](ValueMap) -> Task<HandlerResult> {
    co_return std::unexpected(VelderError::execution("connect failed: password=hunter2"));
  };
  app.register_endpoint(EndpointDef{
      "/broken", {Method::Get}, make_handler(failing, {verided::velder::testing::param("need", true)}), nullptr, true});
  auto server = serve_app(std::move(app));
  RawClient stream(server.port);
  stream.get("/events/stream?event_type=handler_error");
  ASSERT_NE(stream.read_until("\r\n\r\n").find(" 200 OK"), std::string::npos);
  // The first call lacks the required parameter and is refused before the handler runs; the second
  // supplies it and reaches the failing handler. Together they cover an error whose text may be
  // shown and one whose text is replaced.
  for (const char* target : {"/broken", "/broken?need=1"}) {
    RawClient caller(server.port);
    // Asks the server to close after the response, since read_to_end would otherwise wait on a
    // connection kept open for further requests.
    caller.send(std::string("GET ") + target + " HTTP/1.1\r\nhost: a\r\nconnection: close\r\n\r\n");
    EXPECT_EQ(caller.read_to_end().find("hunter2"), std::string::npos);
  }
  auto body = parse_reply(stream.read_until("event: handler_error\n", 2)).body;
  // A missing parameter is the caller's own mistake, so its message passes unchanged, while the
  // execution error below is reduced to a general text.
  EXPECT_NE(body.find("\"error\":\"missing required parameter: need\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"error\":\"internal server error\""), std::string::npos) << body;
  EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
  stream.close();
  ASSERT_TRUE(server.stop());
}

TEST(SseEventStream, QueryGivingTheTypeTwiceIsRefused) {
  Velder app(loopback_config());
  auto server = serve_app(std::move(app));
  RawClient client(server.port);
  client.get("/events/stream?event_type=a&event_type=b");
  // Reads up to a known part of the refusal instead of to the end, because this request did not
  // ask for the connection to be closed.
  const std::string raw = client.read_until("query string");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 ")) << raw;
  // The blank line in the searched text proves that the message starts the body and is not part of
  // a header.
  EXPECT_NE(raw.find("\r\n\r\nFailed to deserialize query string"), std::string::npos) << raw;
  client.close();
  ASSERT_TRUE(server.stop());
}

TEST(SseEventStream, LagIsLoggedAndSkippedAndTheStreamEndsWithTheBus) {
  DiagCapture capture;
  // The optional lets the test destroy the bus at a chosen moment, which is what closes the
  // channel. The capacity of 1 makes a slow subscriber fall behind at the second event.
  auto bus = std::make_shared<std::optional<EventBus>>(EventBus::create(1).value());
  // Subscribed before anything is published, so the three events count against this receiver even
  // though no request has come in yet.
  auto receiver = std::make_shared<std::optional<EventReceiver>>((*bus)->subscribe());
  // With room for one event, r2 pushes out r1 and r3 pushes out r2. The receiver then finds r3
  // alone and is told that it missed two, the "2" checked below.
  for (int i = 1; i <= 3; ++i) (*bus)->publish(VelderEvent::handler_called("h", "r" + std::to_string(i)));
  Handler handler = [receiver](Request) -> Task<Response> {
    // Moves the receiver out of the shared slot, so this handler can serve a single request. The
    // empty second argument means no type filter.
    co_return sse::event_stream_response(std::move(**receiver), std::nullopt);
  };
  auto server = serve_on_loopback(handler);
  RawClient client(server.port);
  client.get("/events/stream");
  // Makes sure the surviving event was delivered before the bus is taken away.
  const std::string first = client.read_until("\"r3\"");
  bus->reset();  // the last copy of the bus: the channel closes
  auto reply = parse_reply(client.read_to_end());
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(count_of(reply.body, "event: handler_called\n"), 1u) << reply.body;
  EXPECT_NE(reply.body.find("\"r3\""), std::string::npos);
  auto lagged = capture.with_message("SSE subscriber lagged behind, skipping missed events");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].level, verided::observability::Level::Debug);
  EXPECT_EQ(*lagged[0].field("skipped"), "2");
  (void)first;
  ASSERT_TRUE(server.stop());
}

TEST(SseEventStream, SilenceSendsKeepAliveFrames) {
  ShortKeepAlive short_interval;
  Velder app(loopback_config());
  auto server = serve_app(std::move(app));
  RawClient client(server.port);
  client.get("/events/stream");
  // The marker includes the CRLF that closes the chunk, so the chunk is complete when parse_reply
  // looks at it; an incomplete one would be left out of the body.
  auto body = parse_reply(client.read_until(": keep-alive\n\n\r\n")).body;
  EXPECT_TRUE(body.starts_with(": keep-alive\n\n")) << body;
  client.close();
  ASSERT_TRUE(server.stop());
}

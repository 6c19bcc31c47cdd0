// WebSocket routes on the real serve loop over loopback: the handshake refusals answered to
// raw requests, and Beast WebSocket clients against a small chat route (welcome first,
// replies in order, binary messages, broadcasts, direct pushes, disconnects, a client that
// keeps its socket after its close frame, lag, faults and limits).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/server/serve.hpp"
#include "velder/websocket/ws_route.hpp"

using namespace verided::velder;
using namespace verided::velder::websocket;
using verided::async::CancellationToken;
using verided::async::Task;
using verided::testing::Captured;
using verided::testing::DiagCapture;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using ServeResult = verided::Result<void, VelderError>;

// What the chat route's callbacks saw.
struct Seen {
  // Filled by callbacks on the serving side while a test body reads it, so tests either wait for
  // an entry or first read something the server sends after adding it.
  Captured<WsConnectInfo> connects;
  Captured<std::string> disconnects;  // "<id> <status>"
  // Messages inside on_message at this moment. A callback that finds it nonzero on entry sets
  // overlapped, which stays set, so a test can check it once at the end.
  std::atomic<int> in_flight{0};
  std::atomic<bool> overlapped{false};
};

// The chat route: greets with "welcome:<id>" (after pushing "early:<id>" when the client
// sent x-early), echoes texts, broadcasts "bcast:<text>" as the sender, and fails on "boom".
std::shared_ptr<WsCallbacks> chat(std::shared_ptr<Seen> seen, std::shared_ptr<std::shared_ptr<WsBroadcaster>> slot) {
  // The callbacks have to exist before registration returns the broadcaster, so they capture a
  // shared slot that is filled in later. They look through the slot when they run, not when they
  // are built.
  auto cb = std::make_shared<WsCallbacks>();
  cb->on_connect = std::make_shared<WsCallbacks::OnConnect>([seen, slot](WsConnectInfo info) -> WsReply {
    // Copied out first, because info is moved into the capture before the welcome text is built
    // from the id.
    const std::string id = info.connection_id;
    if (info.headers.contains("x-early")) EXPECT_TRUE((*slot)->send_to(id, "early:" + id));
    seen->connects.add(std::move(info));
    co_return "welcome:" + id;
  });
  cb->on_message = std::make_shared<WsCallbacks::OnMessage>([seen, slot](std::string id, std::string text) -> WsReply {
    // fetch_add returns the count before the increment: a message handled alone gets 0, and a
    // second one entering while the first is still inside gets 1 and records the overlap.
    if (seen->in_flight.fetch_add(1) != 0) seen->overlapped = true;
    // The destructor undoes the increment on each way out, including the throw for "boom" and the
    // early return for a broadcast. A plain decrement before the last co_return would miss both.
    struct Leave {
      Seen& s;
      ~Leave() { s.in_flight.fetch_sub(1); }
    } leave{*seen};
    // The exception leaves through the coroutine; CallbackFaultEndsOnlyItsConnection checks that
    // its text is logged and that the connection ends.
    if (text == "boom") throw std::runtime_error("on_message failed on purpose");
    // Drops the six characters of the prefix, so "bcast:from a" goes out as "from a". Returning no
    // text means the sender gets no reply, which lets a test show that its own broadcast was not
    // sent back to it.
    if (text.starts_with("bcast:")) {
      (*slot)->broadcast(id, text.substr(6));
      co_return std::nullopt;
    }
    co_return "echo:" + text;
  });
  cb->on_disconnect = std::make_shared<WsCallbacks::OnDisconnect>([seen](std::string id, std::string status) -> WsReply {
    // Id and status are joined into one string so that tests can compare whole entries, as in
    // "<id> disconnected".
    seen->disconnects.add(id + " " + status);
    co_return std::nullopt;
  });
  return cb;
}

// A Velder application with the chat route at /chat, served on 127.0.0.1 port 0.
class ChatServer {
 public:
  // The order matters: register the route, put the broadcaster in the slot, then start serving. A
  // connection accepted before the slot was filled would have on_connect or on_message dereference
  // an empty pointer. The capacity goes to the broadcaster's registration; the lag test passes 4
  // to make overruns easy to reach.
  explicit ChatServer(std::uint64_t capacity = 256) {
    VelderConfig config;
    config.host = "127.0.0.1";
    config.port = 0;
    // The destructor blocks until serving has returned, so the shutdown timeout is kept to one
    // second.
    config.graceful_shutdown_timeout_secs = 1;
    Velder app(config);
    broadcaster = register_websocket(app, "/chat", chat(seen, slot_), capacity).value();
    *slot_ = broadcaster;
    start(std::move(app));
  }
  // Cancels, then blocks until the serving coroutine has stored its result. wait() is used rather
  // than get(), so the result is not examined here. Tests declare their clients after the server,
  // so the clients' sockets are gone before this runs.
  ~ChatServer() {
    token_.cancel();
    done_.wait();
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<WsBroadcaster> broadcaster;
  std::uint16_t port = 0;

 private:
  // Starts serving on the shared runner and returns once the port is known, so a client can
  // connect as soon as the constructor is done.
  void start(Velder app) {
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    auto result = std::make_shared<std::promise<ServeResult>>();
    done_ = result->get_future();
    server::ServeOptions options;
    options.on_listening = [listening](const std::string&, std::uint16_t p) { listening->set_value(p); };
    // The lambda captures nothing and takes its state as parameters. Parameters are kept in the
    // coroutine frame, while captures would live in the temporary lambda object, which is
    // destroyed at the end of this statement while the coroutine may still be running.
    verided::async::testing::shared_runner().spawn(
        [](Velder app, CancellationToken token, server::ServeOptions options,
           std::shared_ptr<std::promise<ServeResult>> result) -> Task<void> {
          auto serving = server::serve(std::move(app), token, std::move(options));
          result->set_value(co_await std::move(serving));
        }(std::move(app), token_, std::move(options), result));
    // Blocks until on_listening reports the port chosen by the system, since port 0 was asked for.
    port = listening->get_future().get();
  }

  // A pointer to a pointer: the callbacks share the outer one from the start, and the constructor
  // sets the inner one after registration.
  std::shared_ptr<std::shared_ptr<WsBroadcaster>> slot_ = std::make_shared<std::shared_ptr<WsBroadcaster>>();
  // The serving coroutine gets a copy, and cancelling this one has to reach it; the destructor
  // depends on that.
  CancellationToken token_;
  std::future<ServeResult> done_;
};

// A blocking Beast WebSocket client.
class Client {
 public:
  // Connects, sets the options and then performs the handshake. The options come first because the
  // decorator has to be in place when the upgrade request is built. A refused handshake throws.
  Client(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers = {}) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // 80 << 20 is 83,886,080 bytes. Beast's default limit of 16 MiB would reject the 32 MiB
    // message that the lag test reads.
    ws_.read_message_max(std::size_t(80) << 20);
    ws_.set_option(bws::stream_base::decorator([headers](bws::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    // The first argument becomes the Host header, which a test later compares with the host given
    // to on_connect.
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/chat");
  }

  // Reads one whole message and throws if the connection ends first, so an unexpected close fails
  // the test.
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // The next text, or none once the connection has ended.
  std::optional<std::string> read_or_end() {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    // A close frame and a dropped connection both come back as an error here and give no text;
    // close_reason() tells more when a close frame was received.
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  void send(const std::string& text) {
    // The message type is a setting of the stream that lasts from one write to the next, so it is
    // set again here in case send_binary ran before.
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  // Reports the error instead of throwing, for a message so large that the server may close while
  // it is still being written.
  boost::system::error_code try_send(const std::string& text) {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
    return ec;
  }
  // Performs the closing handshake: sends the close frame and blocks until the server's own close
  // frame has come back.
  void close() { ws_.close(bws::close_code::normal); }
  // The close frame the server sent, once a read has ended.
  const bws::close_reason& close_reason() const { return ws_.reason(); }

  // The id the welcome text names.
  std::string welcome_id() {
    std::string welcome = read();
    EXPECT_TRUE(welcome.starts_with("welcome:")) << welcome;
    // "welcome:" is 8 characters long, so the rest is the id. The expectation above does not stop
    // the test, and a text shorter than 8 characters would make substr throw.
    return welcome.substr(8);
  }

 private:
  asio::io_context io_;
  bws::stream<tcp::socket> ws_;
};

// Sends the given bytes unchanged on a connection of its own and parses one response. Beast's
// client could not send the malformed handshakes that the refusal test needs.
bhttp::response<bhttp::string_body> raw_exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // The answer to HEAD may announce a body length without sending a body. Without the skip the
  // parser would wait for bytes that do not come.
  parser.skip(request.starts_with("HEAD "));
  bhttp::read_header(socket, buffer, parser);
  // After a 101 the connection carries WebSocket frames, so there is no HTTP body to read.
  if (parser.get().result_int() != 101) bhttp::read(socket, buffer, parser);
  return parser.release();
}

// A masked, final client frame of a short payload (0x1 text, 0x8 close).
std::string masked_frame(unsigned opcode, const std::string& payload) {
  // Client frames must be masked, but the key may be any four bytes; a fixed one keeps the frames
  // the same from run to run.
  const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
  // The first byte is the FIN bit with the opcode, the second the mask bit with a 7-bit length, so
  // the payload may be at most 125 bytes. The text "ahead" starts with 0x81 0x85, then the mask;
  // its 'a' (0x61) is sent as 0x61 ^ 0x11 = 0x70, and its fifth byte uses the first mask byte
  // again.
  std::string frame{char(0x80 | opcode), char(0x80 | payload.size())};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ mask[i % 4]);
  return frame;
}

std::string masked_text_frame(const std::string& payload) { return masked_frame(0x1, payload); }

struct ServerFrame {
  unsigned first_byte;  // FIN and opcode
  std::string payload;
};

// Reads one short unmasked server frame, from what is buffered first.
ServerFrame read_frame(tcp::socket& socket, beast::flat_buffer& buffer) {
  // Reads until at least n bytes are buffered. A read may bring more than that, and the surplus
  // stays in the caller's buffer for the next frame, so one buffer must be used for the whole
  // connection.
  auto need = [&](std::size_t n) {
    while (buffer.size() < n) {
      auto space = buffer.prepare(4096);
      buffer.commit(socket.read_some(space));
    }
  };
  need(2);
  // This pointer is used only until the next need(), which may move the buffer's storage; that is
  // why the first byte and the length are copied out and the payload is located afresh.
  const auto* head = static_cast<const unsigned char*>(buffer.data().data());
  const unsigned first = head[0];
  // The low seven bits hold the length itself up to 125; 126 and 127 would announce a longer
  // length field, which is not handled here. A 44-byte welcome has 0x2c in this place.
  const std::size_t len = head[1] & 0x7f;
  need(2 + len);
  std::string payload(static_cast<const char*>(buffer.data().data()) + 2, len);
  // Removes exactly this frame, leaving the start of the next one at the front. The payload has
  // been copied by then.
  buffer.consume(2 + len);
  return {first, std::move(payload)};
}

std::string read_server_frame(tcp::socket& socket, beast::flat_buffer& buffer) {
  ServerFrame frame = read_frame(socket, buffer);
  // 0x81 is FIN with the text opcode: a whole text message in one frame.
  EXPECT_EQ(frame.first_byte, 0x81u);
  return std::move(frame.payload);
}

// Ends with the blank line that closes the headers, so a test can append frames directly behind
// it.
const std::string kUpgradeHead =
    "GET /chat HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: upgrade\r\nupgrade: websocket\r\n"
    "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n";

}  // namespace

TEST(WsRoute, HandshakeRefusalsOverLoopback) {
  ChatServer server;
  const std::string good_key = "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    std::string body;
  };
  // The headers argument brings a line end for each of its lines; the last "\r\n" added here is
  // the blank line that ends the request.
  auto req = [](std::string method, std::string version, std::string headers) {
    return method + " /chat " + version + "\r\nhost: 127.0.0.1\r\n" + headers + "\r\n";
  };
  const std::string upgrade = "connection: Upgrade\r\nupgrade: websocket\r\n";
  // Each case departs from a complete handshake in one point, so the status and body show which
  // check refused it.
  const Case cases[] = {
      {"HEAD is not GET", req("HEAD", "HTTP/1.1", upgrade + good_key + "sec-websocket-version: 13\r\n"), 405, ""},
      {"no Connection", req("GET", "HTTP/1.1", "upgrade: websocket\r\n" + good_key + "sec-websocket-version: 13\r\n"),
       400, "Connection header did not include 'upgrade'"},
      {"Connection without upgrade",
       req("GET", "HTTP/1.1", "connection: keep-alive\r\nupgrade: websocket\r\n" + good_key + "sec-websocket-version: 13\r\n"),
       400, "Connection header did not include 'upgrade'"},
      {"Upgrade not websocket",
       req("GET", "HTTP/1.1", "connection: upgrade\r\nupgrade: h2c\r\n" + good_key + "sec-websocket-version: 13\r\n"),
       400, "`Upgrade` header did not include 'websocket'"},
      {"no key", req("GET", "HTTP/1.1", upgrade + "sec-websocket-version: 13\r\n"), 400,
       "`Sec-WebSocket-Key` header missing"},
      {"two keys", req("GET", "HTTP/1.1", upgrade + good_key + good_key + "sec-websocket-version: 13\r\n"), 400,
       "`Sec-WebSocket-Key` header given more than once"},
      {"version 8", req("GET", "HTTP/1.1", upgrade + good_key + "sec-websocket-version: 8\r\n"), 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"HTTP/1.0 cannot switch", req("GET", "HTTP/1.0", upgrade + good_key + "sec-websocket-version: 13\r\n"), 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = raw_exchange(server.port, c.request);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
  }
  // Key and version are missing here as well, yet the answer is still 405: the method is judged
  // ahead of those headers.
  EXPECT_EQ(raw_exchange(server.port, req("HEAD", "HTTP/1.1", upgrade)).result_int(), 405);

  // The key is a nonce of 16 bytes in padded base64: nothing else has an accept value a
  // client could check.
  for (std::string key : {"", "short", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25j*Q==",
                          "dGhlIHNhbXBsZSBub25jZSE=", "dGhlIHNhbXBsZSBub25jZQ==, x",
                          "dGhlIHNhbXBsZSBub25jZSEhISE="}) {
    // Sixteen bytes take 22 base64 characters and "==", 24 in all. The keys miss this by being
    // empty or short, by lacking one or both pad characters, by a character outside the alphabet
    // or by trailing text. The right length alone is not enough: 24 characters ending in a single
    // "=" hold 17 bytes. The last key has 28 characters and holds 20.
    SCOPED_TRACE(key);
    auto refused = raw_exchange(server.port, req("GET", "HTTP/1.1", upgrade + "sec-websocket-key: " + key + "\r\n" +
                                                                        "sec-websocket-version: 13\r\n"));
    EXPECT_EQ(refused.result_int(), 400);
    EXPECT_EQ(refused.body(), "`Sec-WebSocket-Key` header is not a base64-encoded 16-byte value");
  }
  // None of the refused requests got as far as on_connect.
  EXPECT_TRUE(server.seen->connects.all().empty());

  // Mixed-case tokens and "keep-alive, Upgrade" pass; the accept value follows RFC 6455.
  auto res = raw_exchange(server.port, req("GET", "HTTP/1.1",
                                           "connection: keep-alive, Upgrade\r\nupgrade: WebSocket\r\n" + good_key +
                                               "sec-websocket-version: 13\r\nsec-websocket-protocol: chat\r\n"));
  EXPECT_EQ(res.result_int(), 101);
  EXPECT_EQ(res[bhttp::field::sec_websocket_accept], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(res.count(bhttp::field::sec_websocket_protocol), 0u);  // no subprotocol is chosen
  // The client may have read the 101 before on_connect has run, so this waits for the entry.
  EXPECT_TRUE(server.seen->connects.wait_for(1).size() == 1);
}

TEST(WsRoute, FramesSentAheadOfTheAnswerAreRead) {
  ChatServer server;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
  // Head and frame go out in one write, so the server may receive the frame together with the
  // request. Bytes read past the headers must then reach the WebSocket side and not be lost.
  asio::write(socket, asio::buffer(kUpgradeHead + masked_text_frame("ahead")));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  // This read may also pull in the first server frames; they stay in buffer, which is why the
  // frame reads below continue with the same one.
  bhttp::read_header(socket, buffer, parser);
  ASSERT_EQ(parser.get().result_int(), 101);
  EXPECT_TRUE(read_server_frame(socket, buffer).starts_with("welcome:"));
  EXPECT_EQ(read_server_frame(socket, buffer), "echo:ahead");
}

TEST(WsRoute, WelcomeComesFirstAndRepliesFollowInOrder) {
  ChatServer server;
  Client client(server.port, {{"Origin", "https://app.example"}, {"User-Agent", "ws-test/1"}, {"x-early", "1"}});
  const std::string early = client.read();
  ASSERT_TRUE(early.starts_with("early:")) << early;  // pushed during on_connect: ahead of the welcome
  const std::string id = client.welcome_id();
  EXPECT_EQ(early, "early:" + id);
  EXPECT_EQ(id.size(), 36u);

  auto info = server.seen->connects.wait_for(1).at(0);
  EXPECT_EQ(info.connection_id, id);
  EXPECT_EQ(info.origin, "https://app.example");
  EXPECT_EQ(info.user_agent, "ws-test/1");
  EXPECT_EQ(info.host, "127.0.0.1:" + std::to_string(server.port));
  EXPECT_TRUE(info.headers.contains("sec-websocket-key"));

  // Four messages are sent before a reply is read, which gives the server the chance to mix up
  // their order or to handle two at once.
  client.send("a");
  client.send("b");
  client.send_binary("caf\xc3\xa9");  // UTF-8 text in a binary message is delivered as text
  // An empty message is still a message and gets its reply, the bare "echo:".
  client.send("");
  EXPECT_EQ(client.read(), "echo:a");
  EXPECT_EQ(client.read(), "echo:b");
  EXPECT_EQ(client.read(), "echo:caf\xc3\xa9");
  EXPECT_EQ(client.read(), "echo:");
  // Checked after the fourth reply, when all four callbacks have passed the point where they would
  // set the flag.
  EXPECT_FALSE(server.seen->overlapped);
  client.close();
}

TEST(WsRoute, BroadcastsSkipTheirSenderAndSendToReachesOneConnection) {
  ChatServer server;
  Client a(server.port), b(server.port);
  // Reading both welcomes first makes sure that both clients are connected before the first
  // broadcast.
  const std::string a_id = a.welcome_id(), b_id = b.welcome_id();

  a.send("bcast:from a");
  EXPECT_EQ(b.read(), "from a");
  // The sender id matches no connection, so nobody is skipped.
  server.broadcaster->broadcast("no-such-connection", "to all");
  EXPECT_EQ(a.read(), "to all");  // its own broadcast never came
  EXPECT_EQ(b.read(), "to all");

  ASSERT_TRUE(server.broadcaster->send_to(b_id, "only b"));
  EXPECT_EQ(b.read(), "only b");
  // Had the direct push also gone to a, "only b" would be read here ahead of the echo.
  a.send("ping");
  EXPECT_EQ(a.read(), "echo:ping");
  EXPECT_EQ(server.broadcaster->connection_count(), 2u);
}

// Waits until the connection has been unregistered.
void wait_closed(const DiagCapture& diag, const std::string& id) {
  // Matches the id as well as the message, so the closing of another connection does not end the
  // wait. The capture must exist before the connection closes; tests create it ahead of the
  // server.
  EXPECT_TRUE(diag.wait_for([&](const verided::observability::Event& e) {
    const std::string* field = e.field("connection_id");
    return e.message == "WebSocket connection closed" && field && *field == id;
  }));
}

TEST(WsRoute, DisconnectRunsOnceAndTheIdLeavesTheRoute) {
  DiagCapture diag;
  ChatServer server;
  std::string id;
  {
    Client client(server.port);
    id = client.welcome_id();
    client.close();
  }
  wait_closed(diag, id);
  // Read without waiting: on_disconnect has to be finished by the time the closed event is logged.
  auto gone = server.seen->disconnects.all();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], id + " disconnected");
  auto late = server.broadcaster->send_to(id, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "connection_id not found in registry: " + id);
  EXPECT_EQ(server.broadcaster->connection_count(), 0u);

  // A connection that ends without a close frame ends the same way, once.
  std::string dropped_id;
  {
    Client dropped(server.port);
    dropped_id = dropped.welcome_id();
  }
  wait_closed(diag, dropped_id);
  // Comparing the whole list also shows that the first connection was not reported a second time.
  EXPECT_EQ(server.seen->disconnects.all(), (std::vector<std::string>{id + " disconnected", dropped_id + " disconnected"}));
}

TEST(WsRoute, BinaryMessageWithoutTextIsRefusedWith1003) {
  DiagCapture diag;
  ChatServer server;
  Client client(server.port);
  const std::string id = client.welcome_id();
  // 0x89 cannot start a UTF-8 character and 0xff does not occur in UTF-8, unlike the binary
  // "caf\xc3\xa9" message, which is accepted.
  client.send_binary("\x89PNG\xff");
  // This read has to come first, as it takes in the close frame from which close_reason() is
  // filled.
  EXPECT_EQ(client.read_or_end(), std::nullopt);
  EXPECT_EQ(client.close_reason().code, bws::close_code::unknown_data);
  EXPECT_EQ(client.close_reason().reason, "binary messages must hold UTF-8 text");
  wait_closed(diag, id);
  EXPECT_EQ(server.seen->disconnects.all(), std::vector<std::string>{id + " disconnected"});
}

// A client that keeps its socket open after the close handshake: the connection still ends
// at once, and the server closes TCP first.
TEST(WsRoute, ClientCloseFrameEndsTheConnectionWithoutWaitingForItsSocket) {
  DiagCapture diag;
  ChatServer server;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
  asio::write(socket, asio::buffer(kUpgradeHead));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  bhttp::read_header(socket, buffer, parser);
  ASSERT_EQ(parser.get().result_int(), 101);
  const std::string id = read_server_frame(socket, buffer).substr(8);

  // The close code is sent high byte first: 0x03 * 256 + 0xe8 = 768 + 232 = 1000.
  asio::write(socket, asio::buffer(masked_frame(0x8, std::string("\x03\xe8", 2))));  // 1000, normal
  // 0x88 is FIN with the close opcode, and the server answers with the same code it was sent.
  ServerFrame answer = read_frame(socket, buffer);
  EXPECT_EQ(answer.first_byte, 0x88u);
  EXPECT_EQ(answer.payload, std::string("\x03\xe8", 2));
  // The client's socket is still open at this point, so the connection was unregistered without
  // the client hanging up.
  wait_closed(diag, id);
  EXPECT_EQ(server.seen->disconnects.all(), std::vector<std::string>{id + " disconnected"});
  auto late = server.broadcaster->send_to(id, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, WsSendError::Kind::NotFound);

  // The server's end of the stream follows its close frame.
  boost::system::error_code ec;
  std::array<char, 16> rest;
  // Zero bytes with eof is an orderly end from the server's side; a reset would give a different
  // error.
  EXPECT_EQ(socket.read_some(asio::buffer(rest), ec), 0u);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(WsRoute, LaggingConnectionSkipsOverwrittenBroadcastsAndStaysOpen) {
  ChatServer server(4);
  Client client(server.port);
  const std::string id = client.welcome_id();
  // A frame far larger than the socket buffers holds the send loop in its write while the
  // broadcasts overrun the ring.
  const std::string big(32 << 20, 'x');
  // 32 << 20 is 33,554,432 bytes. The client reads nothing until the loop below is done, so the
  // write cannot finish before then.
  ASSERT_TRUE(server.broadcaster->send_to(id, big));
  // With a capacity of 4, these 100 broadcasts leave m96 to m99 in the ring and overwrite m0 to
  // m95. "other" is not a connection id, so the client is not skipped as the sender.
  for (int i = 0; i < 100; ++i) server.broadcaster->broadcast("other", "m" + std::to_string(i));
  EXPECT_EQ(client.read().size(), big.size());
  for (int i = 96; i < 100; ++i) EXPECT_EQ(client.read(), "m" + std::to_string(i));
  client.send("still here");
  EXPECT_EQ(client.read(), "echo:still here");
}

TEST(WsRoute, CallbackFaultEndsOnlyItsConnection) {
  DiagCapture diag;
  ChatServer server;
  Client failing(server.port), other(server.port);
  const std::string failing_id = failing.welcome_id();
  // The welcome must be taken off the stream here, or the last read of this test would return it
  // instead of the echo.
  other.welcome_id();

  failing.send("boom");
  EXPECT_EQ(failing.read_or_end(), std::nullopt);
  // on_disconnect may run after the client has seen the end, so this waits for its entry.
  auto gone = server.seen->disconnects.wait_for(1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], failing_id + " disconnected");
  // Looked up without waiting, so the error has to be logged before on_disconnect is recorded.
  auto errors = diag.with_message("WebSocket callback failed; closing the connection");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, verided::observability::Level::Error);
  EXPECT_EQ(*errors[0].field("error"), "on_message failed on purpose");

  other.send("fine");
  EXPECT_EQ(other.read(), "echo:fine");
}

TEST(WsRoute, MessageOverTheLimitEndsTheConnection) {
  ChatServer server;
  Client client(server.port);
  const std::string id = client.welcome_id();
  (void)client.try_send(std::string(kMaxMessageBytes + 1, 'y'));
  // The message is one byte over the limit. The result of the write is ignored because the server
  // may stop reading at different moments; the end of the connection is what counts.
  EXPECT_EQ(client.read_or_end(), std::nullopt);  // the server closes
  auto gone = server.seen->disconnects.wait_for(1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], id + " disconnected");
}

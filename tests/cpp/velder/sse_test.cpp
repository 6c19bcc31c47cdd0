// Connections taken over by a response, and server-sent event streams, on the real serve
// loop over loopback with a blocking raw-socket client.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/run_task.hpp"
#include "velder/server/serve.hpp"
#include "velder/takeover.hpp"

using namespace verided::velder;
using verided::async::CancellationToken;
using verided::async::Task;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using HandlerOutcome = verided::Result<server::ServeOutcome, VelderError>;

// A handler served on 127.0.0.1 port 0; stop() cancels its signal and waits for the drain.
struct HandlerServer {
  CancellationToken token;
  std::future<HandlerOutcome> done;
  std::uint16_t port = 0;

  HandlerOutcome stop() {
    token.cancel();
    return done.get();
  }
};

HandlerServer serve_on_loopback(Handler handler, std::chrono::seconds drain = std::chrono::seconds{30}) {
  HandlerServer s;
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  auto result = std::make_shared<std::promise<HandlerOutcome>>();
  s.done = result->get_future();
  server::ListenOptions options;
  options.drain = drain;
  options.on_listening = [listening](const std::string&, std::uint16_t port) { listening->set_value(port); };
  verided::async::testing::shared_runner().spawn(
      [](Handler handler, server::ListenOptions options, CancellationToken token,
         std::shared_ptr<std::promise<HandlerOutcome>> result) -> Task<void> {
        auto serving = server::serve_handler(std::move(handler), std::move(options), token);
        result->set_value(co_await std::move(serving));
      }(std::move(handler), std::move(options), s.token, result));
  s.port = listening->get_future().get();
  return s;
}

// A blocking client on one loopback connection.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Reads until the text has arrived (or the peer ended); returns everything read so far.
  std::string read_until(std::string_view text) {
    while (received_.find(text) == std::string::npos && read_some()) {
    }
    return received_;
  }
  // Reads to the end of the connection; returns everything read.
  std::string read_to_end() {
    while (read_some()) {
    }
    return received_;
  }

 private:
  bool read_some() {
    char chunk[4096];
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    received_.append(chunk, n);
    return !ec;
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

Task<void> write_text(tcp::socket& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
}

}  // namespace

TEST(Takeover, ResponseWritesOnTheSocketAndTheConnectionEnds) {
  // The takeover sees the final head, the bytes sent ahead of it and the request's
  // version; it answers on the socket, and nothing is written for it afterwards.
  Handler handler = [](Request) -> Task<Response> {
    Response head = Response::text(200, "never written");
    head.headers.add("x-marker", "kept");
    co_return takeover_response(std::move(head), [](TakenConnection taken, const Response& head) -> Task<void> {
      std::string out = "HTTP/1.1 299 Taken\r\nx-marker: " + std::string(*head.headers.get("x-marker")) +
                        "\r\n\r\nleftover=[" + taken.leftover + "] version=" + std::to_string(taken.version) +
                        " head=" + (taken.head_only ? "1" : "0") + " body=" + head.body;
      co_await write_text(*taken.socket, std::move(out));
    });
  };
  auto server = serve_on_loopback(handler);
  RawClient client(server.port);
  client.send("GET /x HTTP/1.1\r\nhost: a\r\n\r\nearly bytes");
  const std::string got = client.read_to_end();
  EXPECT_EQ(got, "HTTP/1.1 299 Taken\r\nx-marker: kept\r\n\r\nleftover=[early bytes] version=11 head=0 body=");
  ASSERT_TRUE(server.stop());
}

TEST(Takeover, ForcedCloseAfterTheDrainDeadlineReachesTheTakenSocket) {
  auto ended = std::make_shared<std::promise<std::string>>();
  Handler handler = [ended](Request) -> Task<Response> {
    co_return takeover_response(Response::empty(200), [ended](TakenConnection taken, const Response&) -> Task<void> {
      co_await write_text(*taken.socket, "ready");
      char byte = 0;
      boost::system::error_code ec;
      co_await taken.socket->async_read_some(asio::buffer(&byte, 1),
                                             asio::redirect_error(asio::use_awaitable, ec));
      ended->set_value(ec ? "read ended" : "read a byte");
    });
  };
  auto server = serve_on_loopback(handler, std::chrono::seconds{0});
  RawClient client(server.port);
  client.send("GET / HTTP/1.1\r\nhost: a\r\n\r\n");
  ASSERT_EQ(client.read_until("ready"), "ready");
  auto outcome = server.stop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, server::ServeOutcome::DrainTimedOut);
  EXPECT_EQ(ended->get_future().get(), "read ended");
  EXPECT_EQ(client.read_to_end(), "ready");
}

// The server under load: a native no-op handler at POST /api/noop served through the full
// router and serve loop, or a bare Beast server with the same accept loop shape (one
// coroutine per connection), the same answer and the same worker threads. Prints the
// port, serves until standard input closes, then drains and exits.
//
//   velder_load router [preset]   the application server ("none" by default)
//   velder_load bare [body]       Beast alone, answering `body` ("null" by default)
//
// BENCH_THREADS sets the runtime's worker threads (4 when unset).
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "bench_runtime.hpp"
#include "velder/server/serve.hpp"

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace verided;

namespace {

void announce(std::uint16_t port) {
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
}

void wait_for_stdin_close() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int run_router(std::string preset_text) {
  auto preset = velder::parse_preset(preset_text);
  if (!preset) bench::die("unknown preset: " + preset_text);
  velder::VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.enable_mcp = false;
  config.graceful_shutdown_timeout_secs = 5;
  velder::Velder app(config);
  // Every layer of the preset runs, but the global rate limit is raised far above what
  // the load reaches, so that wrk measures served requests rather than refusals.
  velder::MiddlewareConfig middleware = velder::MiddlewareConfig::from_preset(*preset);
  if (middleware.rate_limit) middleware.with_rate_limit_per_minute(1'000'000'000);
  app.set_middleware_config(std::move(middleware));
  app.register_handler(velder::HandlerDef{
      "noop", std::nullopt,
      velder::make_handler([](velder::ValueMap) -> async::Task<velder::HandlerResult> { co_return velder::Value(); }),
      nullptr});
  async::CancellationToken stop;
  std::promise<verided::Result<void, velder::VelderError>> done;
  velder::server::ServeOptions options;
  options.on_listening = [](const std::string&, std::uint16_t port) { announce(port); };
  bench::runtime().spawn([](velder::Velder app, async::CancellationToken stop, velder::server::ServeOptions options,
                            std::promise<verided::Result<void, velder::VelderError>>& done) -> async::Task<void> {
    auto serving = velder::server::serve(std::move(app), stop, std::move(options));
    auto served = co_await std::move(serving);
    if (!served) bench::die(served.error().message());
    done.set_value(std::move(served));
  }(std::move(app), stop, std::move(options), done));
  auto result = done.get_future();
  wait_for_stdin_close();
  stop.cancel();
  auto r = result.get();
  return r ? 0 : 1;
}

asio::awaitable<void> bare_connection(tcp::socket socket, std::string body) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> req;
    boost::system::error_code ec;
    co_await bhttp::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    bhttp::response<bhttp::string_body> res;
    res.version(req.version());
    res.result(bhttp::status::ok);
    res.set(bhttp::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = body;
    res.prepare_payload();
    co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> bare_accept(tcp::acceptor& acceptor, asio::any_io_executor ex, std::string body) {
  for (;;) {
    auto strand = asio::make_strand(ex);
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(strand, bare_connection(std::move(socket), body), asio::detached);
  }
}

int run_bare(const std::string& body) {
  auto ex = bench::runtime().executor();
  tcp::acceptor acceptor(asio::make_strand(ex), {asio::ip::make_address("127.0.0.1"), 0});
  announce(acceptor.local_endpoint().port());
  asio::co_spawn(acceptor.get_executor(), bare_accept(acceptor, ex, body), asio::detached);
  wait_for_stdin_close();
  // The acceptor must be closed on its strand before it goes out of scope.
  std::promise<void> closed;
  asio::post(acceptor.get_executor(), [&] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "router";
  if (mode == "router") return run_router(argc > 2 ? argv[2] : "none");
  if (mode == "bare") return run_bare(argc > 2 ? argv[2] : "null");
  bench::die("usage: velder_load router [preset] | bare [body]");
}

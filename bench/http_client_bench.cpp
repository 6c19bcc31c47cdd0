// Sequential GETs through the guarded HTTP client to a loopback server started
// here, reporting requests per second and the TCP connections the server
// accepted. `serve` runs the same server alone (for a curl run beside it): it
// prints its port, serves until standard input closes, then prints the count.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/http_client.hpp"
#include "loopback_http_server.hpp"
#include "netguard/http_guard.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using verided::bench::Server;

int client(int count) {
  Server server;
  auto client = verided::netguard::client_or_default(
      verided::netguard::guarded_client_builder_loopback());
  const std::string url = fmt::format("http://127.0.0.1:{}/", server.port());
  asio::io_context io;
  int ok = 0;
  std::string failure;
  auto started = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i) {
          auto r = co_await client.get(url);
          if (!r) {
            failure = r.error().to_string();
            co_return;
          }
          if (r->status == 200 && r->body == "ok") ++ok;
        }
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "{\"requests\": %d, \"ok\": %d, \"seconds\": %.6f, \"req_per_s\": %.1f, "
      "\"connections_accepted\": %d, \"connections_opened\": %llu, \"error\": \"%s\"}\n",
      count, ok, seconds, ok / seconds, server.accepted(),
      static_cast<unsigned long long>(client.connections_opened()), failure.c_str());
  return ok == count && server.accepted() == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "client";
  if (mode == "serve") return verided::bench::serve_until_input_closes();
  int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  return client(count);
}

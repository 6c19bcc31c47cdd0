// The HTTP request and batch nodes against a bare Beast client loop making the same
// requests over the same number of keep-alive connections, each against the loopback
// server of loopback_http_server.hpp. `serve` runs that server alone (for the Python
// baseline beside it): it prints its port and serves until standard input closes.
//
//   bench_http_nodes run <requests> <batch size> <concurrency>
// prints one JSON object of requests per second for the four runs.
#include <chrono>
#include <future>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "loopback_http_server.hpp"
#include "nodes/http/http_nodes.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using verided::bench::Server;
using verided::core::Value;
using verided::core::ValueMap;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `count` GETs over one keep-alive connection, as a client written directly on Beast.
asio::awaitable<int> bare_connection(std::uint16_t port, int count) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/", 11};
    req.set(bhttp::field::host, fmt::format("127.0.0.1:{}", port));
    co_await bhttp::async_write(socket, req, asio::use_awaitable);
    bhttp::response<bhttp::string_body> res;
    co_await bhttp::async_read(socket, buffer, res, asio::use_awaitable);
    if (res.result_int() == 200 && res.body() == "ok") ++ok;
  }
  co_return ok;
}

// `count` requests split over `connections` concurrent connections on the runtime's
// workers; the calling thread waits.
int bare_concurrent(asio::any_io_executor executor, std::uint16_t port, int count, int connections) {
  std::vector<std::future<int>> parts;
  for (int c = 0; c < connections; ++c) {
    const int share = count / connections + (c < count % connections ? 1 : 0);
    parts.push_back(asio::co_spawn(executor, bare_connection(port, share), asio::use_future));
  }
  int ok = 0;
  for (auto& part : parts) ok += part.get();
  return ok;
}

verided::async::Task<int> request_node_loop(const verided::workflow::Node& node, std::string url, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    auto pending = node.execute(ValueMap{{"url", url}}, verided::workflow::ExecutionContext{"bench", "request"});
    auto out = co_await std::move(pending);
    if (out && *out->find("status_code") == Value(200)) ++ok;
  }
  co_return ok;
}

verided::async::Task<int> batch_node_loop(const verided::workflow::Node& node, std::string url, int count, int batch) {
  verided::core::Array requests;
  for (int i = 0; i < batch; ++i) requests.push_back(ValueMap{{"url", url}});
  int ok = 0;
  for (int done = 0; done < count; done += batch) {
    auto pending = node.execute(ValueMap{{"requests", requests}}, verided::workflow::ExecutionContext{"bench", "batch"});
    auto out = co_await std::move(pending);
    if (out) ok += static_cast<int>(out->find("success_count")->as_integer());
  }
  co_return ok;
}

std::unique_ptr<verided::workflow::Node> make(const verided::workflow::NodeFactory& factory, ValueMap config) {
  auto node = factory.create(std::move(config));
  if (!node) verided::bench::die(node.error().message());
  return std::move(*node);
}

struct Figure {
  double req_per_s;
  int ok;
};

template <class Run>
Figure measure(Run run) {
  const auto start = Clock::now();
  const int ok = run();
  return Figure{ok / seconds_since(start), ok};
}

int run(int count, int batch, int concurrency) {
  Server server;
  const std::string url = fmt::format("http://127.0.0.1:{}/", server.port());
  auto& rt = verided::bench::runtime();
  auto request_node = make(*verided::nodes::http_nodes::http_request_factory(), ValueMap{});
  auto batch_node =
      make(*verided::nodes::http_nodes::http_batch_factory(), ValueMap{{"max_concurrent", concurrency}});
  // One warm-up round each, so that connections are open before timing starts.
  (void)verided::bench::run(request_node_loop(*request_node, url, 10));
  (void)verided::bench::run(batch_node_loop(*batch_node, url, batch, batch));

  const Figure bare_seq = measure([&] { return rt.block_on(bare_connection(server.port(), count)); });
  const Figure node_seq = measure([&] { return verided::bench::run(request_node_loop(*request_node, url, count)); });
  const Figure bare_par =
      measure([&] { return bare_concurrent(rt.executor(), server.port(), count, concurrency); });
  const Figure node_par =
      measure([&] { return verided::bench::run(batch_node_loop(*batch_node, url, count, batch)); });
  std::printf(
      "{\"requests\": %d, \"batch\": %d, \"concurrency\": %d, \"bare_sequential\": %.1f, \"request_node\": %.1f, "
      "\"bare_concurrent\": %.1f, \"batch_node\": %.1f, \"ok\": %d, \"connections_accepted\": %d}\n",
      count, batch, concurrency, bare_seq.req_per_s, node_seq.req_per_s, bare_par.req_per_s, node_par.req_per_s,
      bare_seq.ok + node_seq.ok + bare_par.ok + node_par.ok, server.accepted());
  return bare_seq.ok + node_seq.ok + bare_par.ok + node_par.ok == 4 * count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "run";
  if (mode == "serve") return verided::bench::serve_until_input_closes();
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int batch = argc > 3 ? std::atoi(argv[3]) : 100;
  const int concurrency = argc > 4 ? std::atoi(argv[4]) : 10;
  return run(count, batch, concurrency);
}

// The HTTP request and batch nodes against a bare Beast client loop making the same
// requests over the same number of keep-alive connections, each against the loopback
// server of loopback_http_server.hpp. `serve` runs that server alone (for the Python
// baseline beside it): it prints its port and serves until standard input closes.
//
//   bench_http_nodes run <requests> <batch size> <concurrency>
// prints one JSON object of requests per second for the five runs (the fifth, the bare loop
// in the batch node's batches, is a reference beside the barrier-free one).
//   bench_http_nodes <run> <requests> <batch size> <concurrency>
// runs one of them alone, for a profiler (see run_one).
#include <algorithm>
#include <chrono>
#include <array>
#include <string_view>
#include <future>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "loopback_http_server.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_util.hpp"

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

// A keep-alive connection to the loopback server, as a client written directly on Beast.
struct BareConnection {
  tcp::socket socket;
  std::string host;
  beast::flat_buffer buffer;
};

asio::awaitable<std::unique_ptr<BareConnection>> bare_open(std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto conn = std::make_unique<BareConnection>(BareConnection{tcp::socket(executor), fmt::format("127.0.0.1:{}", port), {}});
  co_await conn->socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  conn->socket.set_option(tcp::no_delay(true));
  co_return conn;
}

// `count` GETs on the connection, one after another.
asio::awaitable<int> bare_requests(BareConnection& conn, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/", 11};
    req.set(bhttp::field::host, conn.host);
    co_await bhttp::async_write(conn.socket, req, asio::use_awaitable);
    bhttp::response<bhttp::string_body> res;
    co_await bhttp::async_read(conn.socket, conn.buffer, res, asio::use_awaitable);
    if (res.result_int() == 200 && res.body() == "ok") ++ok;
  }
  co_return ok;
}

// `count` GETs over one keep-alive connection.
asio::awaitable<int> bare_connection(std::uint16_t port, int count) {
  auto conn = co_await bare_open(port);
  co_return co_await bare_requests(*conn, count);
}

// The share of `count` requests that part `index` of `parts` makes.
int share_of(int count, int parts, int index) { return count / parts + (index < count % parts ? 1 : 0); }

// `count` requests in batches of `batch`, as the batch node makes them: each batch is
// spread over the same `connections` kept-alive connections and gathered (on the runtime,
// as the node gathers its lanes) before the next one starts.
asio::awaitable<int> bare_batches(std::uint16_t port, int count, int batch, int connections) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<std::unique_ptr<BareConnection>> conns;
  for (int c = 0; c < connections; ++c) conns.push_back(co_await bare_open(port));
  int ok = 0;
  for (int done = 0; done < count; done += batch) {
    const int size = std::min(batch, count - done);
    using Part = decltype(asio::co_spawn(executor, bare_requests(*conns[0], 0), asio::deferred));
    std::vector<Part> parts;
    for (int c = 0; c < connections; ++c)
      parts.push_back(asio::co_spawn(executor, bare_requests(*conns[c], share_of(size, connections, c)), asio::deferred));
    auto [order, errors, counts] = co_await asio::experimental::make_parallel_group(std::move(parts))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (int n : counts) ok += n;
  }
  co_return ok;
}

// `count` requests split over `connections` concurrent connections on the runtime's
// workers; the calling thread waits.
int bare_concurrent(asio::any_io_executor executor, std::uint16_t port, int count, int connections) {
  std::vector<std::future<int>> parts;
  for (int c = 0; c < connections; ++c) {
    parts.push_back(asio::co_spawn(executor, bare_connection(port, share_of(count, connections, c)), asio::use_future));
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
    // One copy of the list for each execution, which consumes its inputs.
    auto pending = node.execute(verided::nodes::node_util::map_of("requests", requests),
                                verided::workflow::ExecutionContext{"bench", "batch"});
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
Figure timed(Run run) {
  const auto start = Clock::now();
  const int ok = run();
  return Figure{ok / seconds_since(start), ok};
}

// The server, the two nodes (warmed up, so that connections are open before timing
// starts) and the five runs, by name.
class Runs {
 public:
  Runs(int count, int batch, int concurrency)
      : count_(count),
        batch_(batch),
        concurrency_(concurrency),
        url_(fmt::format("http://127.0.0.1:{}/", server_.port())),
        request_node_(make(*verided::nodes::http_nodes::http_request_factory(), ValueMap{})),
        batch_node_(make(*verided::nodes::http_nodes::http_batch_factory(), ValueMap{{"max_concurrent", concurrency}})) {
    (void)verided::bench::run(request_node_loop(*request_node_, url_, 10));
    (void)verided::bench::run(batch_node_loop(*batch_node_, url_, batch, batch));
  }

  static constexpr std::array<std::string_view, 5> kNames{"bare_sequential", "request_node", "bare_concurrent",
                                                          "batch_node", "bare_batched"};

  Figure measure(std::string_view name) {
    auto& rt = verided::bench::runtime();
    const std::uint16_t port = server_.port();
    if (name == "bare_sequential") return timed([&] { return rt.block_on(bare_connection(port, count_)); });
    if (name == "request_node")
      return timed([&] { return verided::bench::run(request_node_loop(*request_node_, url_, count_)); });
    if (name == "bare_concurrent")
      return timed([&] { return bare_concurrent(rt.executor(), port, count_, concurrency_); });
    if (name == "batch_node")
      return timed([&] { return verided::bench::run(batch_node_loop(*batch_node_, url_, count_, batch_)); });
    if (name == "bare_batched")
      return timed([&] { return rt.block_on(bare_batches(port, count_, batch_, concurrency_)); });
    verided::bench::die(fmt::format("unknown run '{}'", name));
  }

  int accepted() const { return server_.accepted(); }

 private:
  Server server_;
  int count_, batch_, concurrency_;
  std::string url_;
  std::unique_ptr<verided::workflow::Node> request_node_, batch_node_;
};

int run(int count, int batch, int concurrency) {
  Runs runs(count, batch, concurrency);
  std::string figures;
  int ok = 0;
  for (std::string_view name : Runs::kNames) {
    const Figure figure = runs.measure(name);
    figures += fmt::format("\"{}\": {:.1f}, ", name, figure.req_per_s);
    ok += figure.ok;
  }
  std::printf("{\"requests\": %d, \"batch\": %d, \"concurrency\": %d, %s\"ok\": %d, \"connections_accepted\": %d}\n",
              count, batch, concurrency, figures.c_str(), ok, runs.accepted());
  return ok == static_cast<int>(Runs::kNames.size()) * count ? 0 : 1;
}

// One of the runs alone, for a profiler. Prints its requests per second.
int run_one(const std::string& name, int count, int batch, int concurrency) {
  Runs runs(count, batch, concurrency);
  const Figure figure = runs.measure(name);
  std::printf("{\"%s\": %.1f, \"ok\": %d}\n", name.c_str(), figure.req_per_s, figure.ok);
  return figure.ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "run";
  if (mode == "serve") return verided::bench::serve_until_input_closes();
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int batch = argc > 3 ? std::atoi(argv[3]) : 100;
  const int concurrency = argc > 4 ? std::atoi(argv[4]) : 10;
  if (mode != "run") return run_one(mode, count, batch, concurrency);
  return run(count, batch, concurrency);
}

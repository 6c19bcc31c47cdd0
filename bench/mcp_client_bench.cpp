// The MCP client's tools/call round trip against raw loops doing the same exchanges:
//   http:  McpClient over the streamable HTTP transport to a loopback keep-alive server,
//          beside a raw Beast client posting the same JSON-RPC body on one connection;
//   stdio: McpClient over the stdio transport to a small Python line loop, beside a raw
//          write-line/read-line loop to the same program.
// Prints one JSON object of calls per second per side (best of the rounds). Goal for both:
// the client at >= 0.7 of raw.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/connect.hpp>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "loopback_http_server.hpp"
#include "mcp/client.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/stdio_transport.hpp"

using namespace verided;

namespace {

constexpr int kCalls = 2000;
constexpr std::string_view kReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"ok","type":"text"}],"isError":false}})";
constexpr std::string_view kRequest =
    R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"q":1},"name":"echo"},"id":1})";
// Answers every line with the tool result under the request's id.
constexpr const char* kPythonLoop =
    "import json,sys\n"
    "for line in sys.stdin:\n"
    "    m=json.loads(line)\n"
    "    if 'id' not in m: continue\n"
    "    sys.stdout.write(json.dumps({'jsonrpc':'2.0','id':m['id'],'result':{'content':[{'text':'ok','type':'text'}],"
    "'isError':False}})+'\\n')\n"
    "    sys.stdout.flush()\n";

core::json::Json tool_args() { return core::json::Json(core::json::JsonObject{{"q", core::json::Json(1)}}); }

double client_calls(mcp::McpClient& client) {
  auto loop = [](mcp::McpClient* c) -> async::Task<int> {
    int ok = 0;
    for (int i = 0; i < kCalls; ++i) {
      auto calling = c->call_tool("echo", tool_args());
      auto r = co_await std::move(calling);
      if (r) ++ok;
    }
    co_return ok;
  };
  const auto start = std::chrono::steady_clock::now();
  const int ok = bench::run(loop(&client));
  if (ok != kCalls) bench::die(fmt::format("client calls failed: {} of {}", kCalls - ok, kCalls));
  return bench::per_second(kCalls, start);
}

double transport_calls(mcp::McpTransport& transport) {
  auto loop = [](mcp::McpTransport* t) -> async::Task<int> {
    int ok = 0;
    for (int i = 0; i < kCalls; ++i) {
      auto sending = t->send(std::string(kRequest), mcp::OutgoingKind::awaits(core::json::Json(1)));
      auto r = co_await std::move(sending);
      if (r) ++ok;
    }
    co_return ok;
  };
  const auto start = std::chrono::steady_clock::now();
  bench::run(loop(&transport));
  return bench::per_second(kCalls, start);
}

double raw_beast_calls(std::uint16_t port) {
  namespace bhttp = boost::beast::http;
  boost::asio::io_context io;
  bench::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(bench::tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/mcp", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::accept, "application/json, text/event-stream");
    req.body() = kRequest;
    req.prepare_payload();
    bhttp::write(socket, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    if (res.result_int() != 200) bench::die("raw call failed");
  }
  return bench::per_second(kCalls, start);
}

// The Python loop started with plain pipes, driven one line at a time.
double raw_stdio_calls() {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) bench::die("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execlp("python3", "python3", "-c", kPythonLoop, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  FILE* out = ::fdopen(to_child[1], "w");
  FILE* in = ::fdopen(from_child[0], "r");
  char* line = nullptr;
  std::size_t cap = 0;
  const std::string request = std::string(kRequest) + "\n";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    std::fwrite(request.data(), 1, request.size(), out);
    std::fflush(out);
    if (::getline(&line, &cap, in) < 0) bench::die("raw stdio child ended");
  }
  const double rate = bench::per_second(kCalls, start);
  std::free(line);
  std::fclose(out);
  std::fclose(in);
  ::waitpid(pid, nullptr, 0);
  return rate;
}

std::shared_ptr<mcp::StdioTransport> python_transport() {
  auto start = []() -> async::Task<Result<std::shared_ptr<mcp::StdioTransport>, mcp::McpError>> {
    auto executor = co_await boost::asio::this_coro::executor;
    co_return mcp::StdioTransport::spawn(executor, "python3", {"-c", kPythonLoop}, mcp::CommandValidator());
  };
  auto spawned = bench::run(start());
  if (!spawned) bench::die(spawned.error().to_string());
  return *spawned;
}

}  // namespace

int main() {
  bench::Server server{std::string(kReply), "application/json"};
  auto http = mcp::HttpTransport::with_first_hop_policy(fmt::format("http://127.0.0.1:{}/mcp", server.port()),
                                                        netguard::FirstHopPolicy::AllowLoopback);
  if (!http) bench::die(http.error().to_string());
  mcp::McpClient http_client(*http);
  const auto http_rates =
      bench::best_of(3, {[&] { return client_calls(http_client); }, [&] { return raw_beast_calls(server.port()); }});

  // BENCH_MCP_PARTS also times the transport alone, to tell the client's share from the transport's.
  if (std::getenv("BENCH_MCP_PARTS") != nullptr) {
    auto parts = bench::best_of(3, {[&] { return transport_calls(**http); }, [&] { return client_calls(http_client); }});
    std::fprintf(stderr, "transport alone %.0f/s, client %.0f/s\n", parts[0], parts[1]);
  }
  mcp::McpClient stdio_client(python_transport());
  const auto stdio_rates = bench::best_of(3, {[&] { return client_calls(stdio_client); }, [] { return raw_stdio_calls(); }});

  std::printf(
      "{\"http_client_per_s\": %.0f, \"http_raw_per_s\": %.0f, \"http_ratio\": %.2f, \"stdio_client_per_s\": %.0f, "
      "\"stdio_raw_per_s\": %.0f, \"stdio_ratio\": %.2f}\n",
      http_rates[0], http_rates[1], http_rates[0] / http_rates[1], stdio_rates[0], stdio_rates[1],
      stdio_rates[0] / stdio_rates[1]);
  return 0;
}

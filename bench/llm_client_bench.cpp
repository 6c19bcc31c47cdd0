// Non-streamed chat completions through the LLM client on the OpenAI chat road against a
// canned-reply server on loopback, beside a bare Beast client loop sending the same request
// bytes to the same server over one keep-alive connection. Both sides are sequential: one
// call at a time, as an agent loop makes them.
//
//   bench_llm_client <calls>     prints one JSON object: calls per second of each side and
//                                their ratio (client / bare)
//   bench_llm_client client <calls> | bare <calls>   runs one side alone, for a profiler
#include <chrono>
#include <cstdio>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "core/json/writer.hpp"
#include "loopback_http_server.hpp"
#include "pellix/llm/chat.hpp"
#include "pellix/llm/llm_client.hpp"
#include "llm/openai.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace llm = verided::pellix::llm;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKey = "sk-bench-0123456789";

const std::string kReply =
    R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"The answer is 4.","role":"assistant"}}],)"
    R"("usage":{"completion_tokens":6,"prompt_tokens":21,"total_tokens":27}})";

llm::LlmRequest request() {
  llm::LlmRequest r;
  r.model = "gpt-4o-mini";
  r.system_prompt = "You are a calculator.";
  r.messages.push_back(llm::ConversationTurn{.content = "What is 2 + 2?"});
  r.temperature = 0.0;
  r.max_tokens = 64;
  return r;
}

// The client on the Docker Model Runner road: the OpenAI chat body and reply, through the
// client's loopback HTTP client.
std::shared_ptr<const llm::LlmClient> client_for(std::uint16_t port) {
  auto client = llm::LlmClient()
                    .with_provider_override(llm::LlmProvider::Docker)
                    .with_api_key(llm::LlmProvider::Docker, kKey)
                    .with_base_url(llm::LlmProvider::Docker, fmt::format("http://127.0.0.1:{}/v1", port))
                    .with_max_retries(0);
  return std::make_shared<const llm::LlmClient>(std::move(client));
}

verided::async::Task<long> client_loop(std::shared_ptr<const llm::LlmClient> client, long calls) {
  long ok = 0;
  for (long i = 0; i < calls; ++i) {
    auto reply = co_await llm::complete(client, request());
    if (reply && reply->content == "The answer is 4.") ++ok;
  }
  co_return ok;
}

double client_side(std::uint16_t port, long calls) {
  auto client = client_for(port);
  (void)verided::bench::run(client_loop(client, 10));  // the connection is open and warm
  const auto start = Clock::now();
  if (verided::bench::run(client_loop(client, calls)) != calls) verided::bench::die("client calls failed");
  return verided::bench::per_second(calls, start);
}

// The same bytes the client sends: the body its codec writes and the headers of the road.
asio::awaitable<long> bare_loop(std::uint16_t port, long calls) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  const std::string host = fmt::format("127.0.0.1:{}", port);
  long ok = 0;
  for (long i = 0; i < calls; ++i) {
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/v1/chat/completions", 11};
    req.set(bhttp::field::host, host);
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::authorization, "Bearer " + std::string(kKey));
    req.body() = verided::core::json::to_text(verided::llm::openai::build_request(request()));
    req.prepare_payload();
    co_await bhttp::async_write(socket, req, asio::use_awaitable);
    bhttp::response<bhttp::string_body> res;
    co_await bhttp::async_read(socket, buffer, res, asio::use_awaitable);
    if (res.result_int() == 200 && res.body().size() == kReply.size()) ++ok;
  }
  co_return ok;
}

double bare_side(std::uint16_t port, long calls) {
  auto run_bare = [&](long n) {
    return verided::bench::run([](std::uint16_t p, long count) -> verided::async::Task<long> {
      co_return co_await bare_loop(p, count);
    }(port, n));
  };
  run_bare(10);
  const auto start = Clock::now();
  if (run_bare(calls) != calls) verided::bench::die("bare calls failed");
  return verided::bench::per_second(calls, start);
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_side = argc > 2;
  const long given = argc > 1 ? std::atol(argv[argc - 1]) : 0;
  const long calls = given > 0 ? given : 5000;
  verided::bench::Server server(kReply, "application/json");
  if (one_side) {
    const std::string side = argv[1];
    const double rate = side == "client" ? client_side(server.port(), calls) : bare_side(server.port(), calls);
    std::printf("{\"%s\": %.1f}\n", side.c_str(), rate);
    return 0;
  }
  const auto best = verided::bench::best_of(
      5, {[&] { return client_side(server.port(), calls); }, [&] { return bare_side(server.port(), calls); }});
  std::printf("{\"calls\": %ld, \"client_per_s\": %.1f, \"bare_per_s\": %.1f, \"ratio\": %.3f}\n", calls, best[0],
              best[1], best[0] / best[1]);
  return 0;
}

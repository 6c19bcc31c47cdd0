// The agent-to-agent service under load: a native echo agent served through the full router
// and serve loop at POST /a2a/rpc, its store holding one task "t1" for GetTask. Prints the
// port, serves until standard input closes, then drains and exits. The service is open (no
// authenticator), so every request runs as the one anonymous caller.
//
// BENCH_THREADS sets the runtime's worker threads (4 when unset).
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "a2a/agent_service.hpp"
#include "bench_runtime.hpp"
#include "velder/channels/install_channels.hpp"
#include "velder/server/serve.hpp"

using namespace verided;

namespace {

// Answers every message with an agent message carrying the same parts.
class EchoAgent final : public a2a::A2AHandler {
 public:
  async::Task<Result<a2a::A2AHandlerReply, a2a::A2AError>> handle_as(a2a::A2ARequestContext, a2a::A2AMessage message,
                                                                     a2a::A2AEventSink,
                                                                     std::optional<a2a::A2APrincipal>) const override {
    a2a::A2AMessage reply;
    reply.message_id = "reply";
    reply.role = a2a::A2ARole::Agent;
    reply.parts = std::move(message.parts);
    co_return a2a::A2AHandlerReply(std::move(reply));
  }
  std::vector<std::string> output_modes() const override { return {"text/plain"}; }
};

std::shared_ptr<a2a::AgentService> make_service() {
  auto store = std::make_shared<a2a::InMemoryTaskStore>();
  a2a::A2ATask seeded;
  seeded.id = "t1";
  seeded.context_id = "ctx-bench";
  seeded.status.state = a2a::A2ATaskState::Working;
  if (!store->create_owned(std::move(seeded), std::nullopt)) bench::die("seeding the task store failed");
  a2a::A2ACardConfig card{"bench", "an echo agent", "1.0.0", {"text/plain"}, {"text/plain"}, {},
                          "http://127.0.0.1/a2a/rpc"};
  return std::make_shared<a2a::AgentService>(std::move(card), std::move(store), std::make_shared<EchoAgent>());
}

void wait_for_stdin_close() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main() {
  velder::VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.enable_mcp = false;
  config.a2a_allow_absent_origin = true;
  config.graceful_shutdown_timeout_secs = 5;
  velder::Velder app(config);
  velder::channels::install_channels(app, velder::channels::ChannelSettings{nullptr, make_service(), std::nullopt,
                                                                            std::nullopt});
  async::CancellationToken stop;
  std::promise<bool> done;
  velder::server::ServeOptions options;
  options.on_listening = [](const std::string&, std::uint16_t port) {
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
  };
  bench::runtime().spawn([](velder::Velder app, async::CancellationToken stop, velder::server::ServeOptions options,
                            std::promise<bool>& done) -> async::Task<void> {
    auto serving = velder::server::serve(std::move(app), stop, std::move(options));
    auto served = co_await std::move(serving);
    if (!served) bench::die(served.error().message());
    done.set_value(true);
  }(std::move(app), stop, std::move(options), done));
  auto finished = done.get_future();
  wait_for_stdin_close();
  stop.cancel();
  return finished.get() ? 0 : 1;
}

#include "velder/server/serve.hpp"

#include <algorithm>

#include "async/runtime.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "velder/middleware/middleware_metrics.hpp"

namespace verided::velder::server {

namespace obs = observability;

namespace {

// The process-wide metrics registry with the server's buckets and help texts; the first
// installation in the process wins.
void install_metrics_registry() { install_server_metrics(); }

}  // namespace

async::Task<Result<void, VelderError>> serve(Velder app, async::CancellationToken shutdown, ServeOptions options) {
  async::Runtime* runtime = async::Runtime::current();
  if (!runtime) co_return std::unexpected(VelderError::internal("the server must be started on a runtime"));
  app.log_startup();
  install_metrics_registry();
  app.start_listeners(*runtime);
  app.run_startup_hooks();
  {
    auto start = app.start_background_services();
    auto started = co_await std::move(start);
    if (!started) co_return std::unexpected(std::move(started.error()));
  }
  auto router = app.router();
  if (!router) {
    // The services that started are stopped again; the shutdown hooks stay unrun, and the
    // event listeners end when the application (the last holder of its bus) is released.
    auto stop = app.stop_background_services();
    (void)co_await std::move(stop);
    co_return std::unexpected(std::move(router.error()));
  }
  auto shared_router = std::make_shared<const Router>(std::move(*router));
  Handler handler = [shared_router](Request request) { return shared_router->call(std::move(request)); };
  ListenOptions listen;
  listen.host = app.config().host;
  listen.port = app.config().port;
  listen.max_body_bytes = app.max_request_body_bytes();
  listen.header_read_timeout = app.config().header_read_timeout;
  listen.keep_alive_timeout = app.config().keep_alive_timeout;
  listen.drain = std::chrono::seconds(
      std::min<std::uint64_t>(app.config().graceful_shutdown_timeout_secs, std::uint64_t(1) << 40));
  listen.on_listening = std::move(options.on_listening);

  auto serving = serve_handler(std::move(handler), std::move(listen), std::move(shutdown));
  auto served = co_await std::move(serving);
  shared_router.reset();
  {
    auto stop = app.stop_background_services();
    (void)co_await std::move(stop);
  }
  app.run_shutdown_hooks();
  if (!served) co_return std::unexpected(std::move(served.error()));
  co_return Result<void, VelderError>{};
}

}  // namespace verided::velder::server

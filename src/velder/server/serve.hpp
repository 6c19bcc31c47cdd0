// The server start: `serve` turns a configured application into a running HTTP/1.1
// server on Beast and, once the shutdown signal fires, into a stopped one. Start order:
// start-up summary, metrics registry, event listeners, start-up hooks, background
// services, router, then bind; then serve (one coroutine per connection) until the
// signal, drain in-flight requests within `graceful_shutdown_timeout_secs`, stop the
// background services and run the shutdown hooks. A start that fails after the event
// listeners or background services began stops them again (the shutdown hooks stay
// unrun).
//
// `serve` must run on a Runtime (the listeners and connections are spawned there). The
// shutdown signal is a cancellation token; cancel it from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/application/velder.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"

namespace verided::velder::server {

struct ServeOptions {
  // Called once the listener is bound, with its local address ("127.0.0.1:41234") and port.
  std::function<void(const std::string& address, std::uint16_t port)> on_listening;
};

async::Task<Result<void, VelderError>> serve(Velder app, async::CancellationToken shutdown, ServeOptions options = {});

// The lower level, shared with the benchmarks: serves one handler on an address until the
// token is cancelled, then drains for at most `drain` (no further start-up steps).
struct ListenOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  // The largest request body read into memory; a longer one is answered 413.
  std::size_t max_body_bytes = 2 * 1024 * 1024;
  // The request line and header fields together, and with them the trailer fields of a
  // chunked body; a longer head is answered 431.
  std::size_t max_header_bytes = 8 * 1024;
  // All chunk extensions of one request together (and so the longest chunk-size line);
  // more is answered 400.
  std::size_t max_chunk_extension_bytes = 4 * 1024;
  // From the accept, or from the first byte of a later request, until its head is read;
  // past it a started request is answered 408 and the connection closed.
  std::chrono::milliseconds header_read_timeout{std::chrono::seconds(30)};
  // How long a kept-alive connection may wait silent for its next request (and a request
  // body for its next bytes) before it is closed.
  std::chrono::milliseconds keep_alive_timeout{std::chrono::seconds(75)};
  std::chrono::seconds drain{30};
  std::function<void(const std::string& address, std::uint16_t port)> on_listening;
};

// How a serve run ended.
enum class ServeOutcome { Drained, DrainTimedOut };

async::Task<Result<ServeOutcome, VelderError>> serve_handler(Handler handler, ListenOptions options,
                                                             async::CancellationToken shutdown);

}  // namespace verided::velder::server

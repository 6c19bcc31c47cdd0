/*
 * Turns an endpoint string and a tool name into one complete MCP exchange. The prefix picks the
 * transport, a client is built over it, and the handshake must succeed before the tool call goes
 * out. A step that fails ends the call with its error, so nothing after it runs. The transport and
 * the client belong to the coroutine and do not outlive it.
 */
#include "mcp/tool_executor.hpp"

#include <memory>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "mcp/client.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/stdio_transport.hpp"

namespace verided::mcp {

using core::json::Json;

namespace {

enum class EndpointKind { Stdio, Http, Unsupported };

EndpointKind kind_of(std::string_view endpoint) {
  if (endpoint.starts_with("stdio:")) return EndpointKind::Stdio;
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return EndpointKind::Http;
  return EndpointKind::Unsupported;
}

McpError unsupported(std::string_view endpoint) {
  return McpError::connection(fmt::format("unsupported MCP service endpoint scheme: {}", endpoint));
}

std::uint64_t millis_of(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  const auto s = static_cast<std::uint64_t>(seconds);
  // The limit is tested before multiplying, so a huge count saturates instead of wrapping: 30
  // gives 30000, anything above UINT64_MAX / 1000 gives UINT64_MAX.
  return s > UINT64_MAX / 1000 ? UINT64_MAX : s * 1000;
}

}  // namespace

Result<StdioCommand, McpError> parse_stdio_endpoint(std::string_view endpoint) {
  std::string_view rest;
  if (endpoint.starts_with("stdio://")) {
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("stdio:")) {
    rest = endpoint.substr(6);
  } else {
    return std::unexpected(unsupported(endpoint));
  }
  std::vector<std::string> pieces;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.emplace_back(piece);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (pieces.empty()) return std::unexpected(McpError::connection(fmt::format("invalid stdio endpoint: {}", endpoint)));
  // The first piece is moved out here, so the arguments must start at begin() + 1.
  StdioCommand out{std::move(pieces.front()), {}};
  out.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return out;
}

// The texts and arguments are taken by value, so the coroutine frame owns them across its
// suspensions.
async::Task<Result<Json, McpError>> call_tool_at_endpoint(std::string endpoint, std::string tool_name, Json arguments,
                                                          std::int64_t timeout_seconds,
                                                          netguard::FirstHopPolicy http_policy) {
  const EndpointKind kind = kind_of(endpoint);
  if (kind == EndpointKind::Unsupported) co_return std::unexpected(unsupported(endpoint));
  std::shared_ptr<McpTransport> transport;
  if (kind == EndpointKind::Stdio) {
    VERIDED_CO_TRY(command, parse_stdio_endpoint(endpoint));
    auto executor = co_await boost::asio::this_coro::executor;
    VERIDED_CO_TRY(spawned, StdioTransport::spawn(executor, std::move(command->command), std::move(command->args),
                                                  CommandValidator()));
    transport = std::move(*spawned);
  } else {
    VERIDED_CO_TRY(built, HttpTransport::with_first_hop_policy(endpoint, http_policy));
    transport = std::move(*built);
  }
  // The transport goes with the client when this call returns: a stdio child is killed and
  // reaped then.
  McpClient client(std::move(transport), millis_of(timeout_seconds));
  // Every kind is greeted first: a streamable HTTP server hands out its session on the
  // handshake and may refuse a tool call made without one.
  auto handshaking = client.initialize();
  VERIDED_CO_TRY(handshake, co_await std::move(handshaking));
  auto calling = client.call_tool(std::move(tool_name), std::move(arguments));
  // `client` lives in this frame and so stays alive until the awaited reply is in.
  co_return co_await std::move(calling);
}

}  // namespace verided::mcp

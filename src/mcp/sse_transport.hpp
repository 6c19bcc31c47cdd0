// The SSE transport: every message is POSTed to the base URL followed by "/message", and the
// reply is read from that POST's own response body as an event stream, or taken as the plain
// body when the server sent no events. It keeps no session and never resumes; the server's
// `retry` and `id` values are parsed but unused.
//
// Construction checks the URL like the streamable HTTP transport and builds a guarded client
// (DNS guard and strict redirect rules) or, for `trusted`, one under the trusted redirect rules.
// Exchanges share only the HTTP client.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "mcp/sse_frame.hpp"
#include "mcp/transport.hpp"
#include "netguard/first_hop_policy.hpp"

namespace verided::mcp {

struct PostReplyCounters {
  std::optional<core::json::Json> pending_id;
  std::uint64_t events = 0;
  std::uint64_t message_events = 0;
};

// The reply text when `event` carries the response awaited by `counters`; counts the event.
std::optional<std::string> match_post_event(const SseEvent& event, PostReplyCounters& counters);

// When no event matched: the raw body trimmed when it held no `message` event, else Protocol.
Result<std::string, McpError> finish_sse_post_reply(const PostReplyCounters& counters, std::string_view raw_body);

// The address each message is POSTed to: the base with every trailing "/" removed, then "/message".
std::string sse_post_url(std::string_view base_url);

class SseTransport final : public McpTransport {
 public:
  static Result<std::shared_ptr<SseTransport>, McpError> guarded(std::string_view base_url);
  static Result<std::shared_ptr<SseTransport>, McpError> with_first_hop_policy(std::string_view base_url,
                                                                               netguard::FirstHopPolicy policy);
  static Result<std::shared_ptr<SseTransport>, McpError> trusted(std::string_view base_url);

  async::Task<Result<std::string, McpError>> send(std::string message, OutgoingKind kind) override;
  const std::string& base_url() const { return base_url_; }

  SseTransport(std::string base_url, http::HttpClient client);

 private:
  McpError map_send_error(const http::HttpError& error, std::string_view post_url) const;
  async::Task<Result<std::string, McpError>> read_reply(http::ResponseStream* response, OutgoingKind kind);
  async::Task<void> answer_server(std::string answer);
  ServerRequestAnswerer answerer();

  std::string base_url_;
  http::HttpClient client_;
};

}  // namespace verided::mcp

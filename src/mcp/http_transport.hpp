// The streamable HTTP transport: every message is the body of one POST to one endpoint; the
// reply comes back as a JSON body or as an event stream on that POST's response. The
// transport keeps the session id the server hands out and the protocol version agreed in the
// first handshake reply and sends both back on every later request; a 404 while a session id
// is held empties it and is reported as the session-expiry signal. An event-stream reply that
// breaks or ends before the response is resumed by GET from its last event id, within bounded
// delays and attempts (reply_stream.hpp reads each stream).
//
// Construction checks the URL under a first-hop policy and builds an HTTP client whose DNS
// resolution and redirects go through the egress guard (or, for `trusted`, whose redirects
// follow the trusted rules). Thread-safe: several exchanges of one transport may run at once;
// the two cells each have their own lock, held only to copy a value in or out.
//
// Once the handshake is done in a session, the transport also opens the session's own event
// stream (a GET), on which the server sends requests that belong to no request of the
// client, and answers them as it answers those on a reply stream. A server that offers no such
// stream (405, or any other refusal) is not asked again; the stream is closed when the
// transport goes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "mcp/http_body.hpp"
#include "mcp/transport.hpp"
#include "netguard/first_hop_policy.hpp"
#include "url/url.hpp"

namespace verided::mcp {

// Waits before a dropped reply stream is resumed: the server's announced delay, else the
// default; never shorter than the minimum, and no resumption when it asks for more than the most.
inline constexpr std::uint64_t kDefaultReconnectDelayMillis = 1000;
inline constexpr std::uint64_t kMinReconnectDelayMillis = 100;
inline constexpr std::uint64_t kMaxReconnectDelayMillis = 30000;
inline constexpr std::string_view kSessionExpiredPrefix = "MCP session expired or was terminated by the server";

// Refuses a text that is no absolute URL ("invalid URL: {}"), a scheme other than http and
// https, a URL without host, and a host the policy refuses; all McpError::Transport.
Result<url::Url, McpError> validate_transport_url(std::string_view url, netguard::FirstHopPolicy policy);

// Whether a Content-Type value names an event stream.
bool is_event_stream(std::optional<std::string_view> content_type);

struct ReplyCounters;
struct ReplySlots;

// The GET that resumes a dropped reply stream: "Accept: text/event-stream", the session
// headers when given, and "last-event-id" when given. Transport when the endpoint does not parse.
Result<http::Request, McpError> build_resumption_get(std::string_view endpoint, std::optional<std::string> session_id,
                                                     std::optional<std::string> protocol_version,
                                                     const std::optional<std::string>& last_event_id);

class HttpTransport final : public McpTransport, public std::enable_shared_from_this<HttpTransport> {
 public:
  // RefusePrivate with its DNS guard and the strict redirect rules.
  static Result<std::shared_ptr<HttpTransport>, McpError> guarded(std::string_view url);
  // The given first-hop policy, for the URL and for every address the name resolves to.
  static Result<std::shared_ptr<HttpTransport>, McpError> with_first_hop_policy(std::string_view url,
                                                                                netguard::FirstHopPolicy policy);
  // An internal endpoint the caller admits: loopback and private unicast pass, no DNS guard,
  // redirects under the trusted rules.
  static Result<std::shared_ptr<HttpTransport>, McpError> trusted(std::string_view url);

  async::Task<Result<std::string, McpError>> send(std::string message, OutgoingKind kind) override;
  std::optional<std::string> session_id() const override;
  std::optional<std::string> protocol_version() const;
  void clear_session_id();
  // The resumption GET with the session headers held at this moment.
  Result<http::Request, McpError> resumption_request(const std::optional<std::string>& last_event_id) const;
  const std::string& endpoint() const { return endpoint_; }
  // Posts the answer to a request the server sent on one of its streams.
  async::Task<void> answer_server(std::string answer);
  ServerRequestAnswerer answerer() {
    return [this](std::string answer) { return answer_server(std::move(answer)); };
  }

  HttpTransport(std::string endpoint, http::HttpClient client);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

 private:
  async::Task<Result<std::string, McpError>> exchange(std::string message, OutgoingKind kind);
  // Reads an event-stream reply, resuming it by GET when it drops before the response.
  async::Task<Result<std::string, McpError>> read_event_stream(http::ResponseStream* response, OutgoingKind kind);
  async::Task<Result<std::string, McpError>> resume_reply_stream(std::optional<McpError> failure,
                                                                 ReplyCounters* counters, ReplySlots* slots);
  struct SessionStream;
  struct SessionGet;
  // Opens the session's own event stream once the handshake is done (`message` was the
  // initialized notification and a session id is held): the first GET before the handshake
  // returns, the reading and any reopening in a task of their own; at most one at a time.
  async::Task<void> open_session_stream_after(std::string message);
  static async::Task<SessionGet> open_session_get(std::weak_ptr<HttpTransport> weak, http::HttpClient client);
  static async::Task<void> serve_session_stream(std::weak_ptr<HttpTransport> weak, http::HttpClient client,
                                                std::shared_ptr<SessionStream> stream, SessionGet first);
  static McpError stream_error(const std::optional<McpError>& failure, const ReplyCounters& counters,
                               const ReplySlots& slots);
  void capture_protocol_version(std::string_view reply);
  McpError map_send_error(const http::HttpError& error) const;

  std::string endpoint_;
  http::HttpClient client_;
  mutable std::mutex session_mu_;
  std::optional<std::string> session_id_;
  mutable std::mutex version_mu_;
  std::optional<std::string> protocol_version_;
  mutable std::mutex stream_mu_;
  std::shared_ptr<SessionStream> session_stream_;  // the one being served, if any
  bool session_stream_refused_ = false;            // the server offers none
};

}  // namespace verided::mcp

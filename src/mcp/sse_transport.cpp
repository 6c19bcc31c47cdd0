/*
 * Sends each message as one HTTP POST and turns that POST's response into the reply text. The
 * factories check the URL, build the client and hand both to the transport; `send` then sorts the
 * outcome into an error, an empty reply or a body for `read_reply`. That body runs chunk by chunk
 * through an `SseFrameParser`, whose events are matched with `match_post_event` until one is the
 * reply, and `finish_sse_post_reply` decides when none was. Counters and parser belong to one
 * exchange, so no stream state reaches the next.
 */
#include "mcp/sse_transport.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "mcp/http_body.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/reply_stream.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using netguard::FirstHopPolicy;
using redact::url_mask::mask_urls_in_text;

namespace {

constexpr std::string_view kSseTarget = "verided_mcp::transport::sse";

Result<std::shared_ptr<SseTransport>, McpError> make_sse(std::string base_url, http::HttpClientConfig config,
                                                         std::string_view which) {
  auto client = http::HttpClient::build(std::move(config));
  if (!client)
    return std::unexpected(
        McpError::transport(fmt::format("failed to build {} client: {}", which, client.error().to_string())));
  return std::make_shared<SseTransport>(std::move(base_url), std::move(*client));
}

}  // namespace

std::optional<std::string> match_post_event(const SseEvent& event, PostReplyCounters& counters) {
  ++counters.events;
  if (event.event_type != "message") return std::nullopt;
  // Counted before the data is looked at, since `finish_sse_post_reply` takes a zero here to mean
  // that the raw body itself is the reply.
  ++counters.message_events;
  if (!counters.pending_id) {
    // With no id to match, the first message with data is the reply; an empty one is passed over.
    if (event.data.empty()) return std::nullopt;
    return event.data;
  }
  if (is_response_to(event.data, *counters.pending_id)) return event.data;
  if (observability::enabled(observability::Level::Debug))
    observability::emit(observability::Level::Debug, kSseTarget,
                        "MCP SSE transport dropped a message on a POST's event stream that is not the response to the "
                        "pending request",
                        {{"skipped", std::to_string(counters.message_events)}});
  return std::nullopt;
}

Result<std::string, McpError> finish_sse_post_reply(const PostReplyCounters& counters, std::string_view raw_body) {
  // For a plain body such as `{"id":1}` the parser sees an unknown field name before the colon and
  // yields no event, so the raw text is the reply. An empty body gives an empty reply, not an
  // error.
  if (counters.message_events == 0)
    return std::string(core::utf8::trim_white_space(core::utf8::replace_invalid(raw_body)));
  if (!counters.pending_id)
    return std::unexpected(McpError::protocol(fmt::format(
        "SSE response carried no non-empty `message` event ({} bytes, {} events)", raw_body.size(), counters.events)));
  return std::unexpected(McpError::protocol(fmt::format(
      "SSE response carried no JSON-RPC response to request id {} ({} bytes, {} events, {} `message` events)",
      counters.pending_id->dump(), raw_body.size(), counters.events, counters.message_events)));
}

// A base ending in `/a//` gives `/a/message`, and so does one ending in `/a`.
std::string sse_post_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/message";
}

SseTransport::SseTransport(std::string base_url, http::HttpClient client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {}

Result<std::shared_ptr<SseTransport>, McpError> SseTransport::guarded(std::string_view text) {
  // A refused URL returns here, before a client is built. The transport keeps the text as it was
  // passed in.
  VERIDED_TRY(checked, validate_transport_url(text, FirstHopPolicy::RefusePrivate));
  return make_sse(std::string(text), netguard::guarded_client_builder_basic(), "guarded");
}

Result<std::shared_ptr<SseTransport>, McpError> SseTransport::with_first_hop_policy(std::string_view text,
                                                                                    FirstHopPolicy policy) {
  VERIDED_TRY(checked, validate_transport_url(text, policy));
  return make_sse(std::string(text), netguard::guarded_client_builder_with_policy(policy).config, "guarded");
}

Result<std::shared_ptr<SseTransport>, McpError> SseTransport::trusted(std::string_view text) {
  VERIDED_TRY(checked, validate_transport_url(text, FirstHopPolicy::AllowInternalUnicastAndLoopback));
  http::HttpClientConfig config;
  config.redirect_policy = &netguard::trusted_redirect_policy;
  // The trusted rules judge a literal target; a name is judged by what it resolves to, with
  // the same classes (link-local, CGNAT, cloud metadata) refused.
  config.redirect_resolver =
      std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::AllowInternalUnicastAndLoopback);
  return make_sse(std::string(text), std::move(config), "trusted");
}

McpError SseTransport::map_send_error(const http::HttpError& error, std::string_view post_url) const {
  const std::string chain = netguard::error_chain_text(error);
  // A refusal stays a transport error, so callers can tell it from a connection that failed.
  // Masking runs on the finished text, which covers URLs in the error chain as well as `post_url`.
  if (error.kind() == http::HttpError::Kind::Refused) return McpError::transport(mask_urls_in_text(chain));
  return McpError::connection(mask_urls_in_text(fmt::format("SSE POST to {} failed: {}", post_url, chain)));
}

async::Task<Result<std::string, McpError>> SseTransport::send(std::string message, OutgoingKind kind) {
  const std::string post_url = sse_post_url(base_url_);
  auto target = url::Url::parse(post_url);
  if (!target)
    co_return std::unexpected(McpError::connection(mask_urls_in_text(
        fmt::format("SSE POST to {} failed: {}", post_url, url::message(target.error())))));
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json, text/event-stream");
  request.body = std::move(message);

  auto opening = client_.open(std::move(request));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(map_send_error(opened.error(), post_url));
  http::ResponseStream response = std::move(*opened);
  const int status = response.status();
  if (status < 200 || status > 299) {
    auto reading = read_error_body(&response);
    // If reading the error body fails, that error is returned in place of the HTTP status.
    VERIDED_CO_TRY(body, co_await std::move(reading));
    co_return std::unexpected(McpError::http(static_cast<std::uint16_t>(status), std::move(*body)));
  }
  // The body is left unread. This also bounds the recursion: `answer_server` calls `send` with
  // this kind, so its response never reaches `read_reply` and cannot start further answers.
  if (kind.tag == OutgoingKind::Tag::NoResponse) co_return std::string();
  auto reading = read_reply(&response, std::move(kind));
  co_return co_await std::move(reading);
}

// The server's requests met on a POST's event stream are answered by a POST of their own.
async::Task<void> SseTransport::answer_server(std::string answer) {
  auto posting = send(std::move(answer), OutgoingKind::no_response());
  auto posted = co_await std::move(posting);
  // A failed answer is only logged, so the reply being awaited can still arrive on the stream that
  // is open.
  if (!posted)
    observability::emit(observability::Level::Debug, kSseTarget,
                        "MCP SSE transport could not post its answer to a request of the server",
                        {{"error_kind", std::string(posted.error().kind_label())}});
}

// Captures `this` without owning it, so the callable must not outlive the transport; `read_reply`
// awaits each dispatch it passes one to.
ServerRequestAnswerer SseTransport::answerer() {
  return [this](std::string answer) { return answer_server(std::move(answer)); };
}

async::Task<Result<std::string, McpError>> SseTransport::read_reply(http::ResponseStream* response,
                                                                    OutgoingKind kind) {
  PostReplyCounters counters;
  if (kind.tag == OutgoingKind::Tag::AwaitsResponse) counters.pending_id = std::move(kind.id);
  SseFrameParser parser(kMaxReplyBytes);
  std::string raw;
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk)
      co_return std::unexpected(
          McpError::connection(fmt::format("read SSE response body: {}", masked_chain_text(chunk.error()))));
    if (chunk->empty()) break;
    // This limit covers the total of the body, while the parser's covers one unfinished event, so
    // a long run of small complete events without a reply ends here too. It is tested before the
    // append, which keeps `raw` within the limit.
    if (raw.size() + chunk->size() > kMaxReplyBytes)
      co_return std::unexpected(McpError::protocol(fmt::format(
          "the SSE response body did not dispatch a `message` event within the {} bytes this client will hold; the "
          "reply was refused",
          kMaxReplyBytes)));
    raw.append(*chunk);
    VERIDED_CO_TRY(events, parser.feed(*chunk));
    auto dispatching = answer_then_reply(std::move(*events), &counters, &match_post_event, answerer());
    // Returns on the match without waiting for the end of the stream, which a server may keep
    // open.
    if (auto reply = co_await std::move(dispatching)) co_return std::move(*reply);
  }
  // The body may end without a last line end or blank line. For `data: {}` alone, the drain
  // applies the line but yields nothing, and `take_event` then closes the event with the data
  // `{}`.
  std::vector<SseEvent> events = parser.drain_lines(true);
  if (auto last = parser.take_event()) events.push_back(std::move(*last));
  auto dispatching = answer_then_reply(std::move(events), &counters, &match_post_event, answerer());
  if (auto reply = co_await std::move(dispatching)) co_return std::move(*reply);
  co_return finish_sse_post_reply(counters, raw);
}

}  // namespace verided::mcp

/*
 * Carries messages to one MCP endpoint by POST and returns the reply text, sent as plain JSON or
 * as an event stream. Each POST goes through one exchange, which keeps the session id and protocol
 * version the server gave, so that later requests carry both. A reply stream that breaks off is
 * resumed by GET from its last event id, within limits on delay and tries. After the initialized
 * notification a separate task holds a GET stream open for the server's own requests; it refers to
 * the transport weakly, and mutexes guard the shared session, version and stream state.
 */
#include "mcp/http_transport.hpp"

#include <chrono>

#include <openssl/ssl.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "mcp/http_body.hpp"
#include "mcp/reply_stream.hpp"
#include "mcp/sse_frame.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"

namespace verided::mcp {

using core::json::Json;
using netguard::FirstHopPolicy;
using redact::url_mask::mask_urls_in_text;

namespace {

constexpr std::string_view kHttpTransportTarget = "verided_mcp::transport::http";

// Every transport builds a client with a TLS context, usually from a runtime worker. OpenSSL's
// one-time set-up is done when the library is loaded instead, on the loading thread, so that
// its clean-up at exit comes after the workers are gone and their per-thread state is freed.
[[maybe_unused]] const bool g_mcp_openssl_ready = OPENSSL_init_ssl(0, nullptr) == 1;

McpError build_failure(std::string_view which, const http::HttpError& error) {
  return McpError::transport(fmt::format("failed to build {} client: {}", which, error.to_string()));
}

Result<std::shared_ptr<HttpTransport>, McpError> make(std::string endpoint, http::HttpClientConfig config,
                                                      std::string_view which) {
  auto client = http::HttpClient::build(std::move(config));
  if (!client) return std::unexpected(build_failure(which, client.error()));
  return std::make_shared<HttpTransport>(std::move(endpoint), std::move(*client));
}

// The text is not masked here; map_send_error masks it together with the endpoint it puts beside
// it.
std::string chain_text(const http::HttpError& error) { return netguard::error_chain_text(error); }

// Joins chunks until the empty one that marks the end. Where read_error_body cuts a long body,
// this refuses it, since a cut JSON reply would no longer parse. The result is the reply itself,
// so its URLs stay unmasked.
async::Task<Result<std::string, McpError>> read_json_reply(http::ResponseStream* response) {
  std::string bytes;
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk)
      co_return std::unexpected(
          McpError::connection(fmt::format("failed to read response body: {}", masked_chain_text(chunk.error()))));
    if (chunk->empty()) break;
    // The check comes before the append, so the buffer never holds more than the ceiling: with
    // 33554000 bytes held, a 1000-byte chunk makes 33555000, above 33554432, and is refused.
    if (bytes.size() + chunk->size() > kMaxReplyBytes)
      co_return std::unexpected(McpError::protocol(fmt::format(
          "the response body reached {} bytes without ending, above the {} byte ceiling this client will hold for "
          "one reply; the reply was refused rather than truncated",
          bytes.size() + chunk->size(), kMaxReplyBytes)));
    bytes.append(*chunk);
  }
  co_return core::utf8::replace_invalid(bytes);
}

// Waits on a timer of the coroutine's own executor, so no thread is blocked. A cancelled wait
// leaves by exception, because use_awaitable throws on an error code.
async::Task<void> sleep_millis(std::uint64_t millis) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, std::chrono::milliseconds(millis));
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
}

std::string resumption_not_attempted(std::uint64_t delay) {
  return fmt::format(
      "; resumption was not attempted: the server asked for a {} ms reconnection delay, above the {} ms this client "
      "will wait, and reconnecting sooner than asked is not permitted",
      delay, kMaxReconnectDelayMillis);
}

}  // namespace

// Checks in the order syntax, scheme, host, address policy; the first failure is returned. The
// host is judged as it is written in the URL, and no name is looked up here.
Result<url::Url, McpError> validate_transport_url(std::string_view text, FirstHopPolicy policy) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(McpError::transport(fmt::format("invalid URL: {}", url::message(parsed.error()))));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return std::unexpected(McpError::transport(
        fmt::format("unsupported URL scheme '{}': only http and https are allowed", parsed->scheme())));
  std::string host = parsed->hostname();
  if (host.empty()) return std::unexpected(McpError::transport("URL has no host"));
  // An IPv6 literal loses its brackets before it is judged: "[::1]" becomes "::1". The size test
  // leaves a bare "[]" as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (netguard::is_refused_host(policy, host)) {
    if (policy == FirstHopPolicy::RefusePrivate)
      return std::unexpected(McpError::transport("URL points to private network"));
    return std::unexpected(McpError::transport(
        fmt::format("URL points to a private network address that first-hop policy {} does not admit (link-local, "
                    "CGNAT and cloud-metadata addresses are refused under every policy)",
                    netguard::to_string(policy))));
  }
  return std::move(*parsed);
}

// Compares only the start of the value, without regard to ASCII case, so "Text/Event-Stream;
// charset=utf-8" counts as an event stream. A missing header does not, and exchange then reads the
// body as plain JSON.
bool is_event_stream(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string_view text = core::utf8::trim_white_space_start(*content_type);
  constexpr std::string_view kWanted = "text/event-stream";
  if (text.size() < kWanted.size()) return false;
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWanted[i]) return false;
  }
  return true;
}

// The session's own event stream being served: the strand it runs on and the signal that
// cuts it off, emitted on that strand.
struct HttpTransport::SessionStream {
  explicit SessionStream(boost::asio::strand<boost::asio::any_io_executor> on) : strand(std::move(on)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal cut;
};

HttpTransport::HttpTransport(std::string endpoint, http::HttpClient client)
    : endpoint_(std::move(endpoint)), client_(std::move(client)) {}

// Takes the stream record out under the lock, then asks its task to stop without waiting for it.
// The task may outlive the transport, which is why it holds only a weak pointer.
HttpTransport::~HttpTransport() {
  std::shared_ptr<SessionStream> stream;
  {
    std::lock_guard lock(stream_mu_);
    stream = std::move(session_stream_);
  }
  if (!stream) return;
  // The strand is copied first because the next line moves the record into the handler. The
  // handler then keeps the signal alive until it has been emitted, and runs on the strand because
  // a cancellation signal must not be used from two threads at once.
  auto strand = stream->strand;
  boost::asio::post(strand, [stream = std::move(stream)] { stream->cut.emit(boost::asio::cancellation_type::all); });
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::guarded(std::string_view text) {
  VERIDED_TRY(checked, validate_transport_url(text, FirstHopPolicy::RefusePrivate));
  return make(checked->href(), netguard::guarded_client_builder_basic(), "guarded");
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::with_first_hop_policy(std::string_view text,
                                                                                      FirstHopPolicy policy) {
  VERIDED_TRY(checked, validate_transport_url(text, policy));
  // The builder's resolver is the guard; the client holds it for the transport's lifetime.
  return make(checked->href(), netguard::guarded_client_builder_with_policy(policy).config, "guarded");
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::trusted(std::string_view text) {
  VERIDED_TRY(checked, validate_transport_url(text, FirstHopPolicy::AllowInternalUnicastAndLoopback));
  http::HttpClientConfig config;
  config.redirect_policy = &netguard::trusted_redirect_policy;
  // The trusted rules judge a literal target; a name is judged by what it resolves to, with
  // the same classes (link-local, CGNAT, cloud metadata) refused.
  config.redirect_resolver =
      std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::AllowInternalUnicastAndLoopback);
  // The endpoint is kept as the caller wrote it, while the two guarded factories keep the parsed
  // URL's href. Either form works later, since the endpoint is parsed again for each request.
  return make(std::string(text), std::move(config), "trusted");
}

std::optional<std::string> HttpTransport::session_id() const {
  std::lock_guard lock(session_mu_);
  return session_id_;
}

std::optional<std::string> HttpTransport::protocol_version() const {
  std::lock_guard lock(version_mu_);
  return protocol_version_;
}

// Only the session id goes; the stored protocol version stays. The next exchange sends no session
// header until a successful reply brings a new id.
void HttpTransport::clear_session_id() {
  std::lock_guard lock(session_mu_);
  session_id_.reset();
}

// Sorts client failures by how far the request got: a refused target is a transport error, a
// failed lookup, connect or TLS step a connection error naming the endpoint, and a time-out its
// own kind. Masking is applied last, so that it covers the endpoint as well as the causes.
McpError HttpTransport::map_send_error(const http::HttpError& error) const {
  const std::string chain = chain_text(error);
  switch (error.kind()) {
    case http::HttpError::Kind::Refused: return McpError::transport(mask_urls_in_text(chain));
    case http::HttpError::Kind::Dns:
    case http::HttpError::Kind::Connect:
    case http::HttpError::Kind::Tls:
      return McpError::connection(mask_urls_in_text(fmt::format("failed to connect to {}: {}", endpoint_, chain)));
    case http::HttpError::Kind::Timeout: return McpError::timeout(0);
    default:
      return McpError::connection(mask_urls_in_text(fmt::format("HTTP request to {} failed: {}", endpoint_, chain)));
  }
}

// Takes the version from the first reply whose "result" holds a string "protocolVersion". Replies
// that are blank, do not parse or lack the member are passed over without an error, since the
// caller still receives them as they are.
void HttpTransport::capture_protocol_version(std::string_view reply) {
  if (core::utf8::trim_white_space(reply).empty()) return;
  std::lock_guard lock(version_mu_);
  // Once set, the version is not replaced, and later replies skip the parsing.
  if (protocol_version_) return;
  auto parsed = core::json::parse(reply);
  if (!parsed) return;
  const Json* result = parsed->find("result");
  const Json* version = result != nullptr ? result->find("protocolVersion") : nullptr;
  if (version != nullptr && version->is_string()) protocol_version_ = version->as_string();
}

async::Task<Result<std::string, McpError>> HttpTransport::send(std::string message, OutgoingKind kind) {
  const bool notification = kind.tag == OutgoingKind::Tag::NoResponse;
  // The exchange takes the message by move, so a notification is copied beforehand for the check
  // that follows. Requests, which can be large, are not copied.
  std::string sent = notification ? message : std::string();
  auto exchanging = exchange(std::move(message), std::move(kind));
  auto outcome = co_await std::move(exchanging);
  // The session stream is tried only after the server has accepted the notification. Its outcome
  // does not change what the caller gets back.
  if (outcome && notification) {
    auto opening = open_session_stream_after(std::move(sent));
    co_await std::move(opening);
  }
  co_return outcome;
}

namespace {

// Parses the message instead of searching its text, so the method name inside some argument does
// not match. A message with an "id" is a request and does not count.
bool is_initialized_notification(std::string_view message) {
  auto parsed = core::json::parse(message);
  const Json* method = parsed ? parsed->find("method") : nullptr;
  return method != nullptr && method->is_string() && method->as_string() == "notifications/initialized" &&
         parsed->find("id") == nullptr;
}

// How the serving of a session stream ended: it may be opened again, the server refused it,
// or the transport is gone.
enum class StreamEnd { Reopen, Refused, Gone };

}  // namespace

// One try for the session stream: the opened stream, or whether the server refused it
// (neither: not sent, the session ended, or the transport is gone).
struct HttpTransport::SessionGet {
  std::optional<http::ResponseStream> stream;
  bool refused = false;
};

// Static, with a weak pointer and its own client, so that waiting for the server does not keep the
// transport alive. The strong pointer exists only inside the lambda that builds the request.
async::Task<HttpTransport::SessionGet> HttpTransport::open_session_get(std::weak_ptr<HttpTransport> weak,
                                                                       http::HttpClient client) {
  auto request = [&]() -> std::optional<http::Request> {
    auto self = weak.lock();
    if (!self || !self->session_id()) return std::nullopt;
    auto built = self->resumption_request(std::nullopt);
    return built ? std::optional<http::Request>(std::move(*built)) : std::nullopt;
  }();
  if (!request) co_return SessionGet{};
  auto opening = client.open(std::move(*request));
  auto opened = co_await std::move(opening);
  // A failed connection or a 404 returns neither a stream nor a refusal, which lets
  // serve_session_stream count it as a failure and try again. Other unsuitable answers are final.
  if (!opened || opened->status() == 404) co_return SessionGet{};
  if (opened->status() >= 200 && opened->status() <= 299 &&
      is_event_stream(usable_header(opened->headers(), "Content-Type")))
    co_return SessionGet{std::move(*opened), false};
  co_return SessionGet{std::nullopt, true};  // 405: the server offers no such stream; nor does any other answer
}

// Does nothing unless the message is the initialized notification and a session id is stored. It
// waits for the first GET to be answered, then hands the stream to a task of its own and returns.
async::Task<void> HttpTransport::open_session_stream_after(std::string message) {
  if (!is_initialized_notification(message) || !session_id()) co_return;
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<SessionStream> stream;
  {
    std::lock_guard lock(stream_mu_);
    // Check and store happen under one lock, so two notifications at once cannot both start a
    // stream. A refusal noted earlier stops further tries on this transport.
    if (session_stream_ || session_stream_refused_) co_return;
    session_stream_ = std::make_shared<SessionStream>(boost::asio::make_strand(executor));
    stream = session_stream_;
  }
  // The first GET is sent before the handshake returns, so that a request the server sends
  // on the stream right after is met. Cut short (the client's time-out), it leaves no stream.
  struct Unclaimed {
    HttpTransport* transport;
    std::shared_ptr<SessionStream>* stream;
    ~Unclaimed() {
      // The pointer is null once the completion handler below has taken the record, and then the
      // serving task clears it. Before that, an early exit or an exception clears it here, so that
      // a later handshake can open a stream.
      if (*stream == nullptr) return;
      std::lock_guard lock(transport->stream_mu_);
      if (transport->session_stream_ == *stream) transport->session_stream_.reset();
    }
  } unclaimed{this, &stream};
  auto opening = open_session_get(weak_from_this(), client_);
  SessionGet first = co_await std::move(opening);
  // The task gets its own copy of the record, and the strand and slot are read from it next,
  // because the completion handler then moves the pointer away.
  auto serving = serve_session_stream(weak_from_this(), client_, stream, std::move(first));
  auto strand = stream->strand;
  auto slot = stream->cut.slot();
  // The task's own unwinding clears its slot after this handler has run: the signal is let go
  // only in a later turn of the strand.
  auto finished = [kept = std::move(stream)](std::exception_ptr) mutable {
    auto on = kept->strand;
    boost::asio::post(on, [last = std::move(kept)] {});
  };
  // The slot is bound to the completion handler so that the destructor's signal reaches whatever
  // the task is waiting for. An exception that ends the task goes to that handler, which ignores
  // it.
  boost::asio::co_spawn(strand, std::move(serving), boost::asio::bind_cancellation_slot(slot, std::move(finished)));
}

namespace {

// Reads one opened session stream to its end, answering the server's requests on it;
// `eventful` tells whether the stream brought any event.
async::Task<StreamEnd> read_session_stream(http::ResponseStream* response, const std::weak_ptr<HttpTransport>& weak,
                                           bool* eventful) {
  SseFrameParser parser(kMaxReplyBytes);
  while (true) {
    auto reading = response->next_chunk();
    auto chunk = co_await std::move(reading);
    // A read failure and an ordinary end are treated alike: the caller decides from the time and
    // the events whether to open the stream again.
    if (!chunk || chunk->empty()) co_return StreamEnd::Reopen;
    auto events = parser.feed(*chunk);
    if (!events) co_return StreamEnd::Reopen;
    *eventful = *eventful || !events->empty();
    for (const SseEvent& event : *events) {
      auto answer = event.event_type == "message" ? answer_to_server_request(event.data) : std::nullopt;
      if (!answer) continue;  // the server's notifications are not acted on
      // The transport is locked only when there is an answer to post, and is held until that post
      // is done. While the stream is quiet, nothing here keeps the transport from being destroyed.
      auto self = weak.lock();
      if (!self) co_return StreamEnd::Gone;
      auto answering = self->answerer()(std::move(*answer));
      co_await std::move(answering);
    }
  }
}

}  // namespace

// Alternates between reading a stream and opening the next one until the server refuses, the
// transport is gone, or three failures come in a row. With three failed opens the task waits twice
// and stops after the third.
async::Task<void> HttpTransport::serve_session_stream(std::weak_ptr<HttpTransport> weak, http::HttpClient client,
                                                      std::shared_ptr<SessionStream> stream, SessionGet first) {
  // A stream that cannot be had, or ends soon without an event, three times in a row is given
  // up until the next handshake; one cut after a long quiet (a time-out on the way) is no failure.
  constexpr auto kLongQuiet = std::chrono::seconds(10);
  std::uint64_t failures = 0;
  StreamEnd end = StreamEnd::Reopen;
  SessionGet opened = std::move(first);
  while (true) {
    if (opened.stream) {
      bool eventful = false;
      const auto opened_at = std::chrono::steady_clock::now();
      auto reading = read_session_stream(&*opened.stream, weak, &eventful);
      end = co_await std::move(reading);
      const bool lasted = std::chrono::steady_clock::now() - opened_at >= kLongQuiet;
      // A stream that closes after 3 seconds without an event adds one failure; one that brought
      // an event, or stayed open for 12 silent seconds, sets the count back to 0.
      failures = eventful || lasted ? 0 : failures + 1;
    } else if (opened.refused) {
      end = StreamEnd::Refused;
    } else {
      // `end` is still Reopen here, since any other value would have left the loop, so only the
      // failure count can stop the retries.
      ++failures;
    }
    if (end != StreamEnd::Reopen || failures >= 3 || weak.expired()) break;
    auto sleeping = sleep_millis(kDefaultReconnectDelayMillis);
    co_await std::move(sleeping);
    auto reopening = open_session_get(weak, client);
    opened = co_await std::move(reopening);
  }
  auto self = weak.lock();
  if (!self) co_return;
  std::lock_guard lock(self->stream_mu_);
  // The record is cleared only if it is still this task's own. Clearing it lets the next
  // initialized notification open a stream, unless the refusal noted below forbids it.
  if (self->session_stream_ == stream) self->session_stream_.reset();
  if (end == StreamEnd::Refused) self->session_stream_refused_ = true;
}

// Without a last event id this asks for the session's own stream; with one it asks the server to
// go on with a dropped reply. Both copies of shared state are taken under their own locks.
Result<http::Request, McpError> HttpTransport::resumption_request(const std::optional<std::string>& last_event_id) const {
  return build_resumption_get(endpoint_, session_id(), protocol_version(), last_event_id);
}

Result<http::Request, McpError> build_resumption_get(std::string_view endpoint, std::optional<std::string> session_id,
                                                     std::optional<std::string> protocol_version,
                                                     const std::optional<std::string>& last_event_id) {
  auto target = url::Url::parse(endpoint);
  if (!target)
    return std::unexpected(McpError::transport(mask_urls_in_text(
        fmt::format("failed to build MCP {} request: {}", "resumption", url::message(target.error())))));
  http::Request request("GET", std::move(*target));
  if (session_id) request.headers.set("Mcp-Session-Id", std::move(*session_id));
  if (protocol_version) request.headers.set("MCP-Protocol-Version", std::move(*protocol_version));
  request.headers.set("Accept", "text/event-stream");
  if (last_event_id) request.headers.set("last-event-id", *last_event_id);
  return request;
}

// Sends one message and reads its reply. The order matters: status first, then the session id,
// then the body, so that an error reply cannot change the stored session id to a new one.
async::Task<Result<std::string, McpError>> HttpTransport::exchange(std::string message, OutgoingKind kind) {
  auto target = url::Url::parse(endpoint_);
  if (!target)
    co_return std::unexpected(McpError::transport(
        mask_urls_in_text(fmt::format("failed to build MCP request: {}", url::message(target.error())))));
  http::Request request("POST", std::move(*target));
  request.headers.set("Content-Type", "application/json");
  if (auto id = session_id()) request.headers.set("Mcp-Session-Id", std::move(*id));
  if (auto version = protocol_version()) request.headers.set("MCP-Protocol-Version", std::move(*version));
  request.headers.set("Accept", "application/json, text/event-stream");
  request.body = std::move(message);

  auto opening = client_.open(std::move(request));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(map_send_error(opened.error()));
  http::ResponseStream response = std::move(*opened);
  const int status = response.status();

  if (status < 200 || status > 299) {
    auto reading = read_error_body(&response);
    // If the error body cannot be read, that connection error is returned in place of the status.
    VERIDED_CO_TRY(body, co_await std::move(reading));
    // A 404 means an expired session only when an id is stored; without one it is an ordinary HTTP
    // error. Clearing the id keeps later requests from repeating it.
    if (status == 404 && session_id()) {
      clear_session_id();
      co_return std::unexpected(McpError::http(
          404, mask_urls_in_text(fmt::format("{}; the stored session id has been cleared and the handshake must be "
                                             "redone: {}",
                                             kSessionExpiredPrefix, *body))));
    }
    co_return std::unexpected(McpError::http(static_cast<std::uint16_t>(status), std::move(*body)));
  }

  // A missing, empty or unusable header leaves the stored id as it was.
  if (auto id = usable_header(response.headers(), "Mcp-Session-Id"); id && !id->empty()) {
    std::lock_guard lock(session_mu_);
    session_id_ = std::move(*id);
  }
  // The body is left unread for a notification or an answer, but only after any session id has
  // been stored.
  if (kind.tag == OutgoingKind::Tag::NoResponse) co_return std::string();

  Result<std::string, McpError> reply = std::string();
  if (is_event_stream(usable_header(response.headers(), "Content-Type"))) {
    auto reading = read_event_stream(&response, std::move(kind));
    reply = co_await std::move(reading);
  } else {
    auto reading = read_json_reply(&response);
    reply = co_await std::move(reading);
  }
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  capture_protocol_version(*reply);
  co_return std::move(*reply);
}

// Counters and slots live in this frame and are shared by the first stream and all its
// resumptions, which is why the resuming coroutine is awaited here and not detached.
async::Task<Result<std::string, McpError>> HttpTransport::read_event_stream(http::ResponseStream* response,
                                                                             OutgoingKind kind) {
  ReplyCounters counters;
  // Only a message that awaits a response sets the id to look for; otherwise it keeps its default.
  if (kind.tag == OutgoingKind::Tag::AwaitsResponse) counters.pending_id = std::move(kind.id);
  ReplySlots slots;
  auto reading = read_sse_reply(response, &counters, &slots, answerer());
  SseReplyOutcome outcome = co_await std::move(reading);
  if (outcome.kind == SseReplyOutcome::Kind::Reply) co_return std::move(outcome.reply);
  if (outcome.kind == SseReplyOutcome::Kind::Blank) co_return std::string();
  auto resuming = resume_reply_stream(std::move(outcome.error), &counters, &slots);
  co_return co_await std::move(resuming);
}

// Posts through exchange and not send, so an answer is never examined as a handshake notification.
// A failure is logged and dropped, so it does not end the stream the request came from.
async::Task<void> HttpTransport::answer_server(std::string answer) {
  auto posting = exchange(std::move(answer), OutgoingKind::no_response());
  auto posted = co_await std::move(posting);
  if (!posted)
    observability::emit(observability::Level::Debug, kHttpTransportTarget,
                        "MCP HTTP transport could not post its answer to a request of the server",
                        {{"error_kind", std::string(posted.error().kind_label())}});
}

// The error that ended the reply stream; a stream that ended without the response reports
// the counts of every stream read so far.
McpError HttpTransport::stream_error(const std::optional<McpError>& failure, const ReplyCounters& counters,
                                     const ReplySlots& slots) {
  return failure ? *failure : no_reply_event_error(counters, slots.bytes_received);
}

// Each round checks the limits, waits, sends a GET with the last event id and reads on into the
// same counters and slots. When it gives up on a limit, it reports the error that ended the first
// stream, with a note on the resumption.
async::Task<Result<std::string, McpError>> HttpTransport::resume_reply_stream(std::optional<McpError> failure,
                                                                               ReplyCounters* counters,
                                                                               ReplySlots* slots) {
  std::uint64_t stalled = 0;
  std::uint64_t attempts = 0;
  while (true) {
    // Checked again in every round, because a resumed stream may have changed the id. Without a
    // usable id the server could not tell where to go on, so the first error is returned with no
    // note.
    if (!is_resumable_event_id(slots->last_event_id)) co_return std::unexpected(stream_error(failure, *counters, *slots));
    const std::uint64_t delay = slots->last_retry.value_or(kDefaultReconnectDelayMillis);
    // A delay above the maximum ends the resumption and is not shortened; a delay below the
    // minimum is raised to it further down.
    if (delay > kMaxReconnectDelayMillis)
      co_return std::unexpected(
          append_resumption_outcome(stream_error(failure, *counters, *slots), resumption_not_attempted(delay)));
    // Three rounds in a row without progress end the resumption, and so do 32 attempts in total
    // even if each one brought something. Three failed opens give "after 3 resumption attempt(s)".
    if (stalled > 2 || attempts > 31)
      co_return std::unexpected(append_resumption_outcome(
          stream_error(failure, *counters, *slots), fmt::format(" after {} resumption attempt(s)", attempts)));
    auto sleeping = sleep_millis(std::max(delay, kMinReconnectDelayMillis));
    co_await std::move(sleeping);
    ++attempts;
    // The id and event count are noted before the GET, since reading the stream overwrites both
    // and the progress test needs the earlier values.
    const std::optional<std::string> sent_id = slots->last_event_id;
    const std::uint64_t sent_events = counters->events;

    auto request = resumption_request(sent_id);
    if (!request)
      co_return std::unexpected(append_resumption_outcome(stream_error(failure, *counters, *slots),
                                                          "; the resumption GET could not be built"));
    auto opening = client_.open(std::move(*request));
    auto opened = co_await std::move(opening);
    if (!opened) {
      ++stalled;
      continue;
    }
    http::ResponseStream response = std::move(*opened);
    const int status = response.status();
    if (status == 405)
      co_return std::unexpected(append_resumption_outcome(
          stream_error(failure, *counters, *slots),
          "; resumption was attempted and is impossible: the server answered the resumption GET with 405, so it "
          "offers no stream to resume at this endpoint"));
    if (status >= 200 && status <= 299) {
      if (!is_event_stream(usable_header(response.headers(), "Content-Type")))
        co_return std::unexpected(McpError::protocol(
            "the resumption GET was answered with a non-SSE content-type; the spec permits only "
            "`text/event-stream` or 405 here"));
      auto reading = read_sse_reply(&response, counters, slots, answerer());
      SseReplyOutcome outcome = co_await std::move(reading);
      if (outcome.kind == SseReplyOutcome::Kind::Reply) co_return std::move(outcome.reply);
      // Either a new event id or a higher event count is progress, so a stream that keeps breaking
      // but moves forward is limited only by the total number of attempts.
      const bool progress = slots->last_event_id != sent_id || counters->events != sent_events;
      stalled = progress ? 0 : stalled + 1;
      continue;
    }
    auto reading = read_error_body(&response);
    auto body = co_await std::move(reading);
    // Unlike in exchange, a failed read of the error body is replaced by empty text, so the status
    // is still reported.
    const std::string body_text = body ? std::move(*body) : std::string();
    if (status == 404 && session_id()) {
      clear_session_id();
      co_return std::unexpected(McpError::http(
          404, mask_urls_in_text(fmt::format("{} while resuming a dropped response stream; the stored session id has "
                                             "been cleared and the handshake must be redone: {}",
                                             kSessionExpiredPrefix, body_text))));
    }
    // Any other status ends the resumption at once; only failed opens and broken or silent streams
    // are tried again.
    co_return std::unexpected(McpError::http(
        static_cast<std::uint16_t>(status),
        mask_urls_in_text(fmt::format("the resumption GET issued after the response stream dropped was answered {}: {}",
                                      status, body_text))));
  }
}

}  // namespace verided::mcp

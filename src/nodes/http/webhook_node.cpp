// WebhookNode: each execution opens its own HTTP listener, waits for one request to the
// configured path with an allowed method, answers it with an empty 200 and returns what it
// carried. Requests for other paths get 404, other methods 405, oversized ones 413, and the
// wait goes on. The node is immutable once made; concurrent executions share nothing but
// its settings, each binding its own port.
//
// The listener is deliberately plain: it binds all IPv4 interfaces (the announced URL
// shows 0.0.0.0), asks for no authentication, and treats a request it cannot take apart
// (not UTF-8, no request line) as the end of the execution, failing with that error
// rather than waiting for a better one.
//
// One execution runs on a strand of its own: the coroutine that accepts and reads, the
// deadline's timer and the cancellation that the engine signals all touch the listener
// there, so either of the last two can close the listener and the open connection while
// the coroutine waits on them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "async/cancellation_token.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::http_nodes {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTypeName = "WebhookNode";
constexpr std::string_view kEventTarget = "verided_nodes::http::webhook";
constexpr std::string_view kDefaultPath = "/webhook";
constexpr std::uint64_t kDefaultTimeoutMs = 60'000;
// The most a request may take in all, head and body together.
constexpr std::size_t kMaxRequestBytes = 0x10000;

constexpr std::string_view kAnswerOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAnswerNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAnswerNotAllowed = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAnswerTooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";

// ---- ports and settings ----

using settings::SettingKind;
using settings::SettingRead;

// A time-out that is not a positive Integer is refused rather than taken as an unbounded or
// an ignored wait; only the Bool false keeps the listener closed.
const workflow::NodeSettings& webhook_declared() {
  static const workflow::NodeSettings declared{{
      {.key = "start",
       .kind = SettingKind::Bool,
       .description = "Whether to start listening for a webhook",
       .default_value = Value(true)},
      {.key = "path",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "The path a request is accepted on",
       .default_value = Value::from_str(kDefaultPath)},
      node_egress::timeout_def("timeout_ms", "How long to wait for a request, in milliseconds",
                               std::chrono::milliseconds{kDefaultTimeoutMs}),
      {.key = "allowed_methods",
       .kind = SettingKind::Texts,
       .read = SettingRead::Construction,
       .description = "The methods a request may use (any case)",
       .default_value = Value(core::Array{Value::from_str("POST")})},
  }};
  return declared;
}

std::vector<workflow::ParamDef> node_outputs(std::string_view method_text, std::string_view query_text) {
  return builtin::make_params({{"method", K::String, false, std::nullopt, method_text},
                               {"path", K::String, false, std::nullopt, "Request path"},
                               {"headers", K::Object, false, std::nullopt, "Request headers"},
                               {"body", K::Any, false, std::nullopt, "Request body"},
                               {"query_params", K::Object, false, std::nullopt, query_text},
                               {"listening_url", K::String, false, std::nullopt, "The URL the webhook was listening on"}},
                              Describe::Yes);
}

struct WebhookSettings {
  std::string path{kDefaultPath};
  std::vector<std::string> allowed_methods{"POST"};
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
};

WebhookSettings webhook_settings_of(const settings::Values& made) {
  WebhookSettings s{.path = made.text("path").str(), .allowed_methods = {}, .timeout_ms = made.count("timeout_ms")};
  for (const std::string& method : made.texts("allowed_methods")) s.allowed_methods.push_back(upper_case(method));
  return s;
}

std::chrono::nanoseconds timeout_duration(std::uint64_t millis) { return core::saturating_millis(millis); }

// ---- framing: where the head ends and how much of the body to wait for ----

// Resumes the scan for the blank line that ends the head at `cursor`, the start of the
// first line not yet seen complete. Lines end at a line feed, one carriage return before it
// dropped, so both "\r\n\r\n" and "\n\n" end the head. Returns the offset of the body.
std::optional<std::size_t> webhook_find_head_end(std::string_view bytes, std::size_t& cursor) {
  for (;;) {
    const std::size_t feed = bytes.find('\n', cursor);
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(cursor, feed - cursor);
    cursor = feed + 1;
    if (line.empty() || line == "\r") return cursor;
  }
}

// The text split at line feeds, the carriage return before a line feed removed; a final
// piece without a line feed is a line as it stands, and no line follows a final line feed.
std::vector<std::string_view> webhook_split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

// Header lines follow the request line up to the first empty line. A line holding ":"
// gives a name (trimmed, lower-cased) and a value (trimmed); a later name replaces an
// earlier one; other lines are skipped.
ValueMap webhook_parse_headers(const std::vector<std::string_view>& lines) {
  ValueMap headers;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_case(core::utf8::trim_white_space(lines[i].substr(0, colon)));
    headers.insert(core::SharedText(name), Value(core::utf8::trim_white_space(lines[i].substr(colon + 1))));
  }
  return headers;
}

// The body length the head declares: its Content-Length of decimal digits. Any value above
// the request limit counts as one byte over it; a head that is not UTF-8 or a value that is no count
// declares nothing (the body is then what came with the head).
std::optional<std::uint64_t> webhook_declared_length(std::string_view head) {
  if (!core::utf8::is_valid(head)) return std::nullopt;
  const ValueMap headers = webhook_parse_headers(webhook_split_lines(head));
  const Value* length = headers.find("content-length");
  if (length == nullptr) return std::nullopt;
  const std::string_view digits = length->as_string().view();
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), kMaxRequestBytes + 1);
  }
  return n;
}

enum class Framing { NeedMore, Complete, TooLarge };

// What the reader knows of one request so far.
struct WebhookFrame {
  std::size_t cursor = 0;                  // first line of the head not yet seen whole
  std::optional<std::size_t> head_end;     // offset of the body, once the head has ended
  std::optional<std::size_t> request_end;  // where the request ends, once that is known

  Framing update(std::string_view received) {
    if (!head_end) {
      head_end = webhook_find_head_end(received, cursor);
      if (!head_end) return received.size() >= kMaxRequestBytes ? Framing::TooLarge : Framing::NeedMore;
      const std::optional<std::uint64_t> length = webhook_declared_length(received.substr(0, *head_end));
      if (!length) {
        request_end = received.size();
        return Framing::Complete;
      }
      if (*length > kMaxRequestBytes - *head_end) return Framing::TooLarge;
      request_end = *head_end + static_cast<std::size_t>(*length);
    }
    return received.size() >= *request_end ? Framing::Complete : Framing::NeedMore;
  }

  // The request's bytes among those received: bytes past the declared body are not part
  // of it.
  std::string_view request(std::string_view received) const {
    return request_end ? received.substr(0, std::min(*request_end, received.size())) : received;
  }
};

// ---- parsing ----

// The decoder's description of the first ill-formed sequence, or nothing for valid UTF-8.
std::optional<std::string> webhook_utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const core::utf8::Sequence seq = core::utf8::next(bytes, i);
    if (seq.valid) {
      i += seq.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const bool opens_sequence = lead >= 0xc2 && lead <= 0xf4;
    if (opens_sequence && i + seq.length == bytes.size())
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i);
  }
  return std::nullopt;
}

// The pieces of a text between runs of Unicode white space.
std::vector<std::string_view> webhook_split_white_space(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    if (seq.valid && core::utf8::is_white_space(seq.scalar)) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + seq.length;
    }
    i += seq.length;
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// Query pieces split at "&", empty ones skipped; key and value at the first "=", taken
// literally (no percent-decoding); a later key replaces an earlier one.
ValueMap webhook_parse_query(std::string_view query) {
  ValueMap params;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      params.insert(core::SharedText(piece), Value(""));
    } else {
      params.insert(core::SharedText(piece.substr(0, eq)), Value(piece.substr(eq + 1)));
    }
  }
  return params;
}

// The body after the blank line: Null when absent or empty, the JSON value it holds, or
// else its text. The request's headers do not decide this.
Value webhook_parse_body(std::string_view text) {
  std::size_t cursor = 0;
  const std::optional<std::size_t> head_end = webhook_find_head_end(text, cursor);
  if (!head_end || *head_end == text.size()) return Value();
  const std::string_view body = text.substr(*head_end);
  auto parsed = core::json::read_value(body);
  return parsed ? std::move(*parsed) : Value(body);
}

struct WebhookRequest {
  std::string method;
  std::string path;
  std::string query;
  ValueMap headers;
  Value body;
};

Result<WebhookRequest, NodeError> webhook_parse_request(std::string_view text) {
  const std::vector<std::string_view> lines = webhook_split_lines(text);
  if (lines.empty()) return std::unexpected(NodeError::execution_failed("empty HTTP request"));
  const std::vector<std::string_view> parts = webhook_split_white_space(lines[0]);
  if (parts.size() < 2)
    return std::unexpected(NodeError::execution_failed(fmt::format("malformed request line: {}", lines[0])));
  WebhookRequest request;
  request.method = std::string(parts[0]);
  const std::string_view target = parts[1];
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.headers = webhook_parse_headers(lines);
  request.body = webhook_parse_body(text);
  return request;
}

NodeError webhook_failure(std::string_view prefix, std::string detail) {
  std::string message = fmt::format("{}: {}", prefix, detail);
  return NodeError::execution_failed(std::move(message), std::make_shared<MessageError>(std::move(detail)));
}

// ---- the listener ----

enum class WebhookStop { None, TimedOut, Cancelled };

// The sockets and the deadline of one execution. Touched only on `strand`.
struct WebhookListener {
  explicit WebhookListener(asio::strand<asio::any_io_executor> s)
      : strand(s), acceptor(s), connection(s), alarm(s) {}

  // Ends the wait: the coroutine's pending accept, read or write completes with an error
  // and it finds `stop` set.
  void halt(WebhookStop why) {
    if (stop == WebhookStop::None) stop = why;
    release();
  }
  void release() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    connection.close(ignored);
    alarm.cancel();
  }

  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  tcp::socket connection;
  asio::steady_timer alarm;
  WebhookStop stop = WebhookStop::None;
};

// Closes the listener and any connection when the execution ends, however it ends.
struct WebhookRelease {
  std::shared_ptr<WebhookListener> listener;
  ~WebhookRelease() { listener->release(); }
};

// Binds to all IPv4 interfaces at a port the system picks and returns the URL to announce.
// The listener takes no authentication; whoever reaches the port may deliver the request.
Result<std::string, NodeError> webhook_open(WebhookListener& l, std::string_view path) {
  boost::system::error_code ec;
  const tcp::endpoint any(asio::ip::address_v4::any(), 0);
  l.acceptor.open(any.protocol(), ec);
  if (!ec) l.acceptor.bind(any, ec);
  if (!ec) l.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(webhook_failure("failed to bind webhook listener", ec.message()));
  const tcp::endpoint local = l.acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(webhook_failure("failed to get local address", ec.message()));
  return fmt::format("http://{}:{}{}", local.address().to_string(), local.port(), path);
}

// Starts the deadline. One that lies beyond the clock's range is no deadline at all.
void webhook_arm_alarm(const std::shared_ptr<WebhookListener>& l, std::chrono::nanoseconds timeout) {
  using Clock = asio::steady_timer::clock_type;
  const Clock::time_point now = Clock::now();
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now) <= timeout) return;
  l->alarm.expires_at(now + std::chrono::duration_cast<Clock::duration>(timeout));
  l->alarm.async_wait([l](boost::system::error_code ec) {
    if (!ec) l->halt(WebhookStop::TimedOut);
  });
}

std::optional<NodeError> webhook_stopped(const WebhookListener& l, std::chrono::nanoseconds timeout) {
  switch (l.stop) {
    case WebhookStop::None:
      return std::nullopt;
    case WebhookStop::TimedOut:
      return NodeError::timeout(timeout);
    case WebhookStop::Cancelled:
      return NodeError::cancelled();
  }
  return std::nullopt;
}

// How reading one connection ended.
struct WebhookRead {
  enum class Kind { Closed, Failed, TooLarge, Complete } kind = Kind::Closed;
  boost::system::error_code error;
  std::string bytes;  // the request, when complete
};

// Reads until the head has ended and the declared body has arrived, the request outgrows
// the limit, or the peer stops sending. A peer that closes before sending anything is
// Closed; one that closes mid-request leaves what it sent.
async::Task<WebhookRead> webhook_read_request(std::shared_ptr<WebhookListener> l) {
  std::string buffer(kMaxRequestBytes, '\0');
  std::size_t filled = 0;
  WebhookFrame frame;
  WebhookRead read;
  for (;;) {
    boost::system::error_code ec;
    auto reading = l->connection.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    filled += co_await std::move(reading);
    const std::string_view received(buffer.data(), filled);
    Framing framing = Framing::NeedMore;
    if (ec == asio::error::eof) {
      if (filled == 0) co_return read;
      framing = Framing::Complete;
    } else if (ec) {
      read.kind = WebhookRead::Kind::Failed;
      read.error = ec;
      co_return read;
    } else {
      framing = frame.update(received);
    }
    if (framing == Framing::TooLarge) {
      read.kind = WebhookRead::Kind::TooLarge;
      co_return read;
    }
    if (framing == Framing::Complete) {
      read.kind = WebhookRead::Kind::Complete;
      read.bytes = std::string(frame.request(received));
      co_return read;
    }
  }
}

// Writes a whole answer. A peer that takes no more bytes changes nothing.
async::Task<void> webhook_answer(std::shared_ptr<WebhookListener> l, std::string_view answer) {
  boost::system::error_code ignored;
  auto writing = asio::async_write(l->connection, asio::buffer(answer.data(), answer.size()),
                                   asio::redirect_error(asio::use_awaitable, ignored));
  co_await std::move(writing);
}

// The answer a well-formed request gets: the path is checked before the method.
std::string_view webhook_verdict(const WebhookRequest& request, const WebhookSettings& s) {
  if (request.path != s.path) return kAnswerNotFound;
  const std::string method = upper_case(request.method);
  if (std::find(s.allowed_methods.begin(), s.allowed_methods.end(), method) == s.allowed_methods.end())
    return kAnswerNotAllowed;
  return kAnswerOk;
}

ValueMap webhook_outputs(WebhookRequest request, std::string listening_url) {
  ValueMap out;
  out.insert("method", Value(request.method));
  out.insert("path", Value(request.path));
  out.insert("headers", std::move(request.headers));
  out.insert("body", std::move(request.body));
  out.insert("query_params", webhook_parse_query(request.query));
  out.insert("listening_url", Value(listening_url));
  return out;
}

// Handles one accepted connection: nothing when the node goes on listening, else how the
// execution ends. A request that is not UTF-8 or has no request line ends it unanswered.
async::Task<std::optional<NodeResult>> webhook_serve(std::shared_ptr<WebhookListener> l, WebhookSettings s,
                                                     std::string listening_url) {
  auto reading = webhook_read_request(l);
  WebhookRead read = co_await std::move(reading);
  if (auto stopped = webhook_stopped(*l, timeout_duration(s.timeout_ms))) co_return std::unexpected(*stopped);
  switch (read.kind) {
    case WebhookRead::Kind::Closed:
      co_return std::nullopt;
    case WebhookRead::Kind::Failed:
      co_return std::unexpected(webhook_failure("failed to read request", read.error.message()));
    case WebhookRead::Kind::TooLarge: {
      auto answering = webhook_answer(l, kAnswerTooLarge);
      co_await std::move(answering);
      co_return std::nullopt;
    }
    case WebhookRead::Kind::Complete:
      break;
  }
  if (auto bad = webhook_utf8_error(read.bytes))
    co_return std::unexpected(webhook_failure("invalid UTF-8 in HTTP request", std::move(*bad)));
  VERIDED_CO_TRY(request, webhook_parse_request(read.bytes));
  const std::string_view verdict = webhook_verdict(*request, s);
  auto answering = webhook_answer(l, verdict);
  co_await std::move(answering);
  if (verdict != kAnswerOk) co_return std::nullopt;
  co_return webhook_outputs(std::move(*request), std::move(listening_url));
}

// Runs on the listener's strand from the bind to the end of the execution.
async::Task<NodeResult> webhook_listen(std::shared_ptr<WebhookListener> l, WebhookSettings s,
                                       async::CancellationToken token) {
  WebhookRelease release{l};
  VERIDED_CO_TRY(url, webhook_open(*l, s.path));
  observability::emit(observability::Level::Info, kEventTarget, "WebhookNode listening", {{"listening_url", *url}});
  const std::chrono::nanoseconds timeout = timeout_duration(s.timeout_ms);
  webhook_arm_alarm(l, timeout);
  auto on_cancel = token.on_cancel([l] { asio::post(l->strand, [l] { l->halt(WebhookStop::Cancelled); }); });
  for (;;) {
    if (auto stopped = webhook_stopped(*l, timeout)) co_return std::unexpected(*stopped);
    boost::system::error_code ec;
    // The accepted socket comes back as a value and is put in place here, on the strand:
    // an accept into `connection` itself would fill it in on whichever thread completes the
    // accept, while a halt on the strand may be closing it.
    auto accepting = l->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    tcp::socket accepted = co_await std::move(accepting);
    if (auto stopped = webhook_stopped(*l, timeout)) co_return std::unexpected(*stopped);
    if (ec) co_return std::unexpected(webhook_failure("failed to accept connection", ec.message()));
    l->connection = std::move(accepted);
    auto serving = webhook_serve(l, s, *url);
    std::optional<NodeResult> served = co_await std::move(serving);
    l->connection.close(ec);
    if (served) co_return std::move(*served);
  }
}

// Moves the execution onto a strand of its own and waits for it there.
async::Task<NodeResult> webhook_await_request(WebhookSettings s, async::CancellationToken token) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto listener = std::make_shared<WebhookListener>(asio::make_strand(executor));
  auto listening = asio::co_spawn(listener->strand, webhook_listen(listener, std::move(s), std::move(token)),
                                  asio::use_awaitable);
  co_return co_await std::move(listening);
}

class WebhookNode final : public builtin::BuiltinNode {
 public:
  explicit WebhookNode(WebhookSettings settings)
      : BuiltinNode(kTypeName, workflow::declared_inputs(webhook_declared(), true),
                    node_outputs("HTTP method of the received request", "URL query parameters")),
        s_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(webhook_declared(), inputs));
    if (!now->flag("start")) co_return ValueMap{{"listening_url", ""}};
    auto waiting = webhook_await_request(s_, ctx.cancellation);
    co_return co_await std::move(waiting);
  }

 private:
  WebhookSettings s_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_webhook_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kTypeName, webhook_declared(), config));
  return std::make_unique<WebhookNode>(webhook_settings_of(*made));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> webhook_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kTypeName, "http"), {},
                                             node_outputs("HTTP method", "Query parameters")),
                         webhook_declared()),
      &make_webhook_node);
}

}  // namespace verided::nodes::http_nodes

#include "velder/server/internal/request_reader.hpp"

#include <algorithm>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace verided::velder::server::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using Parser = bhttp::request_parser<bhttp::string_body>;
using Message = bhttp::request<bhttp::string_body>;
using Kind = ReadOutcome::Kind;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kBodyTooLarge =
    "Failed to buffer the request body: length limit exceeded";
// Room for the chunk size itself (hex digits, their leading zeros) on a chunk-size line.
constexpr std::size_t kChunkSizeRoom = 64;

// One request being read: the parser and what the limits count.
struct RequestRead {
  Connection& conn;
  beast::flat_buffer& buffer;
  const ReadLimits& limits;
  Parser parser;
  std::size_t head_bytes = 0;
  std::size_t head_fields = 0;
  std::size_t extension_bytes = 0;
  bool extensions_over = false;
};

ReadOutcome refused(std::uint16_t status, std::string_view text, bool unread_input) {
  ReadOutcome out;
  out.kind = Kind::Refused;
  out.refusal = Response::text(status, std::string(text));
  out.unread_input = unread_input;
  return out;
}

std::string_view pending_text(const beast::flat_buffer& buffer) {
  auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `fn` with each element of a comma-separated field value, trimmed, empty ones skipped.
template <class Fn>
void for_each_element(std::string_view value, Fn fn) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view element = trim_ows(value.substr(0, comma));
    if (!element.empty()) fn(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// ---- the head ----

ReadOutcome head_refusal(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit)
    return refused(431, "Request Header Fields Too Large", true);
  // A declared length over the limit is refused before any of the body is read.
  if (ec == bhttp::error::body_limit) return refused(413, kBodyTooLarge, true);
  return refused(400, "Bad Request", true);
}

// What parsing the buffered bytes came to.
enum class Parse : std::uint8_t { Done, NeedMore, Refused };

// Parses what the buffer holds of the request line and header fields (a refusal goes to
// `out`).
Parse parse_head(RequestRead& r, ReadOutcome& out) {
  boost::system::error_code ec;
  const std::size_t used = r.parser.put(r.buffer.data(), ec);
  r.buffer.consume(used);
  r.head_bytes += used;
  if (!ec && r.parser.is_header_done()) {
    // The parser bounds the request line and the fields each; the limit is for both.
    if (r.head_bytes <= r.limits.max_header) return Parse::Done;
    out = refused(431, "Request Header Fields Too Large", true);
    return Parse::Refused;
  }
  if (!ec || ec == bhttp::error::need_more) return Parse::NeedMore;
  out = head_refusal(ec);
  return Parse::Refused;
}

// ---- framing checks on the head ----

// uri-host [ ":" port ]: unreserved, percent-encoded and sub-delimiter characters, and the
// colons and brackets of an IP literal and a port.
bool host_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~%!$&'()*+,;=:[]").find(ch) != std::string_view::npos;
  });
}

std::optional<std::string_view> host_fault(const Message& msg) {
  const auto [first, last] = msg.equal_range(bhttp::field::host);
  if (first == last) {
    if (msg.version() >= 11) return "Bad Request: missing Host header";
    return std::nullopt;
  }
  if (std::next(first) != last) return "Bad Request: more than one Host header";
  if (!host_value_ok(first->value())) return "Bad Request: invalid Host header";
  return std::nullopt;
}

// The transfer codings: chunked must come last (else the body's length is unknown and the
// connection cannot go on), and no other coding is implemented.
std::optional<ReadOutcome> coding_refusal(const Parser& parser) {
  const Message& msg = parser.get();
  const auto [first, last] = msg.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (msg.version() < 11)
    return refused(400, "Bad Request: Transfer-Encoding in an HTTP/1.0 request", true);
  if (!parser.chunked())
    return refused(400, "Bad Request: the final transfer coding is not chunked", true);
  bool other = false;
  for (auto it = first; it != last; ++it) {
    for_each_element(it->value(), [&](std::string_view coding) {
      const std::string_view name = trim_ows(coding.substr(0, coding.find(';')));
      other = other || !beast::iequals(name, "chunked");
    });
  }
  if (other) return refused(501, "Not Implemented: transfer coding", true);
  return std::nullopt;
}

std::optional<ReadOutcome> framing_refusal(const Parser& parser) {
  if (auto fault = host_fault(parser.get())) return refused(400, *fault, true);
  if (!origin_form(parser.get().target())) return refused(400, "Bad Request", true);
  return coding_refusal(parser);
}

// ---- 100-continue ----

bool expects_continue(const Message& msg) {
  if (msg.version() < 11) return false;  // an HTTP/1.0 client cannot take a 100
  const auto it = msg.find(bhttp::field::expect);
  if (it == msg.end()) return false;
  bool found = false;
  for_each_element(it->value(),
                   [&](std::string_view e) { found = found || beast::iequals(e, "100-continue"); });
  return found;
}

bool body_follows(const Parser& parser) {
  if (parser.is_done()) return false;
  if (parser.chunked()) return true;
  const auto length = parser.content_length();
  return length && *length > 0;
}

// A client that waits before sending its body is told to go on; not needed once some of
// the body is in.
bool continue_wanted(const RequestRead& r) {
  return r.buffer.size() == 0 && body_follows(r.parser) && expects_continue(r.parser.get());
}

// ---- the body ----

// The bytes a chunked body leaves unparsed while it waits for more: a chunk-size line (with
// its extensions) until its line end is in, or, once the last chunk's line is complete,
// that line and the trailer section until its blank line is in.
std::optional<ReadOutcome> pending_refusal(const RequestRead& r) {
  if (!r.parser.chunked()) return std::nullopt;
  std::string_view pending = pending_text(r.buffer);
  const std::size_t start =
      pending.starts_with("\r\n") ? 2 : 0;  // the end of the last chunk's data
  const std::size_t line_end = pending.find("\r\n", start);
  const std::size_t line = (line_end == std::string_view::npos ? pending.size() : line_end) - start;
  if (line > r.limits.max_chunk_extensions + kChunkSizeRoom)
    return refused(400, "Bad Request: chunk extensions too long", true);
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::size_t trailer = pending.size() - (line_end + 2);
  if (r.head_bytes + trailer > r.limits.max_header)
    return refused(431, "Request Header Fields Too Large", true);
  return std::nullopt;
}

ReadOutcome body_refusal(const RequestRead& r, const boost::system::error_code& ec) {
  if (ec == bhttp::error::body_limit) return refused(413, kBodyTooLarge, true);
  if (r.extensions_over) return refused(400, "Bad Request: chunk extensions too long", true);
  return refused(400, "Bad Request", true);
}

// Parses what the buffer holds of the body into the message (a refusal goes to `out`).
Parse parse_body(RequestRead& r, ReadOutcome& out) {
  while (!r.parser.is_done()) {
    if (r.buffer.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = r.parser.put(r.buffer.data(), ec);
      r.buffer.consume(used);
      if (ec && ec != bhttp::error::need_more) {
        out = body_refusal(r, ec);
        return Parse::Refused;
      }
      if (!ec && used > 0) continue;
    }
    if (auto over = pending_refusal(r)) {
      out = std::move(*over);
      return Parse::Refused;
    }
    return Parse::NeedMore;
  }
  return Parse::Done;
}

// The trailer fields (the parser adds them after the header fields) against what the head
// left of the header limit.
std::optional<ReadOutcome> trailer_refusal(const RequestRead& r) {
  if (!r.parser.chunked()) return std::nullopt;
  std::size_t index = 0;
  std::size_t bytes = 0;
  for (const auto& field : r.parser.get()) {
    if (index++ < r.head_fields) continue;
    bytes += field.name_string().size() + field.value().size() + 4;  // ": " and CRLF
  }
  if (r.head_bytes + bytes > r.limits.max_header)
    return refused(431, "Request Header Fields Too Large", false);
  return std::nullopt;
}

// ---- the request ----

std::size_t field_count(const Message& msg) {
  return static_cast<std::size_t>(std::distance(msg.begin(), msg.end()));
}

// The request with the header fields only; trailer fields are dropped, never merged.
void fill_request(RequestRead& r, ReadOutcome& out) {
  Message msg = r.parser.release();
  out.kind = Kind::Request;
  out.version = msg.version();
  out.keep_alive = msg.keep_alive();
  out.head = msg.method() == bhttp::verb::head;
  // The target was checked before the body was read: it is in a form the server routes.
  Request& req = out.request;
  req = Request::make(std::string(msg.method_string()), std::string(msg.target()), std::move(msg.body()));
  req.headers.reserve(r.head_fields);
  std::size_t index = 0;
  for (const auto& field : msg) {
    if (index++ == r.head_fields) break;
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
}

}  // namespace

async::Task<void> read_request(Connection& conn, beast::flat_buffer& buffer,
                               const ReadLimits& limits, std::optional<Clock::time_point> accepted,
                               ReadOutcome& out) {
  RequestRead r{conn, buffer, limits, Parser{}};
  r.parser.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_header, UINT32_MAX)));
  r.parser.body_limit(limits.max_body);
  auto on_chunk_header = [&r](std::uint64_t, auto extensions, boost::system::error_code& ec) {
    r.extension_bytes += extensions.size();
    if (r.extension_bytes <= r.limits.max_chunk_extensions) return;
    r.extensions_over = true;
    ec = bhttp::error::bad_chunk_extension;
  };
  r.parser.on_chunk_header(on_chunk_header);
  out.kind = Kind::Closed;

  // The first byte: a connection that ends or stays silent is closed without an answer.
  std::optional<Clock::time_point> head_due;
  if (accepted) head_due = *accepted + limits.header_timeout;
  if (buffer.size() == 0) {
    const Clock::time_point due = head_due ? *head_due : Clock::now() + limits.idle_timeout;
    if (co_await read_some_until(conn, buffer, due)) co_return;
  }

  // The head, within the header time-out (from the first read that left it incomplete).
  r.parser.eager(false);
  Parse step = parse_head(r, out);
  while (step == Parse::NeedMore) {
    if (!head_due) head_due = Clock::now() + limits.header_timeout;
    const auto ec = co_await read_some_until(conn, buffer, *head_due);
    if (ec == asio::error::timed_out) out = refused(408, "Request Timeout", false);
    if (ec) co_return;
    step = parse_head(r, out);
  }
  if (step == Parse::Refused) co_return;
  r.head_fields = field_count(r.parser.get());
  if (auto refusal = framing_refusal(r.parser)) {
    out = std::move(*refusal);
    co_return;
  }

  if (continue_wanted(r)) {
    boost::system::error_code ec;
    co_await asio::async_write(*conn.socket, asio::buffer(kContinue.data(), kContinue.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }

  // The body, each read within the idle time-out.
  r.parser.eager(true);
  step = parse_body(r, out);
  while (step == Parse::NeedMore) {
    const auto ec = co_await read_some_until(conn, buffer, Clock::now() + limits.idle_timeout);
    if (ec == asio::error::timed_out) out = refused(408, "Request Timeout", false);
    if (ec) co_return;
    step = parse_body(r, out);
  }
  if (step == Parse::Refused) co_return;
  if (auto refusal = trailer_refusal(r)) {
    out = std::move(*refusal);
    co_return;
  }
  fill_request(r, out);
}

}  // namespace verided::velder::server::internal

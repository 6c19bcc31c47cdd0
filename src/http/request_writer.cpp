#include "http/internal/exchange.hpp"

#include <cstdint>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <fmt/format.h>

namespace verided::http::detail {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

using RequestHead = bhttp::request<bhttp::empty_body>;

// The head's fields in the order they go out: `Host`, the defaults the hop does not
// set itself, Basic credentials from the URL unless the hop carries its own
// `Authorization`, then the hop's headers (a `Host` among them is dropped). Beast's field list trims values as the
// serializer would send them.
void fill_head(RequestHead& head, const Hop& hop, const Headers& default_headers,
               const Connection& conn) {
  const url::Url& u = hop.url;
  auto verb = bhttp::string_to_verb(hop.method);
  if (verb == bhttp::verb::unknown) {
    head.method_string(hop.method);
  } else {
    head.method(verb);
  }
  if (conn.via_proxy) {
    head.target(u.href_without_fragment());
  } else {
    head.target(u.path_and_query());
  }
  head.version(11);
  std::string host = u.hostname();
  if (u.port()) {
    host += ':';
    host += std::to_string(*u.port());
  }
  head.set(bhttp::field::host, host);
  for (const auto& h : default_headers) {
    if (!hop.headers.contains(h.name) && !iequals(h.name, "host")) head.insert(h.name, h.value);
  }
  if (u.has_credentials() && !hop.headers.contains("Authorization")) {
    head.set(bhttp::field::authorization, basic_credentials(u));
  }
  // One Host, the URL's: the egress guard judged that host, and a second or different Host
  // field would be refused by a strict server or reach another virtual host behind the
  // address that was admitted.
  for (const auto& h : hop.headers) {
    if (!iequals(h.name, "host")) head.insert(h.name, h.value);
  }
  if (conn.via_proxy && !conn.proxy_authorization.empty()) {
    head.set(bhttp::field::proxy_authorization, conn.proxy_authorization);
  }
}

// The head as HTTP/1.1 text: the request line, one line per field, an empty line.
std::string head_text(const RequestHead& head) {
  std::string out;
  std::size_t size = head.method_string().size() + head.target().size() + 13;
  for (const auto& f : head) size += f.name_string().size() + f.value().size() + 4;
  out.reserve(size);
  out.append(head.method_string()).append(" ").append(head.target()).append(" HTTP/1.1\r\n");
  for (const auto& f : head) out.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
  out.append("\r\n");
  return out;
}

// The size line that opens one chunk of chunked transfer coding.
std::string chunk_frame(std::size_t size) { return fmt::format("{:x}\r\n", size); }

}  // namespace

asio::awaitable<Result<void, ExchangeError>> write_request(Connection& conn, const Hop& hop,
                                                          const Headers& default_headers,
                                                          const Deadline& d) {
  const url::Url& u = hop.url;
  RequestHead head;
  fill_head(head, hop, default_headers, conn);
  conn.set_deadline(d);
  if (!hop.body_stream) {
    bool needs_length = !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (needs_length) head.content_length(hop.body.size());
    std::string text = head_text(head);
    // Fields that ask for chunked coding get it, framed as Beast's serializer frames a
    // whole body: one chunk, then the last chunk.
    static constexpr std::string_view kAfterOnlyChunk = "\r\n0\r\n\r\n";
    const bool chunked = head.chunked();
    if (chunked) text += chunk_frame(hop.body.size());
    auto writing = conn.write({asio::buffer(text), asio::buffer(hop.body),
                               chunked ? asio::buffer(kAfterOnlyChunk.data(), kAfterOnlyChunk.size())
                                       : asio::const_buffer()});
    const IoOutcome wrote = co_await std::move(writing);
    if (wrote.ec) co_return unexpected(ExchangeError{io_error(wrote.ec, u, d), true});
    co_return Result<void, ExchangeError>{};
  }

  auto size = hop.body_stream->size();
  if (size) {
    head.content_length(*size);
  } else {
    head.chunked(true);
  }
  const std::string text = head_text(head);
  auto writing_head = conn.write({asio::buffer(text), asio::const_buffer(), asio::const_buffer()});
  const IoOutcome wrote_head = co_await std::move(writing_head);
  if (wrote_head.ec) co_return unexpected(ExchangeError{io_error(wrote_head.ec, u, d), true});
  std::uint64_t sent = 0;
  while (true) {
    auto reading = hop.body_stream->next_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return unexpected(ExchangeError{std::move(chunk.error()), false});
    if (chunk->empty()) break;
    sent += chunk->size();
    if (size && sent > *size) {
      co_return unexpected(ExchangeError{
          HttpError(HttpError::Kind::Body, "request body source failed",
                    {fmt::format("the body is longer than its declared size of {} bytes", *size)}),
          false});
    }
    conn.set_deadline(d);
    const std::string frame = size ? std::string() : chunk_frame(chunk->size());
    const std::string_view end = size ? "" : "\r\n";
    auto writing = conn.write({asio::buffer(frame), asio::buffer(*chunk), asio::buffer(end.data(), end.size())});
    const IoOutcome wrote = co_await std::move(writing);
    if (wrote.ec) co_return unexpected(ExchangeError{io_error(wrote.ec, u, d), false});
  }
  if (size && sent != *size) {
    co_return unexpected(ExchangeError{
        HttpError(HttpError::Kind::Body, "request body source failed",
                  {fmt::format("the body ended after {} of its declared {} bytes", sent, *size)}),
        false});
  }
  if (!size) {
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    auto writing = conn.write({asio::buffer(kLastChunk.data(), kLastChunk.size()), asio::const_buffer(), asio::const_buffer()});
    const IoOutcome wrote = co_await std::move(writing);
    if (wrote.ec) co_return unexpected(ExchangeError{io_error(wrote.ec, u, d), false});
  }
  co_return Result<void, ExchangeError>{};
}

}  // namespace verided::http::detail

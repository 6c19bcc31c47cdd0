/*
 * Reads a response body through Beast's parser, one piece at a time or whole, and decides what
 * becomes of the connection afterwards. An empty string marks the end of the body. Once `done` is
 * set the connection has been pooled or closed, so later reads return at once without touching it.
 * ResponseStream itself only forwards to its Impl.
 */
#include "http/internal/response_stream.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

namespace verided::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using detail::display_url;

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

void ResponseStream::Impl::finish() {
  done = true;
  // Bytes left in the buffer would be taken for the start of the next response, so such a
  // connection is closed below instead of pooled.
  if (conn && parser->keep_alive() && conn->buffer().size() == 0 && pool) {
    // An idle connection has no deadline: the next request sets its own.
    conn->set_deadline(detail::Deadline{});
    pool->put(std::move(conn), *context);
  }
  conn.reset();
}

std::size_t ResponseStream::Impl::next_chunk_room() const {
  // A body of known length is read in pieces of its size, so that a short body costs a
  // short string.
  if (auto remaining = parser->content_length_remaining(); remaining && *remaining > 0)
    return static_cast<std::size_t>(std::min<std::uint64_t>(*remaining, kChunkSize));
  return kChunkSize;
}

asio::awaitable<Result<std::string, HttpError>> ResponseStream::Impl::next_chunk() {
  if (done) co_return std::string();
  if (parser->is_done()) {
    finish();
    co_return std::string();
  }
  std::string chunk;
  // The parser writes the bytes; nothing needs zeroing first.
  chunk.resize_and_overwrite(next_chunk_room(), [](char*, std::size_t n) { return n; });
  while (true) {
    // The parser advances data and shrinks size as it writes, so both are set again on each pass.
    auto& body = parser->get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    // What has arrived already is parsed without suspending; the connection is read only
    // when that is not enough.
    boost::system::error_code ec = detail::parse_buffered(*conn, *parser);
    if (ec == bhttp::error::need_more) {
      conn->set_deadline(deadline);
      auto reading = detail::read_some_into(*conn, *parser);
      ec = co_await std::move(reading);
    }
    // need_buffer only says that the piece is full, which is not a failure.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      done = true;
      conn.reset();
      co_return unexpected(detail::io_error(ec, *url, deadline));
    }
    // With 65,536 bytes of room and 65,036 still free, 500 were written. Zero can mean that only
    // chunk framing was parsed, so the loop goes round again.
    std::size_t n = chunk.size() - parser->get().body().size;
    if (parser->is_done()) finish();
    if (n > 0) {
      chunk.resize(n);
      co_return chunk;
    }
    if (done) co_return std::string();
  }
}

asio::awaitable<Result<std::string, HttpError>> ResponseStream::Impl::read_to_end() {
  std::string out;
  while (true) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return unexpected(std::move(chunk.error()));
    if (chunk->empty()) co_return out;
    // Checked before appending, so `out` never grows past the limit; a body of exactly max_body
    // bytes is accepted.
    if (max_body && out.size() + chunk->size() > *max_body) {
      done = true;
      conn.reset();
      co_return unexpected(HttpError(
          HttpError::Kind::BodyTooLarge,
          fmt::format("response body from {} exceeds the limit of {} bytes", display_url(*url),
                      *max_body)));
    }
    if (out.empty()) {
      out = std::move(*chunk);
    } else {
      out += *chunk;
    }
  }
}

asio::awaitable<void> ResponseStream::Impl::drain() {
  std::size_t seen = 0;
  while (!done && seen <= detail::kRedirectDrainLimit) {
    auto chunk = co_await next_chunk();
    if (!chunk || chunk->empty()) break;
    seen += chunk->size();
  }
  // Does nothing when finish() has already pooled the connection; otherwise the body was too long
  // or failed, and this closes it.
  conn.reset();
}

// ---------------------------------------------------------------------------
// ResponseStream

ResponseStream::ResponseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying or replacing the unique_ptr needs the complete Impl type.
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const { return impl_->status; }
const std::string& ResponseStream::reason() const { return impl_->reason; }
const Headers& ResponseStream::headers() const { return impl_->headers; }
const url::Url& ResponseStream::url() const { return *impl_->url; }

asio::awaitable<Result<std::string, HttpError>> ResponseStream::next_chunk() {
  return impl_->next_chunk();
}

asio::awaitable<Result<std::string, HttpError>> ResponseStream::read_to_end() {
  return impl_->read_to_end();
}

}  // namespace verided::http

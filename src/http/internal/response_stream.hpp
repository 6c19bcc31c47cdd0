// Internal to the HTTP client: a response whose head has been read, and the reading of
// its body. The exchange that sends a request (http_client.cpp) makes it; reading the
// body lives in response_stream.cpp so that each of the two compiles the Beast
// operations it needs and no more.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/execution_context.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/http_client.hpp"
#include "http/internal/connection.hpp"

namespace verided::http {

namespace detail {

using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// A redirect's body is read and dropped up to this size so that its connection can be
// reused; a longer one closes the connection instead.
inline constexpr std::size_t kRedirectDrainLimit = 64 * 1024;

}  // namespace detail

struct ResponseStream::Impl {
  std::shared_ptr<detail::Pool> pool;
  boost::asio::execution_context* context = nullptr;
  std::unique_ptr<detail::Connection> conn;
  std::unique_ptr<detail::Parser> parser;
  int status = 0;
  std::string reason;
  Headers headers;
  std::optional<url::Url> url;
  detail::Deadline deadline;
  std::optional<std::size_t> max_body;
  bool done = false;

  // Hands the connection back when the server keeps it open and nothing unread is
  // left in it.
  void finish();
  // How much the next piece of the body may hold.
  std::size_t next_chunk_room() const;
  async::Task<Result<std::string, HttpError>> next_chunk();
  async::Task<Result<std::string, HttpError>> read_to_end();
  // Reads and drops the rest of a short body so that the connection can be reused.
  async::Task<void> drain();
};

}  // namespace verided::http

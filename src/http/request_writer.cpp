#include "http/internal/exchange.hpp"

#include <cstdint>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "core/value.hpp"
#include "url/percent_encoding.hpp"

namespace verided::http::detail {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

asio::awaitable<Result<void, ExchangeError>> write_request(Connection& conn, const Hop& hop,
                                                          const Headers& default_headers,
                                                          const Deadline& d) {
  const url::Url& u = hop.url;
  auto fill = [&](auto& msg) {
    auto verb = bhttp::string_to_verb(hop.method);
    if (verb == bhttp::verb::unknown) {
      msg.method_string(hop.method);
    } else {
      msg.method(verb);
    }
    msg.target(u.path_and_query());
    msg.version(11);
    msg.set(bhttp::field::host,
            u.port() ? fmt::format("{}:{}", u.hostname(), *u.port()) : u.hostname());
    for (const auto& h : default_headers) {
      if (!hop.headers.contains(h.name)) msg.insert(h.name, h.value);
    }
    if (u.has_credentials() && !hop.headers.contains("Authorization")) {
      std::string userinfo =
          url::percent_decode(u.username()) + ":" + url::percent_decode(u.password());
      msg.set(bhttp::field::authorization, "Basic " + core::base64_encode(userinfo));
    }
    for (const auto& h : hop.headers) msg.insert(h.name, h.value);
  };

  conn.set_deadline(d);
  boost::system::error_code ec;
  if (!hop.body_stream) {
    bhttp::request<bhttp::string_body> msg;
    fill(msg);
    msg.body() = hop.body;
    bool needs_length = !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" ||
                        hop.method == "PATCH";
    if (needs_length) msg.content_length(hop.body.size());
    co_await bhttp::async_write(conn.stream(), msg, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(ExchangeError{io_error(ec, u, d), true});
  } else {
    bhttp::request<bhttp::empty_body> msg;
    fill(msg);
    auto size = hop.body_stream->size();
    if (size) {
      msg.content_length(*size);
    } else {
      msg.chunked(true);
    }
    bhttp::request_serializer<bhttp::empty_body> sr(msg);
    co_await bhttp::async_write_header(conn.stream(), sr,
                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(ExchangeError{io_error(ec, u, d), true});
    std::uint64_t sent = 0;
    while (true) {
      auto chunk = co_await hop.body_stream->next_chunk();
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
      if (size) {
        co_await asio::async_write(conn.stream(), asio::buffer(*chunk),
                                   asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await asio::async_write(conn.stream(), bhttp::make_chunk(asio::buffer(*chunk)),
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) co_return unexpected(ExchangeError{io_error(ec, u, d), false});
    }
    if (size && sent != *size) {
      co_return unexpected(ExchangeError{
          HttpError(HttpError::Kind::Body, "request body source failed",
                    {fmt::format("the body ended after {} of its declared {} bytes", sent, *size)}),
          false});
    }
    if (!size) {
      co_await asio::async_write(conn.stream(), bhttp::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return unexpected(ExchangeError{io_error(ec, u, d), false});
    }
  }

  co_return Result<void, ExchangeError>{};
}

}  // namespace verided::http::detail

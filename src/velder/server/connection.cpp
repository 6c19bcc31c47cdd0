#include "velder/server/internal/connection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>

namespace verided::velder::server::internal {

namespace asio = boost::asio;

namespace {

// Reads take what fits the buffer, up to this much: an idle connection keeps a small buffer.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

void Connection::expire_if_due(Clock::time_point now) {
  const Clock::rep due = deadline.load(std::memory_order_relaxed);
  if (due == 0 || due > now.time_since_epoch().count()) return;
  deadline.store(0, std::memory_order_relaxed);
  timed_out = true;
  boost::system::error_code ignored;
  socket->cancel(ignored);
}

async::Task<boost::system::error_code> read_some_until(Connection& conn,
                                                       boost::beast::flat_buffer& buffer,
                                                       Clock::time_point deadline) {
  conn.timed_out = false;
  conn.deadline.store(
      deadline == Clock::time_point::max() ? 0 : deadline.time_since_epoch().count(),
      std::memory_order_relaxed);
  boost::system::error_code ec;
  const std::size_t n = co_await conn.socket->async_read_some(
      buffer.prepare(boost::beast::read_size(buffer, kReadChunk)),
      asio::redirect_error(asio::use_awaitable, ec));
  conn.deadline.store(0, std::memory_order_relaxed);
  buffer.commit(n);
  // A cancel that came after the read had completed found nothing to end: the bytes count.
  if (ec == asio::error::operation_aborted && conn.timed_out) ec = asio::error::timed_out;
  conn.timed_out = false;
  co_return ec;
}

void close_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace verided::velder::server::internal

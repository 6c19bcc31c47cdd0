// One accepted connection as the serve loop, the drain and the deadline watch share it,
// and the timed read every wait on the wire goes through.
//
// Time limits: before a read that must end in time the serve loop arms the connection's
// deadline; the server's watch looks at every deadline a few times per time-out and, on
// the connection's strand, cancels the read of one that has passed. One clock read per
// read and no timer per request keep this off the request path.
//
// Threads: everything but `deadline` is touched only on the connection's strand;
// `deadline` is also read by the watch.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>

#include "async/task.hpp"

namespace verided::velder::server::internal {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::make_shared<tcp::socket>(std::move(s))) {}

  // Bound to the connection's strand; shared with a takeover so a forced close reaches it.
  std::shared_ptr<tcp::socket> socket;
  bool busy = false;        // a request is being answered
  bool taken_over = false;  // a stream or upgraded connection
  // When the timed read in progress must end (Clock ticks); 0 while none is timed.
  std::atomic<Clock::rep> deadline{0};
  // The watch cancelled the timed read in progress.
  bool timed_out = false;

  // Cancels the timed read when its deadline has passed by `now` (on the strand).
  void expire_if_due(Clock::time_point now);
};

// Reads what has arrived into `buffer` (as much as its free room holds, at least 512 bytes
// and at most 64 KiB). A read still waiting at `deadline`
// is cancelled and ends with asio::error::timed_out; Clock::time_point::max() waits for
// ever.
async::Task<boost::system::error_code> read_some_until(Connection& conn,
                                                       boost::beast::flat_buffer& buffer,
                                                       Clock::time_point deadline);

void close_socket(tcp::socket& socket);

}  // namespace verided::velder::server::internal

// Starting a task as the bottom of an Asio thread of execution on the calling thread at once,
// with `ex` as the executor of every later step. co_spawn would hand the start to the
// executor first and, for a task that ends without suspending, hand its end to the executor
// once more: the runtime's blocking calls, its detached tasks and the loop queue want
// neither. The thread of execution is Asio's own (its detail namespace), the one co_spawn
// builds as well.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>

#include "async/task.hpp"

namespace verided::async::internal {

using EntryPoint =
    boost::asio::awaitable<boost::asio::detail::awaitable_thread_entry_point, boost::asio::any_io_executor>;

// Runs `task` to its end; an exception that ends it is logged as `failure` (the runtime's
// error event, with the exception's text).
EntryPoint log_failure_after(Task<void> task, const char* failure);

inline void launch_now(boost::asio::any_io_executor ex, EntryPoint entry) {
  boost::asio::cancellation_slot none;
  boost::asio::detail::awaitable_thread<boost::asio::any_io_executor>(std::move(entry), std::move(ex), none,
                                                                      boost::asio::cancellation_state(none))
      .launch();
}

}  // namespace verided::async::internal

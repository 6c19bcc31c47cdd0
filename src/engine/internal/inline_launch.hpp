// Starting a coroutine as a thread of execution of its own, at once, on the calling thread.
// Internal to the engine's .cpp files.
//
// co_spawn always posts the completion of what it starts, even when the coroutine finished
// without ever suspending, which costs a trip through the scheduler for every node of a
// run. `launch_inline` runs the entry point on the calling thread until it completes or
// first suspends, so a node body that completes synchronously is done when it returns;
// one that suspends goes on as its own thread on `ex`, like a spawned one. It must be
// called on `ex` (the run's strand): the entry point's later steps run there.
//
// An entry point is a coroutine returning `EntryPoint`. It must not let an exception
// escape (it reports failures itself): nothing would catch it once it has suspended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>

#include "async/strand_signal.hpp"

namespace verided::engine::internal {

namespace asio = boost::asio;
using async::Executor;

using EntryPoint = asio::awaitable<asio::detail::awaitable_thread_entry_point, Executor>;

inline void launch_inline(const Executor& ex, EntryPoint entry) {
  asio::detail::awaitable_thread<async::Executor> thread(std::move(entry), ex, asio::cancellation_slot(),
                                                  asio::cancellation_state());
  thread.launch();
}

}  // namespace verided::engine::internal

// Task<T>: the coroutine type of every asynchronous operation (an Asio awaitable).
// This header is deliberately light: it pulls in only the awaitable itself, so node,
// store and binding code can define coroutines without paying for timers or sockets.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace verided::async {

template <class T>
using Task = boost::asio::awaitable<T>;

// A task that gives `value` as soon as it is awaited, for a function that returns a task
// and has its answer before any work starts (a refusal, say).
template <class T>
Task<T> ready(T value) {
  co_return value;
}

}  // namespace verided::async

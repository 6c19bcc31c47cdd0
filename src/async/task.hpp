// Task<T>: the coroutine type of every asynchronous operation (an Asio awaitable).
// This header is deliberately light: it pulls in only the awaitable itself, so node,
// store and binding code can define coroutines without paying for timers or sockets.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace verided::async {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace verided::async

// Runs a blocking body on a worker of a runtime, so that it calls in from inside that
// runtime, and returns what the body returns.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"

namespace verided::vantor::sync_runtime::testing {

template <class F>
auto inside(async::Runtime& ambient, F body) {
  // A plain caller drives a task's first steps itself: the task moves to a worker first.
  auto task = [](boost::asio::any_io_executor workers, F body) -> async::Task<decltype(body())> {
    co_await boost::asio::post(workers, boost::asio::use_awaitable);
    co_return body();
  };
  return ambient.block_on(task(ambient.executor(), std::move(body)));
}

}  // namespace verided::vantor::sync_runtime::testing

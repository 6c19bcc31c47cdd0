// Runs a blocking body on a worker of a runtime, so that it calls in from inside that
// runtime, and returns what the body returns.
#pragma once

#include <utility>

#include "async/runtime.hpp"

namespace verided::vantor::sync_runtime::testing {

template <class F>
auto inside(async::Runtime& ambient, F body) {
  auto task = [](F body) -> async::Task<decltype(body())> { co_return body(); };
  return ambient.block_on(task(std::move(body)));
}

}  // namespace verided::vantor::sync_runtime::testing

// Runs a task to completion on a small shared runtime, for tests that drive stores, buses
// and the terminal transition directly.
#pragma once

#include <memory>

#include "async/runtime.hpp"

namespace verided::async::testing {

inline Runtime& test_runtime() {
  static std::shared_ptr<Runtime> rt = *Runtime::create({.flavour = RuntimeFlavour::MultiThread, .worker_threads = 4});
  return *rt;
}

template <class T>
T run_task(Task<T> task) {
  return test_runtime().block_on(std::move(task));
}

}  // namespace verided::async::testing

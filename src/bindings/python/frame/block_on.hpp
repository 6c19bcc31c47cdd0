// The blocking bridge as binding methods use it: called with the interpreter lock held
// and the arguments already converted, it saves and zeroes the nesting count, releases
// the lock for the whole operation, runs the task to completion on the owning runtime
// (async::Runtime::block_on picks the right way for the calling thread), takes the lock
// back and applies the deferred pool. The result, or the task's exception, is returned
// with the lock held; the binding turns an exception into PanicException.
#pragma once

#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "async/runtime.hpp"

namespace verided::py {

template <class T>
T block_on(async::Runtime& runtime, async::Task<T> task) {
  GilRelease unlocked;
  return runtime.block_on(std::move(task));
}

}  // namespace verided::py

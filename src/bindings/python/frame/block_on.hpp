// The blocking bridge as binding methods use it: called with the interpreter lock held
// and the arguments already converted, it saves and zeroes the nesting count, releases
// the lock for the whole operation, runs the task to completion on the owning runtime
// (async::Runtime::block_on picks the right way for the calling thread), takes the lock
// back and applies the deferred pool. The result, or the task's exception, is returned
// with the lock held; the binding turns an exception into PanicException.
//
// With a SignalWatch (signal_watch.hpp) the caller's pending signals are handled while it
// waits: the same bridge runs on a helper thread holding the caller's clearance slots, and
// the caller waits in slices, checking the signals between them. On a thread inside a
// runtime (never one that handles signals), or when the helper cannot start, it is the
// plain bridge.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/signal_watch.hpp"
#include "async/runtime.hpp"

namespace verided::py {

template <class T>
T block_on(async::Runtime& runtime, async::Task<T> task) {
  GilRelease unlocked;
  return runtime.block_on(std::move(task));
}

template <class T>
T block_on(async::Runtime& runtime, async::Task<T> task, SignalWatch& watch) {
  if (async::Runtime::current() != nullptr) return block_on(runtime, std::move(task));
  if constexpr (std::is_void_v<T>) {
    if (!signal_watch_detail::run_watched([&] { runtime.block_on(std::move(task)); }, watch))
      block_on(runtime, std::move(task));
  } else {
    std::optional<T> out;
    if (!signal_watch_detail::run_watched([&] { out.emplace(runtime.block_on(std::move(task))); }, watch))
      return block_on(runtime, std::move(task));
    return std::move(*out);
  }
}

}  // namespace verided::py

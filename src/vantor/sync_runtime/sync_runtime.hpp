// The blocking bridge of the database framework: runs one asynchronous operation to
// completion on the runtime that owns its resources, for a caller that blocks.
//
// On a thread outside any runtime (a thread whose runtime context has already been torn
// down counts as outside) the operation runs with no extra thread, no event and no copy.
// On any thread inside a runtime, whatever that runtime's flavour, the operation goes to
// one scoped offload thread: the DEBUG event "offloading to owning runtime" (target
// "verided_vantor::sync_runtime", field `ambient` "CurrentThread" or "MultiThread"), the
// calling thread's clearance verdict installed on the offload thread for the duration,
// the offload thread joined before the call returns. The bridge never hands a worker's
// place over to another thread: a worker of a multi-threaded runtime waits too.
//
// The same offload routine serves the generic `async::Runtime::block_on` for a caller
// inside a single-threaded runtime, so the caller's clearance reaches every offloaded
// operation of every area.
//
// Any thread.
#pragma once

#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"

namespace verided::vantor::sync_runtime {

// Returns exactly what the operation returns (its value or its error, unchanged).
// Throws std::runtime_error when the owning runtime is shut down before the operation
// completes, or "failed to spawn thread: {}" when the offload thread cannot start (the
// operation has then not run).
template <class T>
T run_on_owning_runtime(async::Runtime& owning, async::Task<T> operation) {
  return owning.block_on_offloaded(std::move(operation));
}

}  // namespace verided::vantor::sync_runtime

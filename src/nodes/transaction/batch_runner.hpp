// The batch processor's engine: items run through a per-item step in consecutive batches,
// each item a task of its own, at most `concurrency` of them in work at once (a fair
// semaphore shared by the execution's tasks), outcomes collected in item order. Under
// "stop" collection ends at the first failure and no further batch starts; under "retry"
// a failed item is tried again after 1, 2, 4, ... 64 ms, holding its permit throughout.
//
// The step is called from the runtime's worker threads, concurrently for the items of a
// batch: it must be safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::nodes::transaction {

// One item's work: its result, or the failure message.
using BatchItemStep = std::function<async::Task<Result<core::Value, std::string>>(core::Value)>;

struct BatchSettings {
  std::int64_t batch_size = 100;   // clamped to at least 1
  std::int64_t concurrency = 4;    // clamped to 1 .. 2^61 - 1
  std::string on_error = "continue";
  std::int64_t retry_attempts = 3;  // clamped to at least 0
};

struct BatchOutcome {
  std::int64_t processed = 0;
  std::int64_t failed = 0;
  core::Array results;  // item results, in item order
  core::Array errors;   // {"error": message}, in item order
};

// Runs the items; must be awaited on a runtime's executor. Once `cancellation` is
// cancelled, an item that fails is not retried again.
async::Task<BatchOutcome> run_batches(core::Array items, BatchSettings settings, BatchItemStep step,
                                      async::CancellationToken cancellation);

}  // namespace verided::nodes::transaction

// Races an operation against a deadline. The operation starts at once on the awaiting
// task's executor and gets its first chance to complete before the deadline is looked
// at; when the deadline comes first its token is cancelled and it is left to run by
// itself (detached, never awaited). The operation reports through state it owns, so an
// abandoned one never writes into a frame that is gone.
#pragma once

#include <chrono>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"

namespace verided::pellix::executor::internal {

// True when `op` finished first (an exception it ended with is thrown on here); false
// when `remaining` ran out first. A remaining time too large for the clock waits 30 years.
async::Task<bool> race_deadline(async::Task<void> op, std::chrono::nanoseconds remaining,
                                async::CancellationToken token);

}  // namespace verided::pellix::executor::internal

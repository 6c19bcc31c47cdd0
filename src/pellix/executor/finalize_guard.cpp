/*
 * Delivers the last outcome for a guard destroyed while still armed, as a spawned task on a live
 * runtime or else by running it to completion inside the destructor.
 */
#include "pellix/executor/finalize_guard.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "async/runtime.hpp"

namespace verided::pellix::executor {

namespace {

// The frame owns the hook, keeping it alive until finalize() ends, after the guard itself is gone.
async::Task<void> deliver(HookHandle hook, RunOutcome outcome) {
  auto finalizing = hook->finalize(std::move(outcome));
  co_await std::move(finalizing);
}

}  // namespace

FinalizeGuard::~FinalizeGuard() {
  if (!hook_) return;
  RunOutcome outcome = std::uncaught_exceptions() > 0 ? RunOutcome::panicked(kGuardPanickingText)
                                                       : RunOutcome::abandoned();
  HookHandle hook = std::move(hook_);
  try {
    async::Runtime* runtime = async::Runtime::current();
    if (runtime != nullptr && !runtime->is_shut_down()) {
      runtime->spawn(deliver(std::move(hook), std::move(outcome)));
      return;
    }
    boost::asio::io_context context;
    boost::asio::co_spawn(context, deliver(std::move(hook), std::move(outcome)), boost::asio::detached);
    // Blocks the destroying thread until the delivery has completed, since the context is local
    // and dies with this scope.
    context.run();
  } catch (...) {
    // A destructor must not throw; the hook's own failure is not the guard's to report.
  }
}

}  // namespace verided::pellix::executor

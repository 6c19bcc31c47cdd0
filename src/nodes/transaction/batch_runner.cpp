/*
 * Turns an array of items into one tally of results and errors. run_batches builds a common task
 * description once, then for each batch makes fresh slots, spawns a coroutine per item and waits
 * before it spawns the next batch. Each coroutine's completion handler writes its outcome into a
 * slot and sends the slot's index over a channel; the waiting side reads the slots in item order
 * and moves them into the tally. Tasks share the semaphore and the step through shared pointers,
 * so those that outlast the call still have both.
 */
#include "nodes/transaction/batch_runner.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/permit_semaphore.hpp"
#include "core/error.hpp"
#include "nodes/builtin_node.hpp"

namespace verided::nodes::transaction {

namespace batch_engine {

namespace asio = boost::asio;
using core::Value;
using ItemResult = Result<Value, std::string>;

constexpr std::int64_t kMaxPermits = 2305843009213693951;  // 2^61 - 1
// Caps the retry wait at 1 shifted by 6, which is 64 ms: n = 0 waits 1 ms, n = 6 waits 64 ms, and
// n = 7 still waits 64 ms.
constexpr std::int64_t kMaxBackoffExponent = 6;

// One batch: every task fills its own slot, then names it on the channel; a slot is read
// only once its name has been received.
struct BatchSlots {
  // The channel has room for n indices and each task sends one, so try_send finds space even when
  // nobody is receiving.
  BatchSlots(std::size_t n, asio::any_io_executor executor) : outcomes(n), arrived(std::move(executor), n) {}
  std::vector<std::optional<ItemResult>> outcomes;
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)> arrived;
};

struct ItemTask {
  Value item;
  std::string strategy;
  std::int64_t retry_attempts;
  std::shared_ptr<async::PermitSemaphore> permits;
  std::shared_ptr<const BatchItemStep> step;
  async::CancellationToken cancellation;
};

async::Task<ItemResult> attempt(const BatchItemStep& step, const Value& item) {
  // The step takes its Value by value, so it works on a copy and a retry starts from the unchanged
  // item.
  auto running = step(item);
  co_return co_await std::move(running);
}

async::Task<ItemResult> run_item(ItemTask task) {
  auto acquiring = task.permits->acquire();
  if (co_await std::move(acquiring) != async::PermitSemaphore::Outcome::Acquired)
    co_return std::unexpected(std::string("semaphore error: semaphore closed"));
  // Held until the coroutine ends, so the backoff waits below also count against the concurrency
  // limit.
  async::Permit permit(task.permits);
  if (task.strategy != "retry") {
    auto once = attempt(*task.step, task.item);
    co_return co_await std::move(once);
  }
  for (std::int64_t n = 0;; ++n) {
    auto trying = attempt(*task.step, task.item);
    ItemResult result = co_await std::move(trying);
    // n counts the retries already made: retry_attempts = 3 allows four attempts, with waits of 1,
    // 2 and 4 ms between them. An exception from the step skips this line and ends the task
    // without a retry.
    if (result || n >= task.retry_attempts || task.cancellation.is_cancelled()) co_return result;
    auto backoff = builtin::wait_millis(std::uint64_t{1} << std::min(n, kMaxBackoffExponent));
    co_await std::move(backoff);
  }
}

void spawn_batch(const std::shared_ptr<BatchSlots>& slots, const asio::any_io_executor& executor,
                 std::span<const Value> batch, const ItemTask& common) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ItemTask task = common;
    task.item = batch[i];
    asio::co_spawn(executor, run_item(std::move(task)),
                   [slots, i](std::exception_ptr failure, ItemResult result) {
                     // An exception becomes the failure of this item alone. The slot must be
                     // filled before its index is sent, because the receiver reads it on that
                     // signal.
                     slots->outcomes[i] = failure ? ItemResult(std::unexpected("task join error: " + exception_text(failure, "task ended abnormally")))
                                                  : std::move(result);
                     slots->arrived.try_send(boost::system::error_code(), i);
                   });
  }
}

void collect_one(BatchOutcome& out, ItemResult& outcome) {
  if (outcome) {
    ++out.processed;
    out.results.push_back(std::move(*outcome));
    return;
  }
  ++out.failed;
  out.errors.push_back(core::ValueMap{{"error", Value(outcome.error())}});
}

// Waits for the batch's outcomes in item order and gives how many are collected: all of
// them, or under "stop" those up to the first failure. Tasks not collected run to their end
// in the background; their outcomes are dropped.
async::Task<std::size_t> await_in_order(std::shared_ptr<BatchSlots> slots, bool stop_on_failure) {
  // Remembers indices that arrive early. If 2, 0, 1 arrive, item 0 takes two receives, item 1
  // takes one, and item 2 is ready without waiting.
  std::vector<bool> ready(slots->outcomes.size(), false);
  for (std::size_t next = 0; next < ready.size(); ++next) {
    while (!ready[next]) {
      auto receiving = slots->arrived.async_receive(asio::use_awaitable);
      ready[co_await std::move(receiving)] = true;
    }
    if (stop_on_failure && !slots->outcomes[next]->has_value()) co_return next + 1;
  }
  co_return ready.size();
}

}  // namespace batch_engine

async::Task<BatchOutcome> run_batches(core::Array items, BatchSettings settings, BatchItemStep step,
                                      async::CancellationToken cancellation) {
  namespace be = batch_engine;
  // At least 1, since the loop below advances by this amount and a step of zero would not end.
  const auto batch_size = static_cast<std::size_t>(std::max<std::int64_t>(settings.batch_size, 1));
  const auto permits = static_cast<std::uint64_t>(std::clamp<std::int64_t>(settings.concurrency, 1, be::kMaxPermits));
  const be::ItemTask common{core::Value(), settings.on_error, std::max<std::int64_t>(settings.retry_attempts, 0),
                            async::PermitSemaphore::create(permits),
                            std::make_shared<const BatchItemStep>(std::move(step)), std::move(cancellation)};
  const bool stop_on_failure = settings.on_error == "stop";
  auto executor = co_await boost::asio::this_coro::executor;
  BatchOutcome out;
  out.results.reserve(items.size());
  for (std::size_t start = 0; start < items.size(); start += batch_size) {
    // An execution the engine has given up on starts no further batch; nobody reads it.
    if (common.cancellation.is_cancelled()) break;
    const std::span<const core::Value> batch(items.data() + start, std::min(batch_size, items.size() - start));
    auto slots = std::make_shared<be::BatchSlots>(batch.size(), executor);
    be::spawn_batch(slots, executor, batch, common);
    auto waiting = be::await_in_order(slots, stop_on_failure);
    const std::size_t collected = co_await std::move(waiting);
    for (std::size_t i = 0; i < collected; ++i) be::collect_one(out, *slots->outcomes[i]);
    // The second test covers a failure in the batch's last slot: with three items and a failure at
    // index 2, collected is 3 and equals the batch size.
    if (collected < batch.size() || (stop_on_failure && out.failed > 0)) break;
  }
  co_return out;
}

}  // namespace verided::nodes::transaction

/*
 * Implements the queue on a deque guarded by one mutex: push appends at the back, while pop and
 * peek work from the front. Each operation fills a local result inside a locked block and returns
 * it after the block, so the lock is released before the coroutine finishes.
 */
#include "infra/stores/dead_letter_queue.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"

namespace verided::infra {

std::string DlqError::message() const {
  if (kind_ == Kind::Full) return fmt::format("dead letter queue is full (capacity: {})", capacity_);
  return fmt::format("DLQ error: {}", text_);
}

std::string DlqError::debug() const {
  // Doubled braces are fmt's escape for literal ones: a capacity of 1000 gives Full { capacity:
  // 1000 }.
  if (kind_ == Kind::Full) return fmt::format("Full {{ capacity: {} }}", capacity_);
  return fmt::format("Storage({})", core::text_forms::string_debug(text_));
}

async::Task<Result<bool, DlqError>> DeadLetterQueue::is_empty() {
  // Built on the virtual len(), so a queue that implements len() needs no version of its own.
  VERIDED_CO_TRY(n, co_await len());
  co_return *n == 0;
}

async::Task<Result<void, DlqError>> InMemoryDlq::push(DeadLetterEntry entry) {
  // Done before locking, so that generating the id does not hold up other callers.
  if (entry.id.empty()) entry.id = core::Uuid::new_v4().to_string();
  {
    std::lock_guard lock(mu_);
    // A full queue refuses the new entry and keeps the old ones. With capacity 2 the third push
    // fails until something is popped or removed.
    if (entries_.size() >= capacity_) co_return unexpected(DlqError::full(capacity_));
    entries_.push_back(std::move(entry));
  }
  co_return Result<void, DlqError>();
}

async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> InMemoryDlq::pop() {
  std::optional<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    if (!entries_.empty()) {
      out = std::move(entries_.front());
      entries_.pop_front();
    }
  }
  co_return out;
}

async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> InMemoryDlq::peek(std::size_t limit) {
  std::vector<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    // Entries stay queued. A limit above the size yields all of them, and 0 yields none.
    for (std::size_t i = 0; i < entries_.size() && i < limit; ++i) out.push_back(entries_[i]);
  }
  co_return out;
}

async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> InMemoryDlq::list(std::size_t limit) {
  co_return co_await peek(limit);
}

async::Task<Result<std::size_t, DlqError>> InMemoryDlq::len() {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    n = entries_.size();
  }
  co_return n;
}

async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> InMemoryDlq::remove(std::string id) {
  std::optional<DeadLetterEntry> out;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // Only the oldest match is taken, since push does not check ids for uniqueness. The loop
      // must stop after the erase, which invalidates the iterator.
      if (it->id == id) {
        out = std::move(*it);
        entries_.erase(it);
        break;
      }
    }
  }
  co_return out;
}

}  // namespace verided::infra

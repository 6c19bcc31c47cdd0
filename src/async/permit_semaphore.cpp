/*
 * Hands out a counted number of permits to coroutines in arrival order. An acquirer takes a free
 * permit at once or queues a waiter and sleeps on its signal; a release, a close, a cancellation
 * or the deadline then settles that waiter's state under the mutex and notifies it. The first to
 * move the state out of Pending decides the outcome. While anyone is queued, the free count is
 * zero.
 */
#include "async/permit_semaphore.hpp"

#include <algorithm>

#include "async/strand_signal.hpp"

namespace verided::async {

struct PermitSemaphore::Waiter {
  explicit Waiter(Executor ex) : signal(std::move(ex)) {}
  StrandSignal signal;
  enum class State { Pending, Granted, Closed, Cancelled, TimedOut } state = State::Pending;  // under mu_
};

std::shared_ptr<PermitSemaphore> PermitSemaphore::create(std::uint64_t permits) {
  return std::shared_ptr<PermitSemaphore>(new PermitSemaphore(permits));
}

bool PermitSemaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (closed_ || !queue_.empty() || available_ == 0) return false;
  --available_;
  return true;
}

void PermitSemaphore::withdraw(const std::shared_ptr<Waiter>& waiter, Outcome why) {
  {
    std::lock_guard lock(mu_);
    // A grant or close that got in first stands: overwriting Granted would lose the permit already
    // handed to this waiter.
    if (waiter->state != Waiter::State::Pending) return;
    auto it = std::find(queue_.begin(), queue_.end(), waiter);
    if (it != queue_.end()) queue_.erase(it);
    waiter->state = why == Outcome::Cancelled ? Waiter::State::Cancelled : Waiter::State::TimedOut;
  }
  notify_on(waiter);
}

Task<PermitSemaphore::Outcome> PermitSemaphore::acquire(const CancellationToken* first,
                                                        const CancellationToken* second, TimePoint deadline) {
  if ((first && first->is_cancelled()) || (second && second->is_cancelled())) co_return Outcome::Cancelled;
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return Outcome::Closed;
    if (queue_.empty() && available_ > 0) {
      --available_;
      co_return Outcome::Acquired;
    }
  }
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    // The checks are repeated because the lock was dropped: a permit released meanwhile found no
    // waiter and went to the count.
    std::lock_guard lock(mu_);
    if (closed_) co_return Outcome::Closed;
    if (queue_.empty() && available_ > 0) {
      --available_;
      co_return Outcome::Acquired;
    }
    // Tested after the free permit, so an expired deadline can still acquire but never queues.
    if (deadline <= Clock::now()) co_return Outcome::TimedOut;
    queue_.push_back(waiter);
  }
  std::weak_ptr<PermitSemaphore> weak = weak_from_this();
  auto on_cancel = [weak, waiter] {
    if (auto self = weak.lock()) self->withdraw(waiter, Outcome::Cancelled);
  };
  CancellationToken::Registration r1, r2;
  if (first) r1 = first->on_cancel(on_cancel);
  if (second) r2 = second->on_cancel(on_cancel);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      switch (waiter->state) {
        case Waiter::State::Granted:
          co_return Outcome::Acquired;
        case Waiter::State::Closed:
          co_return Outcome::Closed;
        case Waiter::State::Cancelled:
          co_return Outcome::Cancelled;
        case Waiter::State::TimedOut:
          co_return Outcome::TimedOut;
        case Waiter::State::Pending:
          break;
      }
    }
    if (deadline != TimePoint::max() && Clock::now() >= deadline) {
      // A release may win just before this, so the loop reads the state again and may return
      // Acquired.
      withdraw(waiter, Outcome::TimedOut);
      continue;
    }
    co_await waiter->signal.wait_until(deadline);
  }
}

void PermitSemaphore::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      ++available_;
      return;
    }
    // The permit passes straight to the front waiter: with two queued, the count stays 0, one
    // remains, and no newcomer can overtake.
    next = std::move(queue_.front());
    queue_.pop_front();
    next->state = Waiter::State::Granted;
  }
  notify_on(next);
}

void PermitSemaphore::close() {
  std::deque<std::shared_ptr<Waiter>> refused;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Emptying the queue under the lock keeps a later release from granting a refused waiter.
    refused.swap(queue_);
    for (auto& w : refused) w->state = Waiter::State::Closed;
  }
  for (auto& w : refused) notify_on(w);
}

std::uint64_t PermitSemaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

}  // namespace verided::async

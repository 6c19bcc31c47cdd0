#include "async/async_rw_lock.hpp"

#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace verided::async {

namespace asio = boost::asio;

// A queued request. `granted` and `resume` are touched only under the lock's mutex; the
// suspended task's completion is posted to its own executor, never run on the releasing
// thread.
struct AsyncRwLock::Waiter {
  explicit Waiter(bool w) : writer(w) {}
  bool writer;
  bool granted = false;
  std::move_only_function<void()> resume;
};

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    reset();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void AsyncRwLock::ReadGuard::reset() {
  if (auto* lock = std::exchange(lock_, nullptr)) lock->release(false);
}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    reset();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void AsyncRwLock::WriteGuard::reset() {
  if (auto* lock = std::exchange(lock_, nullptr)) lock->release(true);
}

AsyncRwLock::~AsyncRwLock() = default;

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  auto waiting = acquire(false);
  co_await std::move(waiting);
  co_return ReadGuard(this);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  auto waiting = acquire(true);
  co_await std::move(waiting);
  co_return WriteGuard(this);
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

Task<void> AsyncRwLock::acquire(bool writer) {
  auto waiter = std::make_shared<Waiter>(writer);
  {
    std::lock_guard lock(mu_);
    // Only an empty queue lets a newcomer in ahead of the line.
    if (queue_.empty() && !writer_ && (!writer || readers_ == 0)) {
      if (writer) {
        writer_ = true;
      } else {
        ++readers_;
      }
      co_return;
    }
    queue_.push_back(waiter);
  }
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries
  // twice.
  auto initiate = [this, waiter](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    std::unique_lock lock(mu_);
    if (waiter->granted) {
      lock.unlock();
      asio::post(ex, std::move(handler));
      return;
    }
    waiter->resume = [ex, h = std::move(handler)]() mutable { asio::post(ex, std::move(h)); };
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                        asio::use_awaitable);
}

void AsyncRwLock::release(bool writer) {
  std::vector<std::move_only_function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (writer) {
      writer_ = false;
    } else {
      --readers_;
    }
    auto grant = [&](const std::shared_ptr<Waiter>& w) {
      w->granted = true;
      if (w->resume) wake.push_back(std::move(w->resume));
    };
    // The front writer when the lock is free, else the readers up to the next writer.
    while (!queue_.empty() && !writer_) {
      const auto& front = queue_.front();
      if (front->writer) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      grant(front);
      queue_.pop_front();
    }
  }
  for (auto& resume : wake) resume();
}

}  // namespace verided::async

#include "async/cancellation_token.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace verided::async {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
  // The callback the cancelling thread is running (0: none), which a registration dropped
  // on another thread waits out before its owner frees what the callback touches.
  std::uint64_t running = 0;
  std::thread::id running_on;
  std::condition_variable finished;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

// Takes the callbacks out one at a time, so that one deregistered before its turn never
// runs, and runs each outside the lock.
void CancellationToken::cancel() const {
  std::unique_lock lock(state_->mu);
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  while (!state_->callbacks.empty()) {
    auto next = state_->callbacks.begin();
    std::function<void()> fn = std::move(next->second);
    state_->running = next->first;
    state_->running_on = std::this_thread::get_id();
    state_->callbacks.erase(next);
    lock.unlock();
    fn();
    fn = nullptr;  // what the callback holds goes before the waiters are told it ended
    lock.lock();
    state_->running = 0;
    state_->finished.notify_all();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  // The child holds the parent's registration alive through the callback it owns: the
  // parent's callback keeps only a weak hold on the child, so a dropped child costs nothing.
  std::weak_ptr<State> weak = child.state_;
  auto reg = std::make_shared<Registration>(on_cancel([weak] {
    if (auto s = weak.lock()) CancellationToken(s).cancel();
  }));
  // Keep the registration for as long as the child lives.
  auto keep = child.on_cancel([reg] {});
  (void)keep.id_;
  keep.state_.reset();  // never deregister: the callback dies with the child's state
  return child;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load(std::memory_order_acquire)) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return {};
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

// A callback still waiting is dropped; one running on another thread is waited out. One
// running on this thread is its own caller (a callback dropping its registration), which
// must not wait for itself.
void CancellationToken::Registration::reset() {
  if (auto s = state_.lock()) {
    std::unique_lock lock(s->mu);
    if (s->callbacks.erase(id_) == 0 && s->running_on != std::this_thread::get_id())
      s->finished.wait(lock, [&] { return s->running != id_; });
  }
  state_.reset();
  id_ = 0;
}

}  // namespace verided::async

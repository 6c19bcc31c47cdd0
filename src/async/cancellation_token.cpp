#include "async/cancellation_token.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace verided::async {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, fn] : callbacks) fn();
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

void CancellationToken::Registration::reset() {
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace verided::async

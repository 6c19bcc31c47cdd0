// WatchedLock: a distributed lock that forwards every call to another one and records the
// keys of the attempts that found their key held, so that a test can release a key once a
// waiter is known to be waiting for it.
//
// Thread safety: as the lock it forwards to.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/locks/distributed_lock.hpp"
#include "support/event_capture.hpp"

namespace verided::testing {

class WatchedLock final : public infra::DistributedLock {
 public:
  explicit WatchedLock(std::shared_ptr<infra::DistributedLock> inner) : inner_(std::move(inner)) {}

  async::Task<Result<std::optional<infra::Lease>, infra::LockError>> try_acquire(std::string key,
                                                                                 infra::LeaseDuration ttl) override {
    auto attempt = co_await inner_->try_acquire(key, ttl);
    if (attempt && !*attempt) refused_.add(std::move(key));
    co_return attempt;
  }
  async::Task<Result<infra::Lease, infra::LockError>> extend(infra::Lease lease, infra::LeaseDuration ttl) override {
    return inner_->extend(std::move(lease), ttl);
  }
  async::Task<Result<void, infra::LockError>> release(infra::Lease lease) override {
    return inner_->release(std::move(lease));
  }
  async::Task<Result<void, infra::LockError>> ensure_schema() override { return inner_->ensure_schema(); }

  // The attempts through this lock that found their key held, in order.
  std::vector<std::string> refusals() const { return refused_.all(); }

  // Waits until an attempt through this lock found `key` held; returns whether one did.
  bool wait_until_refused(const std::string& key, std::chrono::milliseconds limit = kCaptureWait) const {
    return refused_.wait_until(
        [&](const std::vector<std::string>& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); },
        limit);
  }

 private:
  std::shared_ptr<infra::DistributedLock> inner_;
  Captured<std::string> refused_;
};

}  // namespace verided::testing

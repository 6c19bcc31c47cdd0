// InFlightCounter: the engine-wide count of requests whose backend work has begun and not
// ended, shared by reference; InFlightGuard counts one request for as long as it lives.
// Lock-free; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace verided::align_serving {

class InFlightCounter {
 public:
  InFlightCounter() : count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  // The previous value.
  std::uint64_t increment() const { return count_->fetch_add(1, std::memory_order_acq_rel); }
  void decrement() const { count_->fetch_sub(1, std::memory_order_acq_rel); }
  std::uint64_t get() const { return count_->load(std::memory_order_acquire); }
  bool is_drained() const { return get() == 0; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

class InFlightGuard {
 public:
  explicit InFlightGuard(InFlightCounter counter) : counter_(std::move(counter)) { counter_.increment(); }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard() { counter_.decrement(); }

 private:
  InFlightCounter counter_;
};

}  // namespace verided::align_serving

// ManualClock: a wall clock and a monotonic clock that stand still until the test moves
// them; `advance` moves both by the same amount. Copies share one time, so a store or queue
// given the clocks sees every later move.
//
// Thread safety: the clocks may be read from any thread while the test moves them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/time.hpp"

namespace verided::testing {

class ManualClock {
 public:
  // The wall clock starts at `unix_secs` (2024-01-01T00:00:00Z by default), the monotonic
  // one at the steady clock's present reading.
  explicit ManualClock(std::int64_t unix_secs = 1704067200)
      : wall_start_(std::chrono::seconds(unix_secs)), steady_start_(std::chrono::steady_clock::now()) {}

  core::WallClock wall() const {
    return [moved = moved_, start = wall_start_] { return start + std::chrono::nanoseconds(moved->load()); };
  }
  std::function<std::chrono::steady_clock::time_point()> monotonic() const {
    return [moved = moved_, start = steady_start_] { return start + std::chrono::nanoseconds(moved->load()); };
  }

  void advance(std::chrono::nanoseconds d) { moved_->fetch_add(d.count()); }

 private:
  std::chrono::system_clock::time_point wall_start_;
  std::chrono::steady_clock::time_point steady_start_;
  std::shared_ptr<std::atomic<std::int64_t>> moved_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace verided::testing

// LeakDetector: a table of open connection checkouts (a location text and the moment it
// was taken) and a background task that reports every checkout held for at least the
// threshold. Shared by reference count; every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/sharded_map.hpp"

namespace verided::vantor::connection {

namespace detail {
class TaskControl;
}

struct LeakRecord {
  std::uint64_t id = 0;
  std::string location;
  std::chrono::steady_clock::duration held{};
};

class LeakDetector : public std::enable_shared_from_this<LeakDetector> {
 public:
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<LeakDetector> create(std::chrono::steady_clock::duration threshold);

  std::uint64_t checkout(std::string_view location);
  void checkin(std::uint64_t id);
  std::vector<LeakRecord> check_leaks() const;
  // The number of checkouts not yet checked in (leaked ones included).
  std::size_t active_count() const { return checkouts_.size(); }
  std::chrono::steady_clock::duration threshold() const { return threshold_; }

  // The running scan task; stopping it leaves the detector usable.
  class Handle {
   public:
    explicit Handle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Sets the shutdown signal and waits for the task to end.
    async::Task<void> shutdown();

   private:
    std::shared_ptr<detail::TaskControl> control_;
  };

  // Starts the scan task on the calling coroutine's executor, scanning every `period`
  // (30 seconds for the engine's detector).
  async::Task<std::unique_ptr<Handle>> start(std::chrono::milliseconds period = std::chrono::seconds(30));

 private:
  explicit LeakDetector(Clock::duration threshold) : threshold_(threshold) {}

  struct Checkout {
    std::string location;
    Clock::time_point since;
  };
  std::atomic<std::uint64_t> next_id_{1};
  core::ShardedMap<Checkout> checkouts_;
  const Clock::duration threshold_;
};

}  // namespace verided::vantor::connection

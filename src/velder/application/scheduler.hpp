// The server's interval-task scheduler state: the registered tasks in registration order
// (name, interval, body, concurrency bound) and the running flag. Tasks are added before
// the scheduler runs; a name may be registered twice.
//
// Thread-safe: the state sits behind one lock that a failing holder poisons; every reader
// and writer then gets PoisonError.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/poison_mutex.hpp"

namespace verided::velder::scheduler {

using TaskBody = std::function<async::Task<void>()>;

struct ScheduledTask {
  std::string name;
  std::chrono::nanoseconds interval{0};
  std::shared_ptr<const TaskBody> body;
  std::uint64_t max_concurrent = 1;
};

// A body that completes at once, shared by every task registered without one.
std::shared_ptr<const TaskBody> noop_body();

class Scheduler {
 public:
  Result<void, core::PoisonError> add_interval_task(std::string name, std::chrono::nanoseconds interval,
                                                   std::shared_ptr<const TaskBody> body, std::uint64_t max_concurrent);
  Result<std::size_t, core::PoisonError> task_count();
  Result<std::vector<std::string>, core::PoisonError> task_names();
  Result<bool, core::PoisonError> is_running();

 private:
  struct State {
    std::vector<ScheduledTask> tasks;
    bool running = false;
  };
  core::PoisonMutex<State> state_;
};

}  // namespace verided::velder::scheduler

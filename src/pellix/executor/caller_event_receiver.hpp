// CallerEventReceiver: the caller's end of a streaming run. It yields the run's events in
// the order the run sent them and then the end of the stream, which comes once the run
// has finished (its hook's `finalize` included). Dropping the receiver tells the run that
// its caller is gone; the run notices at its next progress event and ends there.
//
// Thread safety: one reader at a time; the receiver may move between threads.
#pragma once

#include <memory>
#include <optional>

#include "async/task.hpp"
#include "pellix/executor/caller_event.hpp"

namespace verided::pellix::executor {

namespace internal {
class EventChannel;
}  // namespace internal

class CallerEventReceiver {
 public:
  explicit CallerEventReceiver(std::shared_ptr<internal::EventChannel> channel);
  ~CallerEventReceiver();
  CallerEventReceiver(CallerEventReceiver&&) noexcept;
  CallerEventReceiver& operator=(CallerEventReceiver&&) noexcept;
  CallerEventReceiver(const CallerEventReceiver&) = delete;
  CallerEventReceiver& operator=(const CallerEventReceiver&) = delete;

  // The next event; none at the end of the stream (and at every call after it).
  // REQUIRES: this receiver outlives the task.
  async::Task<std::optional<CallerEvent>> next();

 private:
  void depart();
  std::shared_ptr<internal::EventChannel> channel_;
};

}  // namespace verided::pellix::executor

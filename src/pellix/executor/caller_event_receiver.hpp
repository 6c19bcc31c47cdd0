// CallerEventReceiver: the caller's end of a streaming run. It yields the run's events in
// the order the run sent them and then the end of the stream, which comes once the run
// has finished (its hook's `finalize` included). Dropping the receiver tells the run that
// its caller is gone; the run notices at its next progress event and ends there.
//
// Thread safety: one reader at a time; the receiver may move between threads.
#pragma once

#include <functional>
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

  // What tells the run at once that its caller is gone, callable from any thread, also
  // while another thread waits in `next` (that wait then ends the stream). A forwarder that
  // learns of its own reader's departure calls it, so that the run ends before its next
  // model or tool call instead of at the forwarder's next hand-off.
  std::function<void()> departure() const;

 private:
  void depart();
  std::shared_ptr<internal::EventChannel> channel_;
};

}  // namespace verided::pellix::executor

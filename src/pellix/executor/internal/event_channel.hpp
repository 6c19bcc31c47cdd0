// The bounded channel between a streaming run's task and its caller: at most 256 events
// wait in it; a send waits asynchronously for room (it never blocks a runtime worker) and
// fails at once when the receiver is gone; the receiver reads the events in order and then
// the end of the stream. Asio's concurrent channel underneath, so only .cpp files include
// this.
//
// Thread safety: the task and the caller use it from any threads at once. A small lock
// makes "check the other side, then start waiting" one step, so that neither side can
// start a wait that the other side's departure has already missed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/task.hpp"
#include "pellix/executor/caller_event.hpp"

namespace verided::pellix::executor::internal {

inline constexpr std::size_t kEventCapacity = 256;

class EventChannel {
 public:
  explicit EventChannel(boost::asio::any_io_executor executor);

  // ---- The task's side.
  // Waits for room; false when the receiver has gone (then or while waiting).
  async::Task<bool> send(CallerEvent event);
  // The end of the stream after every event sent, waiting for room as a send does.
  async::Task<void> finish();
  // The end of the stream without waiting, for a task dropped before `finish`: when the
  // channel is full the receiver sees the end once it has read what is there.
  void abandon();
  // One event and the end of the stream, without waiting: for a stream that fails before
  // any task starts.
  void abandon_with(CallerEvent event);

  // ---- The caller's side.
  // The next event; none at the end of the stream.
  async::Task<std::optional<CallerEvent>> receive();
  // The caller is gone: every later send fails, and a send waiting for room is released.
  void depart();

 private:
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<CallerEvent>)>;

  async::Task<bool> put(std::optional<CallerEvent> item);

  std::mutex mu_;
  bool receiver_gone_ = false;
  bool sender_gone_ = false;  // the end could not be queued
  bool ended_ = false;        // the end was queued or the sender is gone
  Channel channel_;
};

}  // namespace verided::pellix::executor::internal

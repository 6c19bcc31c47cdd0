// The hand-off of a streaming run's events to the one Python thread that iterates them,
// and the pump task that feeds it. At most 256 events wait unread; a pump facing a full
// hand-off suspends (its worker goes on with other tasks) until the reader takes one, so a
// slow reader holds up only its own stream and never loses an event. A reader that goes
// away closes the hand-off: the pump's next send fails and the pump ends, releasing its
// stream.
//
// Plain C++ with no interpreter calls: the binding releases the interpreter lock around
// `receive`, which blocks.
//
// Thread safety: one sender (the pump, on any runtime worker) and one reader thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/permit_semaphore.hpp"
#include "async/task.hpp"

namespace verided::py::pellix {

template <class Event>
class EventHandoff {
 public:
  static constexpr std::size_t kCapacity = 256;

  static std::shared_ptr<EventHandoff> create() { return std::shared_ptr<EventHandoff>(new EventHandoff()); }

  // Waits, suspended, for room; false (the event dropped) once the reader is gone.
  async::Task<bool> send(Event event) {
    auto outcome = co_await slots_->acquire();
    if (outcome != async::PermitSemaphore::Outcome::Acquired) co_return false;
    {
      std::lock_guard lock(mu_);
      if (reader_gone_) co_return false;
      queue_.push_back(std::move(event));
    }
    ready_.notify_one();
    co_return true;
  }

  // The sender is done: the reader sees the end once the queued events are read.
  void finish_sending() {
    {
      std::lock_guard lock(mu_);
      sender_done_ = true;
    }
    ready_.notify_one();
  }

  // Blocks for the next event; none at the end of the stream.
  std::optional<Event> receive() {
    std::optional<Event> event;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !queue_.empty() || sender_done_; });
      if (queue_.empty()) return std::nullopt;
      event.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    slots_->release();
    return event;
  }

  enum class Wait { Item, Ended, TimedOut };
  struct Received {
    Wait status = Wait::TimedOut;
    std::optional<Event> event;
  };

  // As `receive`, but waits at most `limit`, so that the reader can look at other things
  // (signals, a close) between waits.
  Received receive_for(std::chrono::milliseconds limit) {
    Received got;
    {
      std::unique_lock lock(mu_);
      if (!ready_.wait_for(lock, limit, [&] { return !queue_.empty() || sender_done_ || reader_gone_; }))
        return got;
      if (queue_.empty()) {
        got.status = Wait::Ended;
        return got;
      }
      got.status = Wait::Item;
      got.event.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    slots_->release();
    return got;
  }

  // Called once when the reader goes, before the pump's next send: it lets the producer
  // upstream of the pump learn of the departure at once instead of at the pump's next
  // send, which may come only after the producer's next expensive step.
  void on_reader_gone(std::function<void()> hook) {
    bool gone;
    {
      std::lock_guard lock(mu_);
      gone = reader_gone_;
      if (!gone) reader_gone_hook_ = std::move(hook);
    }
    if (gone && hook) hook();
  }

  // The reader is gone: unread events are dropped and every later send fails.
  void close_reading() {
    std::function<void()> hook;
    std::deque<Event> dropped;
    {
      std::lock_guard lock(mu_);
      reader_gone_ = true;
      dropped.swap(queue_);
      hook = std::move(reader_gone_hook_);
      reader_gone_hook_ = nullptr;
    }
    ready_.notify_all();
    slots_->close();
    if (hook) hook();
  }

 private:
  EventHandoff() : slots_(async::PermitSemaphore::create(kCapacity)) {}

  std::shared_ptr<async::PermitSemaphore> slots_;  // one permit per free place
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  bool sender_done_ = false;
  bool reader_gone_ = false;
  std::function<void()> reader_gone_hook_;
};

// Forwards every event of `stream` (anything with `Task<std::optional<Event>> next()`) into
// the hand-off until the stream ends or the reader goes away; then releases the stream and,
// after it, its sending end.
template <class Event, class Stream>
async::Task<void> pump_events(Stream stream, std::shared_ptr<EventHandoff<Event>> handoff) {
  std::optional<Stream> source(std::move(stream));
  for (;;) {
    std::optional<Event> event = co_await source->next();
    if (!event) break;
    const bool delivered = co_await handoff->send(std::move(*event));
    if (!delivered) break;
  }
  source.reset();
  handoff->finish_sending();
}

}  // namespace verided::py::pellix

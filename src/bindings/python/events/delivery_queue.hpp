// DeliveryQueue: the bounded first-in-first-out queue between the event buses and the one
// thread that runs Python event callbacks. Bus tasks put deliveries in without ever
// waiting; when the queue is full the newest delivery is dropped and counted ("drop-newest"
// shedding, reported on the first drop and every thousandth). A delivery that carries
// `settled` is one its producer waits for (a broker acknowledges it only once it has run):
// it is never shed for a full queue, since each such producer has one in at a time, and
// `settled` tells it the outcome. A single consumer thread, started by `start`, takes the
// deliveries out in order and hands each to the consumer function.
//
// This file knows nothing of the interpreter: the callback is an opaque shared handle and
// the consumer function does the Python side. Thread-safe: `offer` may be called from any
// number of threads; `start` and `stop` from one owner.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "events/domain_event.hpp"

namespace verided::py::events {

// The thread's name in diagnostics; the operating system keeps 15 bytes of a thread name,
// so the thread itself is named kDispatchThreadOsName.
inline constexpr const char kDispatchThreadName[] = "verided-eventbus-dispatch";
inline constexpr const char kDispatchThreadOsName[] = "verided-evbus-d";

struct Delivery {
  std::shared_ptr<const void> callback;
  verided::events::DomainEvent event;
  // Called once, on the consumer thread after the consumer returned (true), or by `offer`
  // when the delivery was dropped (false). Empty for a fire-and-forget delivery.
  std::function<void(bool ran)> settled;
};

class DeliveryQueue {
 public:
  using Consumer = std::function<void(Delivery&&)>;
  // Starts a thread running the given body; throws std::system_error when it cannot.
  using Spawner = std::function<std::thread(std::function<void()>)>;

  explicit DeliveryQueue(std::size_t capacity);
  ~DeliveryQueue();  // stops the thread (see `stop`)
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Starts the consumer thread. When it cannot be started, logs the spawn-failure error
  // and disables the queue for good: later offers are dropped silently. Returns whether
  // the thread runs.
  bool start(Consumer consumer, Spawner spawner = {});

  // Never waits, never fails: queues the delivery, or drops it (disabled: silently; full
  // or stopped: counted as shed; a delivery with `settled` is told, and never shed for a
  // full queue). Returns whether the delivery was queued.
  bool offer(Delivery delivery);

  // Lets the consumer finish the deliveries already queued, then ends the thread and
  // joins it. Later offers are shed. Idempotent; must not be called on the consumer thread.
  void stop();

  std::size_t capacity() const { return capacity_; }
  std::uint64_t shed_total() const;
  std::size_t queued() const;
  bool disabled() const;

 private:
  void run();
  static void settle_dropped(Delivery& delivery);

  const std::size_t capacity_;
  Consumer consumer_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Delivery> items_;
  std::uint64_t shed_ = 0;
  bool disabled_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace verided::py::events

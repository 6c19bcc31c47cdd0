/*
 * Passes event deliveries from any number of producer threads to one consumer thread, first in,
 * first out. One mutex guards the items, the drop count and the two flags, and callbacks run with
 * it released. An accepted delivery goes from offer through the deque to run and then the
 * consumer, while a refused one is settled with false on the producer's own thread.
 */
#include "bindings/python/events/delivery_queue.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "observability/diag.hpp"

namespace verided::py::events {

namespace obs = observability;

namespace {

constexpr std::string_view kTarget = "_verided::event_bus";

std::thread spawn_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

DeliveryQueue::DeliveryQueue(std::size_t capacity) : capacity_(capacity) {}

// Members the thread uses must outlive it, and a std::thread destroyed while still joinable ends
// the process.
DeliveryQueue::~DeliveryQueue() { stop(); }

bool DeliveryQueue::start(Consumer consumer, Spawner spawner) {
  // Stored before the thread exists, since run reads it without the mutex.
  consumer_ = std::move(consumer);
  if (!spawner) spawner = &spawn_thread;
  try {
    thread_ = spawner([this] {
      pthread_setname_np(pthread_self(), kDispatchThreadOsName);
      run();
    });
    return true;
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mu_);
      disabled_ = true;
    }
    obs::emit(obs::Level::Error, kTarget,
              std::string(kDispatchThreadName) + " thread failed to spawn (" + e.code().message() +
                  "); event-bus Python callbacks are disabled for this process");
    return false;
  }
}

bool DeliveryQueue::offer(Delivery delivery) {
  std::uint64_t shed_now = 0;
  {
    std::unique_lock lock(mu_);
    if (disabled_) {
      // The settled callback is producer code and may call offer or queued, which lock this same
      // mutex.
      lock.unlock();
      settle_dropped(delivery);
      return false;  // the item is released after the lock
    }
    // With capacity 2 and two items queued, a plain delivery is shed but one carrying settled
    // becomes the third.
    if (!stopping_ && (items_.size() < capacity_ || delivery.settled)) {
      items_.push_back(std::move(delivery));
      lock.unlock();
      ready_.notify_one();
      return true;
    }
    shed_now = ++shed_;
  }
  settle_dropped(delivery);
  if (shed_now == 1 || shed_now % 1000 == 0) {
    obs::emit(obs::Level::Warn, kTarget, "verided-eventbus dispatch queue full; shedding event (slow or stuck subscriber)",
              {{"dropped_total", std::to_string(shed_now)},
               {"channel_capacity", std::to_string(capacity_)},
               {"shed_policy", "drop-newest"}});
  }
  return false;
}

void DeliveryQueue::settle_dropped(Delivery& delivery) {
  if (auto settled = std::exchange(delivery.settled, nullptr)) settled(false);
}

void DeliveryQueue::run() {
  for (;;) {
    Delivery next;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !items_.empty() || stopping_; });
      if (items_.empty()) return;  // stopping, and everything queued was handed on
      next = std::move(items_.front());
      items_.pop_front();
    }
    // Taken out before the move, because the consumer receives the whole delivery and would carry
    // the callback away with it.
    auto settled = std::exchange(next.settled, nullptr);
    consumer_(std::move(next));
    if (settled) settled(true);
  }
}

void DeliveryQueue::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint64_t DeliveryQueue::shed_total() const {
  std::lock_guard lock(mu_);
  return shed_;
}

std::size_t DeliveryQueue::queued() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

bool DeliveryQueue::disabled() const {
  std::lock_guard lock(mu_);
  return disabled_;
}

}  // namespace verided::py::events

// BroadcastRing<T>: an in-process broadcast channel of fixed capacity. Every receiver reads
// every value published after it subscribed, oldest first. Publishing never waits: when
// the ring is full the oldest slot is overwritten, and a receiver that fell behind is told
// how many values it lost (Lagged), then continues with the oldest value still held. The
// ring has the smallest power of two of slots that holds the capacity; its storage grows
// with what is published, up to that size. Copies of a ring share one channel; when the
// last copy is destroyed the channel closes and every receiver sees Closed after the
// values still unread.
//
// Wakeup: a one-shot signal a coroutine waits on while it watches several sources at once
// (a receiver of this ring, a queue): each source fires it when something arrives.
//
// Thread safety: publish, subscribe, the receivers' reads and Wakeup::fire may run on any
// thread; one receiver is used by one consumer at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "async/task.hpp"

namespace verided::velder {

struct BroadcastLagged {
  std::uint64_t skipped = 0;
};
struct BroadcastClosed {};

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Fires once; later calls do nothing. Resumes the waiter on its own executor.
  void fire() { complete(false); }

  // Returns once fired (at once when it already was). A cancelled wait throws
  // boost::system::system_error with operation_aborted.
  async::Task<void> wait();

 private:
  // The suspended waiter's completion handler, type-erased (broadcast_ring.cpp).
  struct Parked;
  template <class H>
  struct ParkedWith;
  template <class H>
  void park(H handler);
  void complete(bool aborted);

  std::mutex mu_;
  bool done_ = false;
  std::unique_ptr<Parked> waiter_;
};

template <class T>
class BroadcastRing {
  struct Channel;

 public:
  using Outcome = std::variant<T, BroadcastLagged, BroadcastClosed>;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : channel_(std::move(other.channel_)), next_(other.next_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        leave();
        channel_ = std::move(other.channel_);
        next_ = other.next_;
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // The next value, a lag notice, or Closed; none when nothing new is there yet.
    std::optional<Outcome> try_recv() {
      if (!channel_) return Outcome(BroadcastClosed{});
      std::lock_guard lock(channel_->mu);
      return channel_->take(next_);
    }

    // The same, waiting while nothing new was published.
    async::Task<Outcome> recv() {
      for (;;) {
        auto wakeup = std::make_shared<Wakeup>();
        if (auto got = take_or_arm(wakeup)) co_return std::move(*got);
        try {
          co_await wakeup->wait();
        } catch (...) {
          disarm(wakeup.get());
          throw;
        }
      }
    }

    // Registers a wake-up fired by the next publish or the close; false (and nothing
    // registered) when something is readable now.
    bool arm(const std::shared_ptr<Wakeup>& wakeup) {
      if (!channel_) return false;
      std::lock_guard lock(channel_->mu);
      if (channel_->readable(next_)) return false;
      channel_->wakeups.push_back(wakeup);
      return true;
    }
    void disarm(const Wakeup* wakeup) {
      if (!channel_) return;
      std::lock_guard lock(channel_->mu);
      std::erase_if(channel_->wakeups, [&](const auto& w) { return w.get() == wakeup; });
    }

   private:
    friend class BroadcastRing;
    explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
      std::lock_guard lock(channel_->mu);
      next_ = channel_->tail;
      ++channel_->receivers;
    }
    std::optional<Outcome> take_or_arm(const std::shared_ptr<Wakeup>& wakeup) {
      if (!channel_) return Outcome(BroadcastClosed{});
      std::lock_guard lock(channel_->mu);
      if (auto got = channel_->take(next_)) return got;
      channel_->wakeups.push_back(wakeup);
      return std::nullopt;
    }
    void leave() {
      if (!channel_) return;
      std::lock_guard lock(channel_->mu);
      --channel_->receivers;
    }

    std::shared_ptr<Channel> channel_;
    std::uint64_t next_ = 0;
  };

  // REQUIRES: 1 <= slots, slots a power of two.
  explicit BroadcastRing(std::size_t slots) : sender_(std::make_shared<Sender>(std::make_shared<Channel>(slots))) {}

  // Publishes to every current receiver and returns how many there were; with none the
  // value is dropped. Never waits.
  std::size_t publish(T value) const {
    auto& c = *sender_->channel;
    std::vector<std::shared_ptr<Wakeup>> ready;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(c.mu);
      receivers = c.receivers;
      if (receivers == 0) return 0;
      c.put(std::move(value));
      ready.swap(c.wakeups);
    }
    for (auto& w : ready) w->fire();
    return receivers;
  }

  // A receiver of what is published from now on.
  Receiver subscribe() const { return Receiver(sender_->channel); }
  std::size_t ring_size() const { return sender_->channel->slots; }
  std::size_t receiver_count() const {
    std::lock_guard lock(sender_->channel->mu);
    return sender_->channel->receivers;
  }

 private:
  struct Channel {
    explicit Channel(std::size_t n) : slots(n) {}

    const std::size_t slots;
    mutable std::mutex mu;
    std::vector<T> ring;      // grows to `slots`, then wraps
    std::uint64_t tail = 0;   // sequence number of the next value
    std::size_t receivers = 0;
    bool closed = false;
    std::vector<std::shared_ptr<Wakeup>> wakeups;

    void put(T value) {
      if (ring.size() < slots) {
        ring.push_back(std::move(value));
      } else {
        ring[tail & (slots - 1)] = std::move(value);
      }
      ++tail;
    }
    bool readable(std::uint64_t next) const { return next < tail || closed; }
    // Under the lock: what the receiver at `next` reads now, if anything.
    std::optional<Outcome> take(std::uint64_t& next) const {
      const std::uint64_t oldest = tail > slots ? tail - slots : 0;
      if (next < oldest) {
        const std::uint64_t skipped = oldest - next;
        next = oldest;
        return Outcome(BroadcastLagged{skipped});
      }
      if (next < tail) return Outcome(std::in_place_index<0>, ring[next++ & (slots - 1)]);
      if (closed) return Outcome(BroadcastClosed{});
      return std::nullopt;
    }
  };

  // Shared by the copies of the ring; the last one to go closes the channel.
  struct Sender {
    explicit Sender(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::vector<std::shared_ptr<Wakeup>> ready;
      {
        std::lock_guard lock(channel->mu);
        channel->closed = true;
        ready.swap(channel->wakeups);
      }
      for (auto& w : ready) w->fire();
    }
    std::shared_ptr<Channel> channel;
  };

  std::shared_ptr<Sender> sender_;
};

}  // namespace verided::velder

// Capturing what a test's subject reports. Captured<T> is a list that other threads append
// to and a test waits on; DiagCapture keeps the diagnostic events emitted while it is
// installed. A test that needs another thread to have done something first waits for the
// event that says so instead of sleeping. (Events handed to bus handlers: bus_capture.hpp.)
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "observability/diag.hpp"

namespace verided::testing {

inline constexpr std::chrono::milliseconds kCaptureWait{10'000};

template <class T>
class Captured {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }

  std::vector<T> all() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

  // Waits until `done(items)` holds or `limit` has passed; returns whether it holds.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds limit = kCaptureWait) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(items_); });
  }
  // Waits until at least `n` items are in or `limit` has passed; returns the items then.
  std::vector<T> wait_for(std::size_t n, std::chrono::milliseconds limit = kCaptureWait) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<T> items_;
};

// Installed for its lifetime: receives every diagnostic event up to `max`.
class DiagCapture {
 public:
  explicit DiagCapture(observability::Level max = observability::Level::Trace)
      : sink_(std::make_shared<Sink>(max)) {
    observability::add_sink(sink_);
  }
  ~DiagCapture() { observability::remove_sink(sink_.get()); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<observability::Event> events() const { return sink_->events.all(); }
  // The events of one target (exact match), in emission order.
  std::vector<observability::Event> events_for(std::string_view target) const {
    return matching([&](const observability::Event& e) { return e.target == target; });
  }
  std::vector<observability::Event> with_message(std::string_view message) const {
    return matching([&](const observability::Event& e) { return e.message == message; });
  }
  void clear() { sink_->events.clear(); }

  // Waits until an event satisfying `match` has been emitted; returns whether one was.
  template <class Match>
  bool wait_for(Match match, std::chrono::milliseconds limit = kCaptureWait) const {
    return sink_->events.wait_until(
        [&](const std::vector<observability::Event>& all) {
          for (const auto& e : all)
            if (match(e)) return true;
          return false;
        },
        limit);
  }

 private:
  struct Sink final : observability::Sink {
    explicit Sink(observability::Level max) : max(max) {}
    observability::Level max_level() const override { return max; }
    void record(const observability::Event& event) override { events.add(event); }
    observability::Level max;
    Captured<observability::Event> events;
  };

  template <class Match>
  std::vector<observability::Event> matching(Match match) const {
    std::vector<observability::Event> out;
    for (auto& e : sink_->events.all())
      if (match(e)) out.push_back(std::move(e));
    return out;
  }

  std::shared_ptr<Sink> sink_;
};

}  // namespace verided::testing

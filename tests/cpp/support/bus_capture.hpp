// BusCapture: an event handler that keeps every domain event a bus delivers to it, for
// tests to read or wait on (see Captured in event_capture.hpp).
//
// Thread safety: a bus may deliver from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "events/event_bus.hpp"
#include "support/event_capture.hpp"

namespace verided::testing {

class BusCapture final : public events::EventHandler {
 public:
  async::Task<void> handle(events::DomainEvent event) override {
    events_.add(std::move(event));
    co_return;
  }

  std::vector<events::DomainEvent> events() const { return events_.all(); }
  std::size_t count() const { return events_.size(); }
  // Waits until at least `n` events arrived or `limit` passed; returns the events then.
  std::vector<events::DomainEvent> wait_for(std::size_t n, std::chrono::milliseconds limit = kCaptureWait) const {
    return events_.wait_for(n, limit);
  }

 private:
  Captured<events::DomainEvent> events_;
};

}  // namespace verided::testing

// Delivery of domain events to Python callbacks, shared by every Python event bus. The
// handler a Python subscription installs in a native bus puts the event into the
// process-wide DeliveryQueue and returns at once (a broker-backed bus instead waits for
// the outcome, through SettledDispatch, before it answers the broker); the queue's one thread,
// "verided-eventbus-dispatch", calls the callbacks one at a time under the interpreter
// lock with the event dict as the only argument. A callback's exception is logged
// ("Python event handler error: ...") and goes no further; its return value is ignored.
//
// The queue and its thread are set up by the first subscription of the process (capacity
// from VERIDED_EVENTBUS_CHANNEL_CAPACITY) and stopped at interpreter exit, after the
// deliveries already queued have run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bindings/python/frame/py_ref.hpp"
#include "events/event_bus.hpp"

namespace verided::py::events {

// The events a bus's Python subscriptions could not take (the dispatch queue was full or not
// running), counted per event id until the publisher asks. Thread-safe.
class ShedRecord {
 public:
  void record(const core::Uuid& event_id);
  // How many deliveries of the event were shed; forgets the event.
  std::size_t take(const core::Uuid& event_id);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> shed_;
};

// The bus handler for one Python subscription; it keeps `callback` alive for as long as the
// subscription (and every delivery queued for it) exists, and counts a delivery the queue
// could not take in `shed` when given. Requires the interpreter lock.
std::shared_ptr<verided::events::EventHandler> python_event_handler(PyRef callback,
                                                                   std::shared_ptr<ShedRecord> shed = nullptr);

// One Python callback's deliveries for a bus that answers a broker only once the callback
// has run: `offer` queues the event and later calls `settled` once, with true after the
// callback returned or raised (its exception is logged as for every callback), with false
// when the dispatcher could not take the event (not running, or stopped at exit).
class SettledDispatch {
 public:
  virtual ~SettledDispatch() = default;
  virtual void offer(verided::events::DomainEvent event, std::function<void(bool ran)> settled) const = 0;
};

// The capacity of the queue that feeds Python callbacks. Requires the interpreter lock.
std::size_t python_delivery_capacity();

// Requires the interpreter lock; keeps `callback` alive as python_event_handler does.
std::shared_ptr<const SettledDispatch> python_settled_dispatch(PyRef callback);

}  // namespace verided::py::events

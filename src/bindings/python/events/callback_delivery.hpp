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

#include <functional>
#include <memory>

#include "bindings/python/frame/py_ref.hpp"
#include "events/event_bus.hpp"

namespace verided::py::events {

// The bus handler for one Python subscription; it keeps `callback` alive for as long as the
// subscription (and every delivery queued for it) exists. Requires the interpreter lock.
std::shared_ptr<verided::events::EventHandler> python_event_handler(PyRef callback);

// One Python callback's deliveries for a bus that answers a broker only once the callback
// has run: `offer` queues the event and later calls `settled` once, with true after the
// callback returned or raised (its exception is logged as for every callback), with false
// when the dispatcher could not take the event (not running, or stopped at exit).
class SettledDispatch {
 public:
  virtual ~SettledDispatch() = default;
  virtual void offer(verided::events::DomainEvent event, std::function<void(bool ran)> settled) const = 0;
};

// Requires the interpreter lock; keeps `callback` alive as python_event_handler does.
std::shared_ptr<const SettledDispatch> python_settled_dispatch(PyRef callback);

}  // namespace verided::py::events

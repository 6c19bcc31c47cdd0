#include "bindings/python/classes/events/callback_delivery.hpp"

#include <utility>

#include "bindings/python/classes/events/delivery_queue.hpp"
#include "bindings/python/classes/events/domain_event.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/engine/in_memory_event_bus.hpp"
#include "observability/diag.hpp"

namespace verided::py::events {

namespace obs = verided::observability;

namespace {

struct CallbackRef {
  PyRef callable;
};

// Never destroyed with the process's statics: the thread is stopped at interpreter exit
// instead, while the interpreter can still run the last callbacks.
DeliveryQueue* g_queue = nullptr;

void deliver(Delivery&& delivery) {
  GilAcquire gil;
  // Moved in under the lock so that the last reference to the callable is dropped here.
  Delivery item = std::move(delivery);
  const auto* callback = static_cast<const CallbackRef*>(item.callback.get());
  PyRef dict = event_dict(item.event);
  PyRef returned;
  if (dict) returned = PyRef::steal(PyObject_CallFunctionObjArgs(callback->callable.get(), dict.get(), nullptr));
  if (!returned) {
    obs::emit(obs::Level::Warn, "_verided::event_bus", "Python event handler error: " + take_pending_error_text());
  }
}

PyObject* stop_at_exit(PyObject*, PyObject*) {
  BindingEntry entry;
  if (g_queue != nullptr) {
    GilRelease unlocked;  // the thread needs the lock to run what is still queued
    g_queue->stop();
  }
  return Py_NewRef(Py_None);
}

PyMethodDef g_stop_def{"_stop_event_callback_dispatch", &stop_at_exit, METH_NOARGS,
                       "Stops the event callback dispatch thread at interpreter exit."};

// Stops the thread from an `atexit` hook: past that point the interpreter is being torn
// down and a thread taking its lock would hang or be killed mid-call.
bool register_exit_hook() {
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef hook = PyRef::steal(PyCFunction_New(&g_stop_def, nullptr));
  if (!hook) return false;
  PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(done);
}

// Set up by the first subscription; every caller holds the interpreter lock, which is what
// keeps two threads from both building the queue.
DeliveryQueue& queue() {
  if (g_queue != nullptr) return *g_queue;
  auto* q = new DeliveryQueue(core::engine::event_bus_channel_capacity_from_env());
  g_queue = q;
  // Registering the hook may let another thread run; it finds the queue in place.
  if (q->start(&deliver) && !register_exit_hook()) {
    obs::emit(obs::Level::Warn, "_verided::event_bus",
              "could not register the event callback dispatch exit hook: " + take_pending_error_text());
  }
  return *q;
}

class PythonHandler final : public core::engine::EventHandler {
 public:
  PythonHandler(std::shared_ptr<const CallbackRef> callback, DeliveryQueue& queue)
      : callback_(std::move(callback)), queue_(queue) {}

  core::Task<void> handle(core::engine::DomainEvent event) override {
    queue_.offer(Delivery{callback_, std::move(event)});
    co_return;
  }

 private:
  std::shared_ptr<const CallbackRef> callback_;
  DeliveryQueue& queue_;
};

}  // namespace

std::shared_ptr<core::engine::EventHandler> python_event_handler(PyRef callback) {
  DeliveryQueue& q = queue();
  return std::make_shared<PythonHandler>(std::make_shared<const CallbackRef>(CallbackRef{std::move(callback)}), q);
}

}  // namespace verided::py::events

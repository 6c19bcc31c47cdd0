#include "bindings/python/events/callback_delivery.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "bindings/python/events/delivery_queue.hpp"
#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/events/exit_guard.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "events/in_memory_event_bus.hpp"
#include "observability/diag.hpp"

namespace verided::py::events {

namespace obs = observability;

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

std::atomic<bool> g_exiting{false};

std::atomic<int> g_unlocked_callers{0};

PyObject* stop_at_exit(PyObject*, PyObject*) {
  BindingEntry entry;
  g_exiting.store(true, std::memory_order_release);
  GilRelease unlocked;  // the dispatch thread and returning callers need the lock
  if (g_queue != nullptr) g_queue->stop();
  // A caller that saw no exit yet is about to take the lock back; let it, while the
  // interpreter is still whole. Callers still waiting on a bus operation park when it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_unlocked_callers.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Py_NewRef(Py_None);
}

PyMethodDef g_stop_def{"_event_bus_exit", &stop_at_exit, METH_NOARGS,
                       "Marks interpreter exit and stops the event callback dispatch thread."};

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
  auto* q = new DeliveryQueue(verided::events::event_bus_channel_capacity_from_env());
  g_queue = q;
  // Registering the hook may let another thread run; it finds the queue in place.
  if (q->start(&deliver) && !watch_interpreter_exit()) {
    obs::emit(obs::Level::Warn, "_verided::event_bus",
              "could not register the event callback dispatch exit hook: " + take_pending_error_text());
  }
  return *q;
}

}  // namespace

bool watch_interpreter_exit() {
  static bool registered = false;  // guarded by the interpreter lock
  if (registered) return true;
  registered = register_exit_hook();
  return registered;
}

std::atomic<int>& unlocked_callers() { return g_unlocked_callers; }

bool interpreter_exiting() { return g_exiting.load(std::memory_order_acquire); }

void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

class PythonHandler final : public verided::events::EventHandler {
 public:
  PythonHandler(std::shared_ptr<const CallbackRef> callback, DeliveryQueue& queue, std::shared_ptr<ShedRecord> shed)
      : callback_(std::move(callback)), queue_(queue), shed_(std::move(shed)) {}

  async::Task<void> handle(verided::events::DomainEvent event) override {
    const core::Uuid id = event.id;
    if (!queue_.offer(Delivery{callback_, std::move(event)}) && shed_) shed_->record(id);
    co_return;
  }

 private:
  std::shared_ptr<const CallbackRef> callback_;
  DeliveryQueue& queue_;
  std::shared_ptr<ShedRecord> shed_;
};

// Past this many events nobody asked about (published from elsewhere than a Python
// publish), the record starts afresh: it is a report to publishers, not a store.
constexpr std::size_t kMostUnaskedSheds = 4096;

class PythonSettledDispatch final : public SettledDispatch {
 public:
  PythonSettledDispatch(std::shared_ptr<const CallbackRef> callback, DeliveryQueue& queue)
      : callback_(std::move(callback)), queue_(queue) {}

  void offer(verided::events::DomainEvent event, std::function<void(bool)> settled) const override {
    queue_.offer(Delivery{callback_, std::move(event), std::move(settled)});
  }

 private:
  std::shared_ptr<const CallbackRef> callback_;
  DeliveryQueue& queue_;
};

}  // namespace

std::shared_ptr<const SettledDispatch> python_settled_dispatch(PyRef callback) {
  DeliveryQueue& q = queue();
  return std::make_shared<const PythonSettledDispatch>(
      std::make_shared<const CallbackRef>(CallbackRef{std::move(callback)}), q);
}

std::size_t python_delivery_capacity() { return queue().capacity(); }

void ShedRecord::record(const core::Uuid& event_id) {
  std::lock_guard lock(mu_);
  if (shed_.size() >= kMostUnaskedSheds) shed_.clear();
  ++shed_[event_id.to_string()];
}

std::size_t ShedRecord::take(const core::Uuid& event_id) {
  std::lock_guard lock(mu_);
  auto it = shed_.find(event_id.to_string());
  if (it == shed_.end()) return 0;
  const std::size_t count = it->second;
  shed_.erase(it);
  return count;
}

std::shared_ptr<verided::events::EventHandler> python_event_handler(PyRef callback, std::shared_ptr<ShedRecord> shed) {
  DeliveryQueue& q = queue();
  return std::make_shared<PythonHandler>(std::make_shared<const CallbackRef>(CallbackRef{std::move(callback)}), q,
                                         std::move(shed));
}

}  // namespace verided::py::events

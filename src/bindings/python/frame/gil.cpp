#include "bindings/python/frame/gil.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace verided::py {

namespace {

thread_local int t_nesting = 0;

struct DeferredPool {
  std::mutex mu;
  std::vector<PyObject*> decrefs;
  std::atomic<bool> dirty{false};
};

DeferredPool& pool() {
  // Never destroyed: threads may defer a decrement during static teardown.
  static DeferredPool* p = new DeferredPool();
  return *p;
}

void enter_binding_code() {
  int& n = t_nesting;
  if (n < 0) Py_FatalError("verided: binding code entered on a thread that must not touch the interpreter");
  ++n;
  apply_deferred_decrefs();
}

}  // namespace

int& gil_nesting() { return t_nesting; }

void defer_decref(PyObject* object) {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  p.decrefs.push_back(object);
  p.dirty.store(true, std::memory_order_release);
}

void apply_deferred_decrefs() {
  auto& p = pool();
  if (!p.dirty.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> pending;
  {
    std::lock_guard lock(p.mu);
    pending.swap(p.decrefs);
    p.dirty.store(false, std::memory_order_release);
  }
  // Outside the lock: a decrement may run a finaliser that defers more.
  for (PyObject* o : pending) Py_DECREF(o);
}

BindingEntry::BindingEntry() { enter_binding_code(); }
BindingEntry::~BindingEntry() { --t_nesting; }

GilRelease::GilRelease() : saved_nesting_(std::exchange(t_nesting, 0)), state_(PyEval_SaveThread()) {}

GilRelease::~GilRelease() {
  PyEval_RestoreThread(state_);
  t_nesting = saved_nesting_;
  apply_deferred_decrefs();
}

GilAcquire::GilAcquire() : state_(PyGILState_Ensure()) { enter_binding_code(); }

GilAcquire::~GilAcquire() {
  --t_nesting;
  PyGILState_Release(state_);
}

}  // namespace verided::py

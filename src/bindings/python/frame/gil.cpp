#include "bindings/python/frame/gil.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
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

namespace {

// Sequentially consistent on purpose: a returning thread either sees the exit flag and
// parks, or the exit hook sees it counted in `g_returning` and waits for it.
std::atomic<bool> g_exiting{false};
std::atomic<int> g_returning{0};
// GilAcquire guards that took the lock on a thread which did not hold it (a runtime's or the
// blocking pool's thread running a Python callable): the exit hook lets them finish, since
// one still inside Python once the interpreter is torn down is ended mid-call.
std::atomic<int> g_foreign_holders{0};
std::atomic<std::thread::id> g_exit_thread{};

bool parks_at_exit() { return g_exiting.load() && g_exit_thread.load() != std::this_thread::get_id(); }

PyObject* exit_hook(PyObject*, PyObject*) {
  mark_interpreter_exiting();
  return Py_NewRef(Py_None);
}

PyMethodDef g_exit_def{"_verided_exit", &exit_hook, METH_NOARGS,
                       "Marks interpreter exit for threads blocked in verided calls."};

}  // namespace

bool watch_interpreter_exit() {
  static bool registered = false;  // guarded by the interpreter lock
  if (registered) return true;
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (atexit == nullptr) return false;
  PyObject* hook = PyCFunction_New(&g_exit_def, nullptr);
  PyObject* done = hook != nullptr ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(hook);
  Py_DECREF(atexit);
  registered = done != nullptr;
  return registered;
}

void mark_interpreter_exiting() {
  if (!g_exiting.exchange(true)) g_exit_thread.store(std::this_thread::get_id());
  auto busy = [] { return g_returning.load() > 0 || g_foreign_holders.load() > 0; };
  if (!busy()) return;
  // Threads between the check and the lock: let them in now; and let the Python calls of
  // foreign threads already under way end. Taking the lock is all the former wait for; the
  // latter are callbacks in flight. The bound guards against a stuck interpreter or a
  // callback that never returns.
  PyThreadState* state = PyEval_SaveThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (busy() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PyEval_RestoreThread(state);
}

bool interpreter_exiting() { return g_exiting.load(); }

void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

GilRelease::GilRelease() : saved_nesting_(std::exchange(t_nesting, 0)), state_(PyEval_SaveThread()) {}

GilRelease::~GilRelease() {
  g_returning.fetch_add(1);
  if (parks_at_exit()) {
    g_returning.fetch_sub(1);
    park_forever();
  }
  PyEval_RestoreThread(state_);
  g_returning.fetch_sub(1);
  t_nesting = saved_nesting_;
  apply_deferred_decrefs();
}

namespace {

// The thread state a thread keeps for its guards (GilAcquire::ThreadState::Kept). The
// interpreter's own count on it stays one above the guards' while the thread lives, so
// releasing a guard never deletes it; the thread's end takes that count back, which
// deletes it, unless the interpreter's exit has begun (it then frees the state itself).
struct KeptThreadState {
  bool kept = false;

  ~KeptThreadState() {
    if (!kept) return;
    g_returning.fetch_add(1);
    if (!g_exiting.load() && Py_IsInitialized()) {
      PyGILState_Ensure();
      PyGILState_Release(PyGILState_LOCKED);    // the guard's count: the lock stays held
      PyGILState_Release(PyGILState_UNLOCKED);  // the kept count: clears, deletes, unlocks
    }
    g_returning.fetch_sub(1);
  }
};

thread_local KeptThreadState t_kept_state;

}  // namespace

GilAcquire::GilAcquire(ThreadState thread_state) {
  g_returning.fetch_add(1);
  if (parks_at_exit()) {
    g_returning.fetch_sub(1);
    park_forever();
  }
  made_kept_state_ =
      thread_state == ThreadState::Kept && !t_kept_state.kept && PyGILState_GetThisThreadState() == nullptr;
  state_ = PyGILState_Ensure();  // on a thread without a state, makes one: a kept one stays
  if (made_kept_state_) t_kept_state.kept = true;
  if (state_ == PyGILState_UNLOCKED) g_foreign_holders.fetch_add(1);
  g_returning.fetch_sub(1);
  enter_binding_code();
  // The thread's end deletes its kept state only while the exit hook can say the
  // interpreter is going.
  if (made_kept_state_ && !watch_interpreter_exit()) PyErr_Clear();
}

GilAcquire::~GilAcquire() {
  --t_nesting;
  if (state_ == PyGILState_UNLOCKED) g_foreign_holders.fetch_sub(1);
  if (made_kept_state_)
    PyEval_SaveThread();
  else
    PyGILState_Release(state_);
}

}  // namespace verided::py

/*
 * Lets a Python thread wait for a blocking body and still run signal handlers. run_watched puts
 * the body on a helper thread, then alternates between a timed wait without the interpreter lock
 * and a signal check with it. An exception from a handler is kept and raises the flag but does not
 * end the wait, which lasts until the body finishes.
 */
#include "bindings/python/frame/signal_watch.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "async/runtime.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/thread_runtime.hpp"

namespace verided::py {

void SignalWatch::check_signals() {
  if (interrupted()) return;
  if (PyErr_CheckSignals() == 0) return;
  kept_ = take_normalised_exception();
  flag_->store(true, std::memory_order_release);
}

bool SignalWatch::restore_kept() {
  if (!kept_.type) return false;
  // PyErr_Restore takes over the three references, hence the releases. They leave kept_ empty, so
  // a second call returns false.
  PyErr_Restore(kept_.type.release(), kept_.value.release(), kept_.trace.release());
  return true;
}

namespace signal_watch_detail {

namespace {

// The helper thread's end, as the waiting thread sees it.
struct WatchedEnd {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    {
      std::lock_guard lock(mu);
      error = std::move(e);
      done = true;
    }
    cv.notify_one();
  }

  // One slice without the interpreter lock; true once the helper is done.
  bool wait_slice() {
    GilRelease unlocked;
    // Declared after the GilRelease, so this mutex is unlocked before the interpreter lock is
    // taken back, and the helper can finish while this thread waits for it.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, SignalWatch::kSlice, [this] { return done; });
  }
};

void run_body(const std::function<void()>& body, const async::ClearanceSlots& slots, WatchedEnd& end) {
  pthread_setname_np(pthread_self(), "verided-watched");
  ::verided::core::prepare_thread_runtime();  // the body's bad_alloc must be an exception, not the loader's abort
  std::exception_ptr error;
  {
    async::ClearanceSlotsScope clearance(slots);
    try {
      body();
    } catch (...) {
      error = std::current_exception();
    }
  }
  end.finish(std::move(error));
}

}  // namespace

bool run_watched(const std::function<void()>& body, SignalWatch& watch) {
  WatchedEnd end;
  const async::ClearanceSlots slots = async::current_clearance_slots();
  std::thread helper;
  try {
    helper = std::thread(run_body, std::cref(body), std::cref(slots), std::ref(end));
  } catch (const std::system_error&) {
    return false;
  }
  while (!end.wait_slice()) watch.check_signals();
  // The join must come before `end` goes out of scope: the helper may still be inside notify_one
  // after `done` was seen.
  helper.join();
  if (end.error) std::rethrow_exception(end.error);
  return true;
}

}  // namespace signal_watch_detail

}  // namespace verided::py

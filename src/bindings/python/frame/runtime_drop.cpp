#include "bindings/python/frame/runtime_drop.hpp"

#include <pthread.h>

#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "observability/diag.hpp"

namespace verided::py {

namespace {

constexpr std::size_t kReleaseThreadStack = 2 * 1024 * 1024;

void* release_main(void* arg) {
  pthread_setname_np(pthread_self(), kRuntimeDropThreadName);
  std::unique_ptr<std::shared_ptr<async::Runtime>> slot(static_cast<std::shared_ptr<async::Runtime>*>(arg));
  (*slot)->shutdown();
  slot.reset();
  return nullptr;
}

}  // namespace

void drop_runtime_deferred(std::shared_ptr<async::Runtime> runtime) {
  if (!runtime) return;
  if (async::Runtime::current() != nullptr) {
    // Inside asynchronous context: hand the runtime to a detached release thread.
    auto* slot = new std::shared_ptr<async::Runtime>(std::move(runtime));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kReleaseThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &release_main, slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      // Leaked on purpose: its workers keep running until the process ends.
      observability::emit(observability::Level::Error, "verided_python::runtime_drop",
                          "cannot spawn the deferred runtime release thread; leaking the runtime "
                          "rather than shutting it down inside asynchronous context",
                          {});
    }
    return;
  }
  if (!Py_IsInitialized() || gil_nesting() < 0 || !gil_held()) {
    runtime->shutdown();
    return;
  }
  {
    GilRelease unlocked;  // applies the deferred pool when the lock is back
    runtime->shutdown();
    runtime.reset();
  }
}

}  // namespace verided::py

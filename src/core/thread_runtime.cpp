#include "core/thread_runtime.hpp"

#include <cxxabi.h>

namespace verided::core {

namespace {

// Any thread-local of this library: the loader gives a thread all of a library's
// thread-locals at once, on the first use of one.
thread_local int t_prepared = 0;

}  // namespace

void prepare_thread_runtime() {
  if (t_prepared != 0) return;
  t_prepared = 1;
  (void)abi::__cxa_get_globals();  // the C++ runtime's own thread-local exception state
}

}  // namespace verided::core

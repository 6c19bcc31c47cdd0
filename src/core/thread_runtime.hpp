// The per-thread memory of the C++ runtime, taken while memory is still there. A library
// loaded by dlopen (the Python module, with libstdc++ as its dependency) gets its
// thread-local storage on each thread's first use of it, and the C++ runtime's exception
// state is one such use: when that first use is the std::bad_alloc of an allocation that
// ran out of memory, the loader has no memory for it either and ends the process ("cannot
// allocate memory for thread-local data: ABORT") instead of the exception being thrown.
// Calling this once on a thread (where it starts, or at import on the importing thread)
// takes that memory early, so a later bad_alloc on it is an ordinary exception.
#pragma once

namespace verided::core {

void prepare_thread_runtime();

}  // namespace verided::core

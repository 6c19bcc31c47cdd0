// Native code run inside a new, empty `contextvars.Context`, as if on a thread state made
// just for it: the context variables that the Python code it calls sets (a request handler,
// its dependencies) do not outlive the call, and earlier calls' values are not seen. A pool
// thread that keeps its thread state (GilAcquire::ThreadState::Kept) starts each request
// clean this way.
#pragma once

#include <type_traits>

namespace verided::py {

namespace detail {
void run_in_new_context(void (*call)(void*), void* body);
}  // namespace detail

// Runs `body()` once, inside a new context; in the current one when no context can be made
// (its error is cleared). A C++ exception of `body` is rethrown once the context is left.
// REQUIRES: the interpreter lock; `body` leaves no error pending.
template <class F>
void run_in_new_context(F&& body) {
  using Body = std::remove_reference_t<F>;
  ::verided::py::detail::run_in_new_context([](void* b) { (*static_cast<Body*>(b))(); }, &body);
}

}  // namespace verided::py

// Native code run inside a new, empty `contextvars.Context`, as if on a thread state made
// just for it: the context variables that the Python code it calls sets (a request handler,
// its dependencies) do not outlive the call, and earlier calls' values are not seen. A pool
// thread that keeps its thread state (GilAcquire::ThreadState::Kept) starts each request
// clean this way.
#pragma once

#include <optional>
#include <type_traits>

namespace verided::py {

namespace detail {
void run_in_new_context(void (*call)(void*), void* body);
}  // namespace detail

// Runs `body()` once, inside a new context, and returns what it returns; in the current
// context when no context can be made (its error is cleared). A C++ exception of `body` is
// rethrown once the context is left. REQUIRES: the interpreter lock; `body` leaves no error
// pending.
template <class F>
std::invoke_result_t<F&> run_in_new_context(F&& body) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    using Body = std::remove_reference_t<F>;
    ::verided::py::detail::run_in_new_context([](void* b) { (*static_cast<Body*>(b))(); }, &body);
  } else {
    std::optional<Result> result;
    run_in_new_context([&] { result.emplace(body()); });
    return std::move(*result);
  }
}

}  // namespace verided::py

// The blocking call of one operation on a native object, as the binding methods of the
// stores, queues and locks make it: the operation runs to completion on a binding area's
// shared runtime with the interpreter lock released (the blocking bridge, block_on.hpp),
// and its failure is mapped to the Python error to raise.
//
// Call with the interpreter lock held; only the operation runs without it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/errors.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::py {

// A binding area's shared runtime (see shared_runtime.hpp): the runtime, or the error that
// building it gave.
using AreaRuntime = std::expected<async::Runtime*, ErrorValue> (*)();

// The mapping most operations use: RuntimeError with the error's own text.
struct AsRuntimeError {
  template <class E>
  ErrorValue operator()(const E& error) const {
    return runtime_error(error.message());
  }
};

namespace detail {

template <class Task>
struct OperationResult;
template <class T, class E>
struct OperationResult<async::Task<Result<T, E>>> {
  using Value = T;
};

}  // namespace detail

// Runs `operation(*native)`, a task yielding Result<T, E>, on the runtime of `area` with the
// interpreter lock released, and returns its value or `map_error(error)`. The operation is
// built once the runtime is at hand, still under the lock, and its task must own what it
// uses. `native` is held until the operation has ended, so the Python object holding it may
// go away meanwhile. A runtime that cannot be built is raised as it reports itself, and the
// operation is then never built.
template <class Native, class Operation, class MapError = AsRuntimeError>
auto call_blocking(AreaRuntime area, std::shared_ptr<Native> native, Operation&& operation, MapError map_error = {})
    -> std::expected<typename detail::OperationResult<std::invoke_result_t<Operation&, Native&>>::Value, ErrorValue> {
  using T = typename detail::OperationResult<std::invoke_result_t<Operation&, Native&>>::Value;
  auto runtime = area();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto done = block_on(**runtime, std::invoke(operation, *native));
  if (!done) return std::unexpected(std::invoke(map_error, done.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*done);
}

}  // namespace verided::py

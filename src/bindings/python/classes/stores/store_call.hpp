// What every store class shares: running one store operation for a Python caller (the
// interpreter lock released, the operation driven to completion on a binding area's shared
// runtime through the blocking bridge, a store failure raised as RuntimeError with the
// store error's own text), and routing `str()` to a `__str__` method the class defines.
//
// The store is held by reference count for the whole operation, so a Python object that
// goes away meanwhile never takes the store with it. Call with the interpreter lock held.
#pragma once

#include <Python.h>

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "async/runtime.hpp"
#include "core/result.hpp"

namespace verided::py::stores {

using AreaRuntime = std::expected<async::Runtime*, ErrorValue> (*)();

namespace detail {

template <class S, class R>
// `store` lives in the coroutine frame until the operation has finished.
async::Task<R> holding([[maybe_unused]] std::shared_ptr<S> store, async::Task<R> operation) {
  R result = co_await std::move(operation);
  co_return result;
}

}  // namespace detail

// Runs `operation` (a store operation on `*store`) on the area's runtime with the lock
// released. A runtime that cannot be built is raised as it reports itself; the operation
// is then dropped without running.
template <class S, class T, class E>
std::expected<T, ErrorValue> run_store(AreaRuntime area, std::shared_ptr<S> store,
                                       async::Task<Result<T, E>> operation) {
  auto runtime = area();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto task = detail::holding(std::move(store), std::move(operation));
  Result<T, E> done = block_on(**runtime, std::move(task));
  if (!done) return std::unexpected(runtime_error(done.error().message()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*done);
}

}  // namespace verided::py::stores

// The blocking call of the database classes: one framework operation run to completion on
// the object's own runtime for a Python caller. The caller has borrowed the object and
// converted the arguments; `call_engine` captures the calling context's clearance into
// the thread's slot, takes a handle of the runtime, releases the interpreter lock while
// the bridge (frame/block_on.hpp) runs the operation, takes the lock back, restores the
// slot and maps a framework failure onto the database exception family with the method's
// label. Every engine, stream and transaction method goes through it; an operation that
// needs nothing of the engine's runtime may take `call_on_calling_thread` instead, which
// runs it on the calling thread.
//
// Also here: the bind-value list of the raw-SQL methods.
//
// Thread safety: call with the interpreter lock held; only the operation runs without it.
#pragma once

#include <expected>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/vantor/vantor_errors.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"

namespace verided::py::vantor {

// A failure of the method labelled `label`: "{label}: {error}", raised as the error's kind
// chooses (vantor_errors.hpp).
ErrorValue engine_failure(std::string_view label, const verided::vantor::VantorError& error);

// How a failure's message is made from the method's label: "{label}: {error}" (Prefix), or
// "{label} failed: {error}" with the record-operation mapping (Operation).
enum class Label { Prefix, Operation };

// What a finished operation gives the method: its value, or its failure labelled by `form`.
template <class T>
std::expected<T, ErrorValue> engine_outcome(Result<T, verided::vantor::VantorError> done, std::string_view label,
                                            Label form) {
  if (!done) return std::unexpected(form == Label::Prefix ? engine_failure(label, done.error())
                                                          : vantor_error_to_pyerr_with_op(label, done.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*done);
}

// Runs `operation` (a task yielding Result<T, VantorError>) on `runtime` with the caller's
// clearance and the interpreter lock released. A released runtime is the frame's internal
// fault.
template <class T>
std::expected<T, ErrorValue> call_engine(const GuardedRuntime& runtime,
                                         async::Task<Result<T, verided::vantor::VantorError>> operation, std::string_view label,
                                         Label form = Label::Prefix) {
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  return engine_outcome(block_on_with_caller_clearance(**handle, std::move(operation)), label, form);
}

// The calling thread's own runtime: one with no workers, driven by the thread that blocks
// on it, made on the thread's first call and kept until the thread ends. Null on a thread
// that is inside a runtime (its blocking calls take the engine runtime's offloading path),
// or when the system refused one.
async::Runtime* calling_thread_runtime();

// `call_engine` for an operation that needs nothing of the engine's runtime beyond its
// pools (it spawns no task that must outlive the call): the calling thread runs it itself
// on `calling_thread_runtime`, instead of handing it to the engine's workers and sleeping
// until one of them wakes it. Where the thread has no runtime of its own, `call_engine`.
// The released-runtime check and the clearance carried are those of `call_engine`.
template <class T>
std::expected<T, ErrorValue> call_on_calling_thread(const GuardedRuntime& runtime,
                                                    async::Task<Result<T, verided::vantor::VantorError>> operation,
                                                    std::string_view label, Label form = Label::Prefix) {
  async::Runtime* own = calling_thread_runtime();
  if (!own) return call_engine(runtime, std::move(operation), label, form);
  auto handle = runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  return engine_outcome(block_on_with_caller_clearance(*own, std::move(operation)), label, form);
}

// A method's result as a new reference: the converted value, or null with the error raised.
template <class T>
PyRef to_py(std::expected<T, ErrorValue> result) {
  return PyRef::steal(ToPython<std::expected<T, ErrorValue>>::convert(std::move(result)));
}

// Raises `error`; the null reference a method returns with it.
inline PyRef raised(ErrorValue error) {
  error.raise();
  return PyRef();
}

// Takes a lock that a fetch or commit may hold across a released interpreter lock. When
// another thread holds it, the wait happens with the interpreter lock released, so that
// thread can take the interpreter lock back and finish: never waiting while holding the
// interpreter lock rules out the deadlock of the two locks taken in opposite orders.
std::unique_lock<std::mutex> lock_releasing_gil(std::mutex& mu);

// The values of a raw-SQL `params` list (None: none), element by element in list order with
// the workflow-value conversion; the first element that cannot be converted raises its own
// error.
std::expected<std::vector<core::Value>, ErrorValue> bind_values(const std::optional<ListRef>& params);

}  // namespace verided::py::vantor

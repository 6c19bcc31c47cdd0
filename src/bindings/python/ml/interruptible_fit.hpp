// Ctrl-C during a fit. The interpreter runs its signal handlers only on the main thread and
// between bytecodes, so a native fit holding the lock for minutes keeps a KeyboardInterrupt
// waiting until it ends by itself. `interruptible_fit` runs the library call on a helper
// thread instead, with the interpreter lock released, while the calling thread waits in
// short slices and runs the pending signal handlers between them (frame/signal_watch.hpp).
// When a handler raises, the watch sets its flag; the library's solvers read it through
// the InterruptScope installed on the helper thread (ml/core/interrupt.hpp) at their
// iteration boundaries and stop, and the caller raises the handler's exception instead of
// the fit's result.
//
// The body must not touch Python objects except through calls that take the interpreter
// lock themselves (registered Python estimators do), and it runs with the thread-local
// settings of the helper thread: a SequentialScope it needs goes inside it.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/signal_watch.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/core/blas_threads.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::py::ml {

// The library error of a fit as its Python error.
struct MlErrorToPyErr {
  ErrorValue operator()(const ::verided::ml::core::MlError& error) const { return ml_error_to_pyerr(error); }
};

// `body` returns a Result<T, E>; the value, the error as `to_pyerr` turns it into a Python
// error, or the exception a signal handler raised while the body ran. The first fit is what
// starts OpenBLAS's threads (importing starts none). Requires the interpreter lock.
template <class Body, class ToPyErr = MlErrorToPyErr>
auto interruptible_fit(Body&& body, ToPyErr to_pyerr = {})
    -> PyResult<typename std::invoke_result_t<Body&>::value_type> {
  using Outcome = std::invoke_result_t<Body&>;
  ::verided::ml::core::start_blas_threads();
  SignalWatch watch;
  std::optional<Outcome> outcome;
  const auto run = [&] {
    ::verided::ml::core::InterruptScope scope(watch.interrupt_flag());
    outcome.emplace(body());
  };
  // Without a helper thread the fit runs here, as it did before: to its end.
  if (!signal_watch_detail::run_watched(run, watch)) run();
  if (watch.restore_kept()) return std::unexpected(pending_error());
  if (!*outcome) return std::unexpected(to_pyerr(outcome->error()));
  if constexpr (std::is_void_v<typename Outcome::value_type>) {
    return {};
  } else {
    return std::move(**outcome);
  }
}

}  // namespace verided::py::ml

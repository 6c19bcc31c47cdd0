// The fitted value of an own-state class: absent until a fit succeeds, then replaced by every
// later successful fit, behind a lock that poisons. Library fits run without the lock and
// take it only to swap the new value in; applying calls hold it for the library call.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "core/poison_mutex.hpp"
#include "ml/core/array.hpp"
#include "ml/core/fitted_finite.hpp"

namespace verided::py::ml {

template <class Fitted>
struct FittedSlot {
  std::unique_ptr<core::PoisonMutex<std::optional<Fitted>>> cell =
      std::make_unique<core::PoisonMutex<std::optional<Fitted>>>();

  // A value with a non-finite parameter (check_record_finite) is the fit's failure, a
  // RuntimeError of its message; the slot keeps what it held.
  PyResult<void> store(Fitted model) const {
    if (auto finite = ::verided::ml::core::check_record_finite(model); !finite)
      return std::unexpected(ml_error_to_pyerr(finite.error()));
    auto stored = cell->with([&](std::optional<Fitted>& slot) { slot = std::move(model); });
    if (!stored) return std::unexpected(runtime_error(kPoisoned));
    return {};
  }

  // A library fit's value stored; its failure as the RuntimeError of its message.
  PyResult<void> store_result(Result<Fitted, ::verided::ml::core::MlError> learned) const {
    if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
    return store(std::move(*learned));
  }

  PyResult<bool> is_fitted() const {
    auto fitted = cell->with([](std::optional<Fitted>& slot) { return slot.has_value(); });
    if (!fitted) return std::unexpected(runtime_error(kPoisoned));
    return *fitted;
  }

  // `f(const Fitted&)` under the lock, returning a PyResult; `unfitted` when nothing is fitted.
  template <class F>
  auto apply(F&& f, ErrorValue (*unfitted)(std::string_view), std::string_view name) const
      -> std::invoke_result_t<F&, const Fitted&> {
    auto done = cell->with([&](std::optional<Fitted>& slot) -> std::invoke_result_t<F&, const Fitted&> {
      if (!slot) return std::unexpected(unfitted(name));
      return f(*slot);
    });
    if (!done) return std::unexpected(runtime_error(kPoisoned));
    return std::move(*done);
  }
};

// A library matrix or vector as a call result; the values move over.
inline F64Matrix matrix_result(::verided::ml::core::Matrix m) {
  const std::size_t rows = m.rows(), cols = m.cols();
  return F64Matrix{std::move(m).take_values(), rows, cols};
}

// A copy of a matrix the library keeps (a fitted model's own values).
inline F64Matrix matrix_copy(const ::verided::ml::core::Matrix& m) {
  return F64Matrix{std::vector<double>(m.values().begin(), m.values().end()), m.rows(), m.cols()};
}

}  // namespace verided::py::ml

// The fitted value of an own-state class: absent until a fit succeeds, then replaced by every
// later successful fit, behind a lock that poisons. Library fits run without the lock and
// take it only to swap the new value in; applying calls hold it for the library call.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/class_labels.hpp"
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

// A classifier's fitted value and its training labels as given (class_labels.hpp), swapped
// in together so that a model never decodes its positions with another fit's labels.
template <class Fitted>
struct LabelledSlot {
  struct Held {
    std::optional<Fitted> model;
    PyRef classes;
  };
  std::unique_ptr<core::PoisonMutex<Held>> cell = std::make_unique<core::PoisonMutex<Held>>();

  // As FittedSlot::store; the labels replaced are let go after the lock.
  PyResult<void> store(Fitted model, PyRef classes) const {
    if (auto finite = ::verided::ml::core::check_record_finite(model); !finite)
      return std::unexpected(ml_error_to_pyerr(finite.error()));
    auto stored = cell->with([&](Held& held) {
      held.model = std::move(model);
      std::swap(held.classes, classes);
    });
    if (!stored) return std::unexpected(runtime_error(kPoisoned));
    return {};
  }

  PyResult<bool> is_fitted() const {
    auto fitted = cell->with([](Held& held) { return held.model.has_value(); });
    if (!fitted) return std::unexpected(runtime_error(kPoisoned));
    return *fitted;
  }

  // `f(const Fitted&, const PyRef& classes)` under the lock, as FittedSlot::apply.
  template <class F>
  auto apply_labelled(F&& f, ErrorValue (*unfitted)(std::string_view), std::string_view name) const
      -> std::invoke_result_t<F&, const Fitted&, const PyRef&> {
    auto done = cell->with([&](Held& held) -> std::invoke_result_t<F&, const Fitted&, const PyRef&> {
      if (!held.model) return std::unexpected(unfitted(name));
      return f(*held.model, held.classes);
    });
    if (!done) return std::unexpected(runtime_error(kPoisoned));
    return std::move(*done);
  }
  template <class F>
  auto apply(F&& f, ErrorValue (*unfitted)(std::string_view), std::string_view name) const
      -> std::invoke_result_t<F&, const Fitted&> {
    return apply_labelled([&](const Fitted& model, const PyRef&) { return f(model); }, unfitted, name);
  }

  // The labels, a new reference; null before a fit.
  PyResult<PyRef> classes() const {
    auto classes = cell->with([](Held& held) { return held.classes.clone(); });
    if (!classes) return std::unexpected(runtime_error(kPoisoned));
    return std::move(*classes);
  }
};

// A classifier's predictions as the labels it was fitted on: `predict(model)` gives the
// library's Result of positions, read under the slot's lock with the labels of the same fit.
template <class Fitted, class Predict>
PyResult<PyRef> predicted_labels(const LabelledSlot<Fitted>& slot, Predict&& predict,
                                 ErrorValue (*unfitted)(std::string_view), std::string_view name) {
  struct Read {
    std::vector<double> codes;
    PyRef classes;
  };
  auto read = slot.apply_labelled(
      [&](const Fitted& model, const PyRef& classes) -> PyResult<Read> {
        auto codes = predict(model);
        if (!codes) return std::unexpected(ml_error_to_pyerr(codes.error()));
        return Read{std::move(*codes), classes.clone()};
      },
      unfitted, name);
  if (!read) return std::unexpected(read.error());
  return labels_at(read->classes, std::move(read->codes));
}

// A classifier's score of labels given: `score(model, positions)` gives the library's Result
// for the labels placed among the fitted classes (a label never seen matches no prediction).
template <class Fitted, class Score>
PyResult<double> scored_labels(const LabelledSlot<Fitted>& slot, const GivenLabels& y, Score&& score,
                               ErrorValue (*unfitted)(std::string_view), std::string_view name) {
  auto classes = slot.classes();
  if (!classes) return std::unexpected(classes.error());
  if (!*classes) return std::unexpected(unfitted(name));
  auto codes = codes_against(*classes, y);
  if (!codes) return std::unexpected(codes.error());
  return slot.apply(
      [&](const Fitted& model) -> PyResult<double> {
        auto scored = score(model, ::verided::ml::core::VectorView(codes->data(), codes->shape(0), codes->stride(0)));
        if (!scored) return std::unexpected(ml_error_to_pyerr(scored.error()));
        return *scored;
      },
      unfitted, name);
}

// `classes_` of a LabelledSlot.
template <class Fitted>
PyResult<PyRef> slot_classes(const LabelledSlot<Fitted>& slot, const char* name) {
  auto classes = slot.classes();
  if (!classes) return std::unexpected(classes.error());
  return classes_copy(*classes, name);
}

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

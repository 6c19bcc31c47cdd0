// The engine's score of a fitted object of verided.ml that a composite drives through its
// Python methods (a forest, a neighbour model, a Pipeline, a one-vs-one model, ...): the
// binary_scores of the library model the object keeps, which its Python class does not
// show. The one-vs-rest and one-vs-one wrappers rank such members by it, as they rank the
// members they hold natively. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::py::ml {

// None when the object is of no such class, is not fitted, or its model has no such score.
std::optional<Result<std::vector<double>, ::verided::ml::core::MlError>> native_binary_scores(
    PyObject* object, ::verided::ml::core::MatrixView x);
// The class probabilities of such an object's library model (FittedModel::class_probabilities):
// none when the object is of no such class; else the model's answer, itself none when it is
// unfitted or has none (the object's Python methods are then not asked).
using NativeColumns = std::optional<Result<::verided::ml::core::Matrix, ::verided::ml::core::MlError>>;
std::optional<NativeColumns> native_class_probabilities(PyObject* object, ::verided::ml::core::MatrixView x);
// The same for its decisions per class (FittedModel::class_decisions).
std::optional<NativeColumns> native_class_decisions(PyObject* object, ::verided::ml::core::MatrixView x);
// Whether such an object's score is a share (FittedModel::binary_scores_are_shares); none for
// an object of no such class.
std::optional<bool> native_binary_scores_are_shares(PyObject* object);

}  // namespace verided::py::ml

// The encoders of categories: OneHotEncoder (a block of 0/1 indicator columns per input
// column), OrdinalEncoder (the category's position) and LabelEncoder (a target vector to
// class positions and back, and to indicator columns as the label binariser). Every
// distinct value is a category of its own, exactly as a class label is
// (core/class_labels.hpp): 1.5 and 1.7 are two categories, -0.0 is 0.0, every NaN is one
// category after all numbers. Plain values, safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::VectorView;

// The category key of a value (core::class_label).
double category_key(double v);

enum class DropPolicy { None, First, IfBinary };

struct FittedOneHotEncoder {
  std::vector<std::vector<double>> categories;  // kept keys per column, ascending
  std::size_t n_features = 0;
  bool ignore_unknown = false;
  DropPolicy drop = DropPolicy::None;

  // The blocks side by side in column order, each as wide as its column's categories less
  // a dropped first one. Values are not checked for finiteness here.
  // An unseen key fails with InvalidInput "unknown category {} in feature {}" (the first in
  // column-then-row order) unless ignore_unknown, which leaves the block all zero.
  // ShapeMismatch "{} features" for another column count.
  Result<Matrix, MlError> transform(MatrixView x) const;
  // The number of columns transform produces.
  std::size_t output_width() const;
};

struct OneHotEncoder {
  // Categories seen fewer times than ⌈n·m⌉ (m < 1) or m (m >= 1, fraction dropped) are left out.
  std::optional<double> min_frequency;
  // At most this many categories per column, the most frequent (ties: the smaller key).
  std::optional<std::size_t> max_categories;
  bool ignore_unknown = false;
  DropPolicy drop = DropPolicy::None;

  // InvalidInput "OneHotEncoder does not support NaN or Inf values".
  Result<FittedOneHotEncoder, MlError> fit(MatrixView x) const;
};

struct FittedOrdinalEncoder {
  std::vector<std::vector<double>> categories;  // distinct keys per column, ascending
  std::vector<core::ClassIndex> lookup;
  std::size_t n_features = 0;
  bool unknown_as_nan = false;

  // Each cell becomes its key's position; an unseen key is NaN with unknown_as_nan, else
  // InvalidInput "unknown category {} in feature {}" (first in column-then-row order).
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct OrdinalEncoder {
  bool unknown_as_nan = false;

  // Accepts any values: infinities are categories, NaN one category after them. Never fails.
  FittedOrdinalEncoder fit(MatrixView x) const;
};

struct FittedLabelEncoder {
  // Each distinct label is a class (core/class_labels.hpp), ascending; position = code.
  core::ClassIndex classes;

  // Codes of the labels; InvalidInput "unknown label {} — was not seen during fit".
  Result<std::vector<double>, MlError> transform(VectorView y) const;
  // Labels of integral codes in [0, classes): a code that is NaN, negative, fractional or
  // not below the class count fails with InvalidInput "encoded value {} out of range —
  // only {} classes known" (the code as given, the class count).
  Result<std::vector<double>, MlError> inverse_transform(VectorView codes) const;
  // One column (1 for the second of two classes, or the only class) for at most two
  // classes, else one indicator column per class; unknown labels as in transform.
  Result<Matrix, MlError> binarize(VectorView y) const;
};

struct LabelEncoder {
  // InvalidInput "y has 0 samples" for an empty y.
  static Result<FittedLabelEncoder, MlError> fit(VectorView y);
};

}  // namespace verided::ml::preprocessing

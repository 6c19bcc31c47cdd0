// How ML library failures and the shared fixed texts reach Python: every MlError is a
// RuntimeError carrying its display text. Requires nothing of the interpreter until raised.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::py::ml {

template <class T>
using PyResult = std::expected<T, ErrorValue>;

inline ErrorValue ml_error_to_pyerr(const ::verided::ml::core::MlError& error) {
  return runtime_error(error.message());
}

inline constexpr const char kPoisoned[] = "internal state corrupted (lock poisoned)";
inline constexpr const char kScoreNotFitted[] = "Estimator is not fitted yet -- call fit() first";

// "<Name> is not fitted yet -- call fit() first".
inline ErrorValue not_fitted(std::string_view class_name) {
  return runtime_error(std::string(class_name) + " is not fitted yet -- call fit() first");
}

// The UserWarning of an imputer whose fit saw no value of some columns, which its output
// leaves out as the reference's does: "Skipping features without any observed values: [1, 4].
// They are left out of the output." Nothing for none. Requires the interpreter lock.
inline PyResult<void> warn_skipped_features(const std::vector<std::size_t>& columns) {
  if (columns.empty()) return {};
  std::string text = "Skipping features without any observed values: [";
  for (std::size_t k = 0; k < columns.size(); ++k) text += (k ? ", " : "") + std::to_string(columns[k]);
  text += "]. They are left out of the output.";
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return std::unexpected(pending_error());
  return {};
}

// "<Name> is not fitted yet": the short form, read by fitted attributes and some methods.
inline ErrorValue not_fitted_yet(std::string_view class_name) {
  return runtime_error(std::string(class_name) + " is not fitted yet");
}

}  // namespace verided::py::ml

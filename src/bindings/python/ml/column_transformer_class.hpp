// ColumnTransformer: a one-shot owner of the library's column transformer. It holds the entry
// names (never locked), the unfitted configuration until the first fit_transform takes it,
// and the fitted value; each guarded field has its own poisoning lock, and no call holds two.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/poison_mutex.hpp"
#include "ml/pipeline/column_transformer.hpp"

namespace verided::py::ml {

struct PyColumnTransformer {
  std::vector<std::string> names;
  PyRef transformer_list;  // the (name, transformer, columns) tuples as given
  std::string remainder;
  std::unique_ptr<core::PoisonMutex<std::optional<::verided::ml::pipeline::ColumnTransformer>>> config;
  std::unique_ptr<core::PoisonMutex<std::optional<::verided::ml::pipeline::FittedColumnTransformer>>> fitted;
  bool calls_python = false;  // an entry wraps a registered Python class
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyColumnTransformer);

// GridSearchCV: the search configuration, fixed at construction, and the last successful
// search's result behind a poisoning lock. The search itself runs without the lock.
#pragma once

#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "core/poison_mutex.hpp"
#include "ml/selection/search.hpp"

namespace verided::py::ml {

// A Python dict of candidate lists as a parameter grid; the first failing key or value ends
// the conversion with its TypeError. Requires the interpreter lock.
PyResult<::verided::ml::selection::ParamGrid> py_to_param_grid(PyObject* dict);

struct PyGridSearchCV {
  ::verided::ml::selection::GridSearchCV search;
  std::uint64_t cv = 5;
  bool calls_python = false;
  std::unique_ptr<core::PoisonMutex<std::optional<::verided::ml::selection::SearchResult>>> result =
      std::make_unique<core::PoisonMutex<std::optional<::verided::ml::selection::SearchResult>>>();
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyGridSearchCV);

// RandomizedSearchCV: the library's randomized search, its configuration fixed at
// construction and the last successful search's result behind a poisoning lock. The search
// itself runs without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/grid_search.hpp"
#include "ml/selection/search.hpp"

namespace verided::py::ml {

struct PyRandomizedSearchCV {
  ::verided::ml::selection::RandomizedSearchCV search;
  PyRef estimator;            // as given, for get_params
  PyRef param_distributions;  // as given, for get_params
  std::uint64_t n_iter = 10;
  std::uint64_t cv = 5;
  std::optional<std::uint64_t> random_state;
  // A registered Python estimator needs the calling thread (it holds the interpreter lock).
  bool calls_python = false;
  bool takes_nan = false;  // the estimator takes NaN as a missing value (module_objects.hpp)
  std::shared_ptr<const ObjectValues> objects;  // the lists' Python object values, if any
  std::unique_ptr<SearchSlot> result = std::make_unique<SearchSlot>();
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyRandomizedSearchCV);

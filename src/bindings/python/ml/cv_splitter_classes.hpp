// StratifiedKFold and TimeSeriesSplit: settings only; `split` runs the library's splitter
// and hands back plain lists of index lists. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::ml {

struct PyStratifiedKFold {
  std::uint64_t n_splits = 5;
  bool shuffle = false;
  std::optional<std::uint64_t> random_state;
};

struct PyTimeSeriesSplit {
  std::uint64_t n_splits = 5;
  std::optional<std::uint64_t> max_train_size;
  std::optional<std::uint64_t> test_size;
  std::uint64_t gap = 0;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyStratifiedKFold);
VERIDED_PY_CLASS(verided::py::ml::PyTimeSeriesSplit);

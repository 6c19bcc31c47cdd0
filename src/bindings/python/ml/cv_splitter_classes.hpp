// KFold, StratifiedKFold and TimeSeriesSplit: settings only; `split` runs the library's
// splitter and hands back plain lists of index lists. Nothing is kept between calls. RFE
// holds the settings of a recursive feature elimination, which needs an importance
// function Python cannot hand over, so nothing ever fills its fitted slot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"

namespace verided::py::ml {

struct PyStratifiedKFold {
  std::uint64_t n_splits = 5;
  bool shuffle = false;
  std::optional<std::uint64_t> random_state;
};

struct PyKFold {
  std::uint64_t n_splits = 5;
  bool shuffle = false;
  std::optional<std::uint64_t> random_state;
};

// What an elimination would leave: the kept columns and each column's rank.
struct RfeSelection {
  std::vector<bool> support;
  std::vector<std::size_t> ranking;
};

struct PyRFE {
  std::uint64_t n_features_to_select = 0;
  std::uint64_t step = 1;  // never 0
  FittedSlot<RfeSelection> fitted;
};

struct PyTimeSeriesSplit {
  std::uint64_t n_splits = 5;
  std::optional<std::uint64_t> max_train_size;
  std::optional<std::uint64_t> test_size;
  std::uint64_t gap = 0;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyKFold);
VERIDED_PY_CLASS(verided::py::ml::PyRFE);
VERIDED_PY_CLASS(verided::py::ml::PyStratifiedKFold);
VERIDED_PY_CLASS(verided::py::ml::PyTimeSeriesSplit);

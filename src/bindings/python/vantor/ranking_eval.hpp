// The value behind the Python class `RankingEval`: the pinned k of the ranking metrics.
// Immutable; its method computes under the interpreter lock.
#pragma once

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::vantor {

struct PyRankingEval {
  std::uint64_t k = 1;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyRankingEval);

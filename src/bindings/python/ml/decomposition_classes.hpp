// IncrementalPCA, TruncatedSVD and FactorAnalysis as own-state classes: the library
// configuration, fixed at construction and read without the lock, and the fitted model in
// a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/incremental_pca.hpp"
#include "ml/decomposition/truncated_svd.hpp"

namespace verided::py::ml {

template <class Config, class Fitted>
struct DecompositionObject {
  Config config;
  FittedSlot<Fitted> fitted;
};

namespace decomposition = ::verided::ml::decomposition;
using PyIncrementalPCA = DecompositionObject<decomposition::IncrementalPCA, decomposition::FittedIncrementalPCA>;
using PyTruncatedSVD = DecompositionObject<decomposition::TruncatedSVD, decomposition::FittedTruncatedSVD>;
using PyFactorAnalysis = DecompositionObject<decomposition::FactorAnalysis, decomposition::FittedFactorAnalysis>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyIncrementalPCA);
VERIDED_PY_CLASS(verided::py::ml::PyTruncatedSVD);
VERIDED_PY_CLASS(verided::py::ml::PyFactorAnalysis);

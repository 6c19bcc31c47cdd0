// PCA, FastICA, NMF and LatentDirichletAllocation: each its library configuration, read
// without the lock, and its own fitted model in a FittedSlot (the decomposition object
// shape of decomposition_classes.hpp).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/decomposition_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/decomposition/lda.hpp"
#include "ml/decomposition/nmf.hpp"
#include "ml/decomposition/pca.hpp"

namespace verided::py::ml {

using PyPCA = DecompositionObject<::verided::ml::decomposition::PCA, ::verided::ml::decomposition::FittedPCA>;
using PyFastICA =
    DecompositionObject<::verided::ml::decomposition::FastICA, ::verided::ml::decomposition::FittedFastICA>;
using PyNMF = DecompositionObject<::verided::ml::decomposition::NMF, ::verided::ml::decomposition::FittedNMF>;
using PyLatentDirichletAllocation =
    DecompositionObject<::verided::ml::decomposition::LatentDirichletAllocation,
                        ::verided::ml::decomposition::FittedLatentDirichletAllocation>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyPCA);
VERIDED_PY_CLASS(verided::py::ml::PyFastICA);
VERIDED_PY_CLASS(verided::py::ml::PyNMF);
VERIDED_PY_CLASS(verided::py::ml::PyLatentDirichletAllocation);

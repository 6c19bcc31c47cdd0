// The decomposition models as pipeline steps: a configuration boxed as a DynTransformer
// fits and transforms a dense data set in one call (dyn_fit_transform), handing back the
// fitted state in a box of its own, and refuses dyn_transform with NotFitted "transformer
// has not been fitted — call dyn_fit_transform first". A fitted box transforms without
// ever refitting; its dyn_fit_transform transforms and returns a copy of itself. Every
// operation that reads data refuses a sparse data set with InvalidInput "expected dense
// dataset, got sparse — call to_dense() first". Boxes are immutable values.
#pragma once

#include <memory>

#include "ml/decomposition/kernel_approx.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::ml::decomposition {

std::unique_ptr<pipeline::DynTransformer> transformer_box(const PCA& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedPCA& fitted);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const SparsePCA& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedSparsePCA& fitted);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const DictionaryLearning& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedDictionaryLearning& fitted);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const RBFSampler& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedRBFSampler& fitted);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const Nystroem& config);
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedNystroem& fitted);

}  // namespace verided::ml::decomposition

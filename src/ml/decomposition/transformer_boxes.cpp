/*
 * Wraps each decomposition model for use behind the pipeline::DynTransformer interface, with the
 * overload picked at compile time from the argument's static type. An unfitted configuration goes
 * into a ConfigBox, which is also given the fitted type that belongs to it, and an already fitted
 * state goes into a FittedBox. Both templates take the same pair of types, configuration first and
 * fitted state second, and the caller owns the box returned.
 */
#include "ml/decomposition/transformer_boxes.hpp"

#include "ml/decomposition/internal/boxes.hpp"

namespace verided::ml::decomposition {

std::unique_ptr<pipeline::DynTransformer> transformer_box(const PCA& config) {
  return std::make_unique<internal::ConfigBox<PCA, FittedPCA>>(config);
}

// The configuration type has to be spelled out here, because the argument names only the fitted
// half of the pair.
std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedPCA& fitted) {
  return std::make_unique<internal::FittedBox<PCA, FittedPCA>>(fitted);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const SparsePCA& config) {
  return std::make_unique<internal::ConfigBox<SparsePCA, FittedSparsePCA>>(config);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedSparsePCA& fitted) {
  return std::make_unique<internal::FittedBox<SparsePCA, FittedSparsePCA>>(fitted);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const DictionaryLearning& config) {
  return std::make_unique<internal::ConfigBox<DictionaryLearning, FittedDictionaryLearning>>(
      config);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedDictionaryLearning& fitted) {
  return std::make_unique<internal::FittedBox<DictionaryLearning, FittedDictionaryLearning>>(
      fitted);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const RBFSampler& config) {
  return std::make_unique<internal::ConfigBox<RBFSampler, FittedRBFSampler>>(config);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedRBFSampler& fitted) {
  return std::make_unique<internal::FittedBox<RBFSampler, FittedRBFSampler>>(fitted);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const Nystroem& config) {
  return std::make_unique<internal::ConfigBox<Nystroem, FittedNystroem>>(config);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedNystroem& fitted) {
  return std::make_unique<internal::FittedBox<Nystroem, FittedNystroem>>(fitted);
}

}  // namespace verided::ml::decomposition

#include "ml/decomposition/transformer_boxes.hpp"

#include "ml/decomposition/internal/boxes.hpp"

namespace verided::ml::decomposition {

std::unique_ptr<pipeline::DynTransformer> transformer_box(const PCA& config) {
  return std::make_unique<internal::ConfigBox<PCA, FittedPCA>>(config);
}

std::unique_ptr<pipeline::DynTransformer> transformer_box(const FittedPCA& fitted) {
  return std::make_unique<internal::FittedBox<PCA, FittedPCA>>(fitted);
}

}  // namespace verided::ml::decomposition

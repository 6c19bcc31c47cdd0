/*
 * Carries the standard scaler through the pipeline interface in two stages. Fitting the
 * configuration step yields the scaled data together with a new fitted step that owns the learned
 * statistics, and later data goes through that fitted step. Errors from the scaler are passed on
 * unchanged.
 */
#include "ml/preprocessing/standard_scaler_step.hpp"

namespace verided::ml::preprocessing {

Result<pipeline::DynTransformer::FitTransformed, MlError> StandardScalerStep::dyn_fit_transform(
    const DataSet& x, std::optional<core::VectorView>) const {
  auto done = config_.fit_transform_dataset(x);
  if (!done) return std::unexpected(std::move(done.error()));
  return FitTransformed(std::make_unique<FittedStandardScalerStep>(std::move(done->first)),
                        std::move(done->second));
}

Result<DataSet, MlError> StandardScalerStep::dyn_transform(const DataSet&) const {
  return std::unexpected(pipeline::unfitted_transformer_error());
}

std::unique_ptr<pipeline::DynTransformer> StandardScalerStep::clone_box() const {
  return std::make_unique<StandardScalerStep>(config_);
}

Result<pipeline::DynTransformer::FitTransformed, MlError>
FittedStandardScalerStep::dyn_fit_transform(const DataSet& x,
                                            std::optional<core::VectorView>) const {
  // Transforming first means a failure returns before the statistics are copied into a new box.
  auto out = dyn_transform(x);
  if (!out) return std::unexpected(std::move(out.error()));
  return FitTransformed(clone_box(), std::move(*out));
}

Result<DataSet, MlError> FittedStandardScalerStep::dyn_transform(const DataSet& x) const {
  const Matrix* values = x.dense_values();
  // A data set without dense values gives a null pointer, so this test must precede the
  // dereference below.
  if (values == nullptr) return std::unexpected(core::expected_dense_error());
  auto out = fitted_.transform(*values);
  if (!out) return std::unexpected(std::move(out.error()));
  return DataSet::dense(std::move(*out), x.feature_names());
}

// Copies the mean and scale vectors, so the clone does not depend on this box's lifetime.
std::unique_ptr<pipeline::DynTransformer> FittedStandardScalerStep::clone_box() const {
  return std::make_unique<FittedStandardScalerStep>(fitted_);
}

}  // namespace verided::ml::preprocessing

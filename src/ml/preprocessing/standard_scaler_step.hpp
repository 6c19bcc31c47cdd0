// The StandardScaler as a pipeline step: its configuration and its fitted state behind the
// DynTransformer contract. The configuration box fits afresh on every dyn_fit_transform and
// refuses dyn_transform; the fitted box transforms and never refits. Both take dense data
// sets only and keep the input's feature names on their output.
#pragma once

#include <memory>
#include <optional>

#include "ml/pipeline/dyn_transformer.hpp"
#include "ml/preprocessing/scalers.hpp"

namespace verided::ml::preprocessing {

class StandardScalerStep final : public pipeline::DynTransformer {
 public:
  explicit StandardScalerStep(StandardScaler config) : config_(config) {}

  const StandardScaler& config() const { return config_; }

  // The targets are not used.
  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView> y) const override;
  // Always pipeline::unfitted_transformer_error(); x is not looked at.
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  StandardScaler config_;
};

class FittedStandardScalerStep final : public pipeline::DynTransformer {
 public:
  explicit FittedStandardScalerStep(FittedStandardScaler fitted) : fitted_(std::move(fitted)) {}

  const FittedStandardScaler& fitted() const { return fitted_; }

  // dyn_transform of x and a copy of this box: the scaler is not fitted again.
  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  FittedStandardScaler fitted_;
};

}  // namespace verided::ml::preprocessing

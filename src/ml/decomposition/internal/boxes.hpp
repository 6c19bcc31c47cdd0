// The two DynTransformer boxes every boxed model of this component shares. A Model type
// provides `static Result<std::pair<Fitted, DataSet>, MlError> fit_transform_dataset(const
// Model&, const DataSet&)` and `static Result<Matrix, MlError> transform(const Fitted&,
// MatrixView)`. A box owns its record; boxes never change after construction.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "ml/decomposition/internal/dense.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::ml::decomposition::internal {

template <class Model, class Fitted>
class FittedBox final : public pipeline::DynTransformer {
 public:
  explicit FittedBox(Fitted fitted) : fitted_(std::move(fitted)) {}

  // Transforms without refitting; the box returned is a copy of this one.
  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView>) const override {
    auto out = dyn_transform(x);
    if (!out) return unexpected(out.error());
    return FitTransformed{std::make_unique<FittedBox>(fitted_), std::move(*out)};
  }

  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override {
    auto matrix = dense_matrix(x);
    if (!matrix) return unexpected(matrix.error());
    auto out = Model::transform(fitted_, **matrix);
    if (!out) return unexpected(out.error());
    return DataSet::dense(std::move(*out));
  }

  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<FittedBox>(fitted_);
  }

  const Fitted& fitted() const { return fitted_; }

 private:
  Fitted fitted_;
};

template <class Model, class Fitted>
class ConfigBox final : public pipeline::DynTransformer {
 public:
  explicit ConfigBox(Model config) : config_(std::move(config)) {}

  // Fits afresh on every call; the receiver stays a configuration.
  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView>) const override {
    auto done = Model::fit_transform_dataset(config_, x);
    if (!done) return unexpected(done.error());
    return FitTransformed{std::make_unique<FittedBox<Model, Fitted>>(std::move(done->first)),
                          std::move(done->second)};
  }

  // The data are not looked at.
  Result<DataSet, MlError> dyn_transform(const DataSet&) const override {
    return unexpected(pipeline::unfitted_transformer_error());
  }

  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<ConfigBox>(config_);
  }

 private:
  Model config_;
};

}  // namespace verided::ml::decomposition::internal

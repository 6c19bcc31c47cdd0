// DynTransformer: how the column transformer and the pipelines drive any transformer they
// own (scalers, decompositions, text vectorizers, user classes). dyn_fit_transform leaves
// the receiver unchanged and returns a new fitted transformer with the transformed data;
// dyn_transform applies a fitted one. Different objects may be fitted from several threads
// at once.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::pipeline {

using core::DataSet;
using core::MlError;

class DynTransformer {
 public:
  using FitTransformed = std::pair<std::unique_ptr<DynTransformer>, DataSet>;

  virtual ~DynTransformer() = default;
  virtual Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView> y) const = 0;
  // On a transformer that has not been fitted: NotFitted.
  virtual Result<DataSet, MlError> dyn_transform(const DataSet& x) const = 0;
  virtual std::unique_ptr<DynTransformer> clone_box() const = 0;
};

// The entries a column transformer or a feature union may hold in place of a transformer:
// its input as it is ("passthrough") or none of it ("drop", no columns). Neither learns
// anything, so each is its own fitted state.
class PassthroughTransformer final : public DynTransformer {
 public:
  Result<FitTransformed, MlError> dyn_fit_transform(const DataSet& x,
                                                    std::optional<core::VectorView>) const override {
    auto out = dyn_transform(x);
    if (!out) return std::unexpected(out.error());
    return FitTransformed{clone_box(), std::move(*out)};
  }
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override { return x.to_dense(); }
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<PassthroughTransformer>(); }
};

class DropTransformer final : public DynTransformer {
 public:
  Result<FitTransformed, MlError> dyn_fit_transform(const DataSet& x,
                                                    std::optional<core::VectorView>) const override {
    return FitTransformed{clone_box(), *dyn_transform(x)};
  }
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override {
    return DataSet::dense(core::Matrix(x.n_samples(), 0));
  }
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<DropTransformer>(); }
};

// What dyn_transform of every unfitted configuration box returns: NotFitted carrying the
// sentence "transformer has not been fitted — call dyn_fit_transform first" in the place of
// the type name, so the rendered message reads oddly around it (kept as the callers see it).
inline MlError unfitted_transformer_error() {
  return MlError::not_fitted("transformer has not been fitted \u2014 call dyn_fit_transform first");
}

}  // namespace verided::ml::pipeline

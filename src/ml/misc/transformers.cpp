/*
 * Adapts the RBM to the pipeline's transformer interface. build_rbm turns a parameter map into an
 * RbmBox, which holds a configuration and no weights. Fitting that box trains a model and returns
 * a new FittedRbmBox with the transformed data, while the RbmBox itself stays unfitted. Both boxes
 * transform through rbm_transform, which takes dense data only.
 */
#include "ml/misc/transformers.hpp"

#include <array>
#include <memory>

#include "ml/misc/configs.hpp"
#include "ml/misc/rbm.hpp"

namespace verided::ml::misc {
namespace {

Result<core::DataSet, MlError> rbm_transform(const FittedBernoulliRBM& model,
                                             const core::DataSet& x) {
  const core::Matrix* values = x.dense_values();
  if (values == nullptr) return unexpected(core::expected_dense_error());
  auto out = model.transform(values->view());
  if (!out) return unexpected(out.error());
  return core::DataSet::dense(std::move(*out));
}

// A trained machine: fitting it again only transforms with the parameters it has.
class FittedRbmBox final : public pipeline::DynTransformer {
 public:
  explicit FittedRbmBox(FittedBernoulliRBM model) : model_(std::move(model)) {}

  Result<FitTransformed, MlError> dyn_fit_transform(
      const core::DataSet& x, std::optional<core::VectorView>) const override {
    auto out = rbm_transform(model_, x);
    if (!out) return unexpected(out.error());
    // This method is const and the result must own its transformer, so it receives a clone with
    // its own copy of the parameters.
    return FitTransformed{clone_box(), std::move(*out)};
  }
  Result<core::DataSet, MlError> dyn_transform(const core::DataSet& x) const override {
    return rbm_transform(model_, x);
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<FittedRbmBox>(model_);
  }

 private:
  FittedBernoulliRBM model_;
};

// The unfitted box of a BernoulliRBM configuration.
class RbmBox final : public pipeline::DynTransformer {
 public:
  explicit RbmBox(BernoulliRbmConfig config) : config_(config) {}

  Result<FitTransformed, MlError> dyn_fit_transform(
      const core::DataSet& x, std::optional<core::VectorView>) const override {
    // Tested here as well as in rbm_transform, because training needs the matrix before any model
    // exists.
    const core::Matrix* values = x.dense_values();
    if (values == nullptr) return unexpected(core::expected_dense_error());
    auto model = fit_bernoulli_rbm(config_, values->view());
    if (!model) return unexpected(model.error());
    auto out = rbm_transform(*model, x);
    if (!out) return unexpected(out.error());
    // The output has to be computed before this point, since the move hands the model's weights to
    // the new box.
    return FitTransformed{std::make_unique<FittedRbmBox>(std::move(*model)), std::move(*out)};
  }
  Result<core::DataSet, MlError> dyn_transform(const core::DataSet&) const override {
    return unexpected(pipeline::unfitted_transformer_error());
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<RbmBox>(config_);
  }

 private:
  BernoulliRbmConfig config_;
};

Result<std::unique_ptr<pipeline::DynTransformer>, MlError> build_rbm(const core::ParamMap& map) {
  BernoulliRbmConfig config;
  // An empty map skips apply and leaves the configuration at its defaults.
  if (!map.empty()) {
    if (auto applied = config.apply(map); !applied) return unexpected(applied.error());
  }
  return std::unique_ptr<pipeline::DynTransformer>(std::make_unique<RbmBox>(config));
}

core::ParamMap no_params() { return {}; }

constexpr std::array kRegistrations{
    pipeline::TransformerRegistration{"BernoulliRBM", build_rbm, no_params},
};

}  // namespace

std::span<const pipeline::TransformerRegistration> transformer_registrations() {
  // The returned span refers to the table without copying it, which works because the table has
  // static storage duration.
  return kRegistrations;
}

}  // namespace verided::ml::misc

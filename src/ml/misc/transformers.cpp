#include "ml/misc/transformers.hpp"

#include <array>
#include <memory>

#include "ml/misc/configs.hpp"

namespace verided::ml::misc {
namespace {

// The unfitted box of a BernoulliRBM configuration.
class RbmBox final : public pipeline::DynTransformer {
 public:
  explicit RbmBox(BernoulliRbmConfig config) : config_(config) {}

  Result<FitTransformed, MlError> dyn_fit_transform(const core::DataSet&, std::optional<core::VectorView>) const override {
    return unexpected(MlError::unsupported("BernoulliRBM cannot be fitted yet"));
  }
  Result<core::DataSet, MlError> dyn_transform(const core::DataSet&) const override {
    return unexpected(pipeline::unfitted_transformer_error());
  }
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<RbmBox>(config_); }

 private:
  BernoulliRbmConfig config_;
};

Result<std::unique_ptr<pipeline::DynTransformer>, MlError> build_rbm(const core::ParamMap& map) {
  BernoulliRbmConfig config;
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

std::span<const pipeline::TransformerRegistration> transformer_registrations() { return kRegistrations; }

}  // namespace verided::ml::misc

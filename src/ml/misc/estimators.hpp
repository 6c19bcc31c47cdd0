// The miscellaneous estimators behind the Estimator contract, and their registrations for
// the catalogue: each type names its configuration record (configs.hpp), its Python class
// name, its kind and its fit (defined beside the registrations in estimators.cpp). A type
// whose training algorithm is not built yet refuses with Unsupported "{name} cannot be
// fitted yet".
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

using core::EstimatorKind;

Result<std::unique_ptr<core::FittedModel>, MlError> not_fitted_yet(std::string_view name);

// Type = a tag with Config, kName and kKind.
template <class Type>
class MiscEstimator final : public core::Estimator {
 public:
  using Config = typename Type::Config;
  MiscEstimator() = default;
  explicit MiscEstimator(Config config) : config_(std::move(config)) {}
  const Config& config() const { return config_; }

  Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      core::MatrixView x, core::VectorView y, const core::FitOptions& options) const override {
    return Type::fit(config_, x, y, options);
  }
  ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const ParamMap& map) const override {
    Config next = config_;
    if (auto ok = next.apply(map); !ok) return unexpected(ok.error());
    return std::make_unique<MiscEstimator>(std::move(next));
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<MiscEstimator>(config_);
  }
  EstimatorKind kind() const override { return Type::kKind; }

 private:
  Config config_;
};

#define VERIDED_MISC_TYPE(Name, ConfigType, Kind)                           \
  struct Name##Type {                                                      \
    using Config = ConfigType;                                             \
    static constexpr std::string_view kName = #Name;                       \
    static constexpr EstimatorKind kKind = EstimatorKind::Kind;            \
    static Result<std::unique_ptr<core::FittedModel>, MlError> fit(        \
        const Config&, core::MatrixView, core::VectorView,                 \
        const core::FitOptions&);                                          \
  };                                                                       \
  using Name = MiscEstimator<Name##Type>;

VERIDED_MISC_TYPE(GaussianNB, GaussianNbConfig, Classifier)
VERIDED_MISC_TYPE(BernoulliNB, BernoulliNbConfig, Classifier)
VERIDED_MISC_TYPE(MultinomialNB, MultinomialNbConfig, Classifier)
VERIDED_MISC_TYPE(LinearDiscriminantAnalysis, LdaConfig, Classifier)
VERIDED_MISC_TYPE(QuadraticDiscriminantAnalysis, QdaConfig, Classifier)
VERIDED_MISC_TYPE(GaussianProcessRegressor, GaussianProcessConfig, Regressor)
VERIDED_MISC_TYPE(MLPClassifier, MlpConfig, Classifier)
VERIDED_MISC_TYPE(MLPRegressor, MlpConfig, Regressor)
VERIDED_MISC_TYPE(CalibratedClassifierCV, CalibratedClassifierConfig, Classifier)
VERIDED_MISC_TYPE(IsotonicRegression, IsotonicConfig, Regressor)
VERIDED_MISC_TYPE(PLSRegression, PlsConfig, Regressor)
VERIDED_MISC_TYPE(PLSCanonical, PlsConfig, Regressor)
VERIDED_MISC_TYPE(CCA, CcaConfig, Regressor)
VERIDED_MISC_TYPE(LabelPropagation, LabelPropagationConfig, Classifier)
VERIDED_MISC_TYPE(LabelSpreading, LabelSpreadingConfig, Classifier)

#undef VERIDED_MISC_TYPE

// The fifteen estimator registrations, in registration order; every factory starts from
// the defaults of configs.hpp and default_params is empty.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::misc

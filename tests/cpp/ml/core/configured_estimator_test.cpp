/*
 * Builds three small estimators from traits over one shared configuration type and checks what the
 * generic wrapper makes of them. The traits supply a name, a kind and a fit routine, and may
 * replace the parameter keys and the starting configuration. A typed fit returns the concrete
 * model, while a fit given options returns a boxed one; cloning, with_params() and the
 * registration's factory yield new estimators. Expected numbers come from a model that predicts
 * one constant, so each shows which configuration and data reached the fit.
 */
#include "ml/core/configured_estimator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ml/core/configured_estimator_defs.hpp"

namespace verided::ml::core {
namespace {

// A configuration that answers params() and apply() itself.
struct OffsetConfig {
  double offset = 0.0;
  std::int64_t rounds = 1;
  ParamMap params() const { return {{"offset", offset}, {"rounds", rounds}}; }
  // A key missing from the map leaves its field as it was, and keys not named here are ignored. A
  // value of the wrong type ends the call with the reader's error.
  Result<void, MlError> apply(const ParamMap& map) {
    if (auto ok = read_param(map, "offset", offset); !ok) return ok;
    return read_param(map, "rounds", rounds);
  }
  // Lets the tests compare whole configurations, including fields that a traits' own params() does
  // not report.
  bool operator==(const OffsetConfig&) const = default;
};

// Predicts one value for every row and remembers what it was trained on.
class ConstantModel final : public FittedModel {
 public:
  ConstantModel(double value, std::size_t rows_seen) : value_(value), rows_seen_(rows_seen) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    return std::vector<double>(x.rows, value_);
  }
  double value() const { return value_; }
  std::size_t rows_seen() const { return rows_seen_; }

 private:
  double value_;
  std::size_t rows_seen_;
};

Result<ConstantModel, MlError> fit_mean(const OffsetConfig& config, MatrixView x, VectorView y) {
  // Without rows there are no labels to average and the division below would be 0 / 0, so this
  // case ends in an error that a test later looks for by value.
  if (x.rows == 0) return unexpected(MlError::invalid_input("no rows"));
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
  return ConstantModel(sum / static_cast<double>(y.size) + config.offset, x.rows);
}

// The configuration's own keys, a fit on x and y.
struct MeanRegressorTraits : EstimatorTraits<OffsetConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "MeanRegressor";
  static constexpr auto fit = &fit_mean;
};
using MeanRegressor = ConfiguredEstimator<MeanRegressorTraits>;

// The same configuration with keys of the traits' own (only "offset"), a starting
// configuration other than OffsetConfig{}, and a fit on x alone.
struct RowCounterTraits : EstimatorTraits<OffsetConfig, EstimatorKind::Clusterer> {
  static constexpr std::string_view kName = "RowCounter";
  static Result<ConstantModel, MlError> fit(const OffsetConfig& config, MatrixView x) {
    return ConstantModel(static_cast<double>(x.rows) + config.offset, x.rows);
  }
  // Reports only "offset"; "rounds" stays in the configuration but cannot be seen or changed
  // through parameters.
  static ParamMap params(const OffsetConfig& config) { return {{"offset", config.offset}}; }
  static Result<void, MlError> apply(OffsetConfig& config, const ParamMap& map) {
    return read_param(map, "offset", config.offset);
  }
  // Both values differ from those of OffsetConfig{}, so a test can tell whether the wrapper
  // started from here or from the plain default.
  static OffsetConfig defaults() { return {.offset = 10.0, .rounds = 3}; }
};
using RowCounter = ConfiguredEstimator<RowCounterTraits>;

// A fit that reads the options and boxes its model itself.
struct WeightedMeanTraits : EstimatorTraits<OffsetConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "WeightedMean";
  static Result<std::unique_ptr<FittedModel>, MlError> fit(const OffsetConfig& config,
                                                           MatrixView x, VectorView y,
                                                           const FitOptions& options) {
    // Without sample weights each label counts 1, which makes the result the plain mean.
    const std::vector<double> weights =
        options.sample_weight.value_or(std::vector<double>(y.size, 1.0));
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size; ++i) sum += weights[i] * y[i];
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    return std::make_unique<ConstantModel>(sum / total + config.offset, x.rows);
  }
};
using WeightedMean = ConfiguredEstimator<WeightedMeanTraits>;

struct Data {
  std::vector<double> values{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  std::vector<double> y{1.0, 2.0, 6.0};
  // The view borrows from values, so the Data object must outlive it and anything still reading
  // through it.
  MatrixView x() const { return MatrixView::row_major(values.data(), 3, 2); }
};

double boxed_value(const Result<std::unique_ptr<FittedModel>, MlError>& fitted) {
  EXPECT_TRUE(fitted);
  const auto* model = dynamic_cast<const ConstantModel*>(fitted->get());
  EXPECT_NE(model, nullptr);
  return model ? model->value() : 0.0;
}

TEST(ConfiguredEstimatorTest, FitsThroughEachShapeOfTheTraitsRoutine) {
  const Data data;
  const MeanRegressor mean(OffsetConfig{.offset = 0.5});
  auto typed = mean.fit(data.x(), data.y);
  ASSERT_TRUE(typed);
  // The mean of 1, 2 and 6 is 3, and the offset adds 0.5.
  EXPECT_EQ(typed->value(), 3.5);
  EXPECT_EQ(boxed_value(mean.fit(data.x(), data.y, FitOptions{})), 3.5);

  // A fit on x alone never reads y, which may then be of any length.
  const RowCounter counter;
  auto counted = counter.fit(data.x());
  ASSERT_TRUE(counted);
  // Three rows plus the offset of 10 from defaults().
  EXPECT_EQ(counted->value(), 13.0);
  EXPECT_EQ(boxed_value(counter.fit(data.x(), VectorView{}, FitOptions{})), 13.0);

  // The options reach a fit that takes them; an already boxed model passes unchanged.
  const WeightedMean weighted;
  EXPECT_EQ(boxed_value(weighted.fit(data.x(), data.y, FitOptions{})), 3.0);
  FitOptions options;
  // Only the last label has weight, so the result is 6 / 1 = 6, where equal weights gave 9 / 3 =
  // 3.
  options.sample_weight = std::vector<double>{0.0, 0.0, 1.0};
  EXPECT_EQ(boxed_value(weighted.fit(data.x(), data.y, options)), 6.0);
}

TEST(ConfiguredEstimatorTest, AFailedFitReturnsTheRoutinesErrorUnchanged) {
  const MeanRegressor mean;
  const std::vector<double> none;
  // The view has two columns but zero rows, which is what the fit routine tests.
  auto fitted = mean.fit(MatrixView::row_major(none.data(), 0, 2), VectorView(none), {});
  ASSERT_FALSE(fitted);
  EXPECT_EQ(fitted.error(), MlError::invalid_input("no rows"));
}

TEST(ConfiguredEstimatorTest, WithParamsChangesACopyByTheKeysOfTheConfigurationOrTheTraits) {
  // The estimator is held through its base class, so the calls below go through the interface and
  // one loop serves both wrapper types. A null refusal marks a case that must succeed.
  struct Case {
    const Estimator* estimator;
    ParamMap map;
    ParamMap reported;    // params() of the result
    const char* refusal;  // the reader's reason, or none
  };
  const MeanRegressor mean(OffsetConfig{.offset = 1.0, .rounds = 2});
  const RowCounter counter;
  // Keys absent from a map keep their value: changing "offset" alone leaves "rounds" at 2. An
  // unknown key such as "other" is ignored. An integer is accepted for a Float and reported as
  // 2.0, but 2.5 is refused for an Int and a Bool for a Float.
  const Case cases[] = {
      {&mean, {{"offset", 4.0}}, {{"offset", 4.0}, {"rounds", std::int64_t{2}}}, nullptr},
      {&mean, {{"rounds", std::int64_t{7}}, {"other", true}},
       {{"offset", 1.0}, {"rounds", std::int64_t{7}}}, nullptr},
      {&mean, {{"rounds", 2.5}}, {}, "expected Int, got Float"},
      // The traits' keys replace the configuration's: "rounds" is neither reported nor read.
      {&counter, {{"offset", std::int64_t{2}}, {"rounds", std::int64_t{9}}}, {{"offset", 2.0}},
       nullptr},
      {&counter, {{"offset", true}}, {}, "expected Float, got Bool"},
  };
  for (const auto& c : cases) {
    // Taken before the call, so that a change to the receiver shows whether the call succeeds or
    // is refused.
    const ParamMap before = c.estimator->params();
    auto next = c.estimator->with_params(c.map);
    EXPECT_EQ(c.estimator->params(), before);  // the receiver is unchanged
    if (c.refusal) {
      ASSERT_FALSE(next);
      EXPECT_NE(next.error().message().find(c.refusal), std::string::npos)
          << next.error().message();
      continue;
    }
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)->params(), c.reported);
    // Both operands are dereferenced, so typeid compares the dynamic types; comparing the pointers
    // would only show the static ones.
    EXPECT_EQ(typeid(**next), typeid(*c.estimator));
    EXPECT_EQ((*next)->kind(), c.estimator->kind());
  }
  // The config the traits' apply left behind, fields it does not read kept from the start.
  auto moved = counter.with_params({{"offset", -1.0}});
  ASSERT_TRUE(moved);
  // Reads the configuration directly, because params() of this estimator does not report "rounds".
  EXPECT_EQ(dynamic_cast<const RowCounter&>(**moved).config(),
            (OffsetConfig{.offset = -1.0, .rounds = 3}));
}

TEST(ConfiguredEstimatorTest, TraitsOverOneConfigurationAreDistinctTypes) {
  const MeanRegressor mean;
  const RowCounter counter;
  EXPECT_EQ(mean.config(), OffsetConfig{});
  EXPECT_EQ(counter.config(), (OffsetConfig{.offset = 10.0, .rounds = 3}));  // defaults()
  // The cast fails although both wrappers hold the same configuration type: the traits are part of
  // the wrapper's type.
  EXPECT_EQ(dynamic_cast<const RowCounter*>(static_cast<const Estimator*>(&mean)), nullptr);
  EXPECT_EQ(mean.kind(), EstimatorKind::Regressor);
  EXPECT_EQ(counter.kind(), EstimatorKind::Clusterer);

  auto clone = counter.clone_box();
  ASSERT_NE(dynamic_cast<const RowCounter*>(clone.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const RowCounter&>(*clone).config(), counter.config());
  // The traced keys are those the traits' apply reads.
  ASSERT_TRUE(counter.param_keys() && mean.param_keys());
  // "rounds" is absent because RowCounterTraits::apply never asks for it, while
  // OffsetConfig::apply reads both keys.
  EXPECT_EQ(*counter.param_keys(), (ParamKeys{"offset"}));
  EXPECT_EQ(*mean.param_keys(), (ParamKeys{"offset", "rounds"}));
}

TEST(ConfiguredEstimatorTest, RegistrationsCarryTheTraitsNameKindAndStartingConfiguration) {
  // Being constexpr, this also requires that a registration can be built at compile time. With no
  // parameter function given, the default parameters are empty.
  constexpr EstimatorRegistration plain = registration_of<MeanRegressor>();
  EXPECT_EQ(plain.name, "MeanRegressor");
  EXPECT_EQ(plain.kind, EstimatorKind::Regressor);
  EXPECT_TRUE(plain.default_params().empty());

  // The function passed here fills in default_params(), which then reports the traits' starting
  // offset of 10.
  const EstimatorRegistration listed =
      registration_of<RowCounter>(&params_of_default<RowCounter>);
  EXPECT_EQ(listed.name, "RowCounter");
  EXPECT_EQ(listed.kind, EstimatorKind::Clusterer);
  EXPECT_EQ(listed.default_params(), (ParamMap{{"offset", 10.0}}));

  auto made = listed.factory({});
  // An empty map changes nothing, so the factory's estimator equals a default-constructed one.
  ASSERT_TRUE(made);
  EXPECT_EQ(dynamic_cast<const RowCounter&>(**made).config(), RowCounter().config());
  auto changed = listed.factory({{"offset", 0.25}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(dynamic_cast<const RowCounter&>(**changed).config(),
            (OffsetConfig{.offset = 0.25, .rounds = 3}));
  // A value of the wrong type makes the factory return an error, not an estimator left at its
  // defaults.
  EXPECT_FALSE(listed.factory({{"offset", std::string("x")}}));
}

}  // namespace
}  // namespace verided::ml::core

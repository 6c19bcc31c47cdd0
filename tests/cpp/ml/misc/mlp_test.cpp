/*
 * Exercises a small neural network at two levels: the functions in mlp:: on layers and settings
 * built by hand, then the fit functions and estimator classes on generated data. The core tests
 * compare against values that can be worked out on paper or replayed from a second generator with
 * the same seed. The estimator tests depend on fixed seeds too, since they compare whole sets of
 * trained layers for exact equality.
 */
#include "ml/misc/mlp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

using core::Matrix;

// Two interleaved half-moons would need many epochs; two shifted blobs per class keep the
// tests quick while still needing the hidden layer for three classes.
struct Data {
  Matrix x;
  std::vector<double> y;
};
// Places the class centres evenly on a circle of radius 2 and deals the rows out in turn, so 120
// rows of 3 classes give 40 each, at 0, 120 and 240 degrees. The seed is fixed, so equal arguments
// give equal data. classes must not be 0, because the row index is taken modulo it.
Data blobs(std::size_t rows, std::size_t classes, double spread = 0.3) {
  Data d{Matrix(rows, 2), std::vector<double>(rows)};
  auto rng = core::make_rng(99);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t c = i % classes;
    const double angle = 6.283185307179586 * static_cast<double>(c) / static_cast<double>(classes);
    d.x(i, 0) = 2.0 * std::cos(angle) + spread * core::draws::standard_normal(rng);
    d.x(i, 1) = 2.0 * std::sin(angle) + spread * core::draws::standard_normal(rng);
    d.y[i] = 3.0 + 4.0 * static_cast<double>(c);  // 3, 7, 11, ...
  }
  return d;
}

// Exact comparison works because a classifier returns one of the labels it was given, not a
// computed value. predicted must be at least as long as y, and an empty y gives 0/0, which is NaN.
double accuracy(const std::vector<double>& predicted, const std::vector<double>& y) {
  std::size_t right = 0;
  for (std::size_t i = 0; i < y.size(); ++i) right += predicted[i] == y[i];
  return static_cast<double>(right) / static_cast<double>(y.size());
}

MlpConfig small(std::string solver = "adam") {
  MlpConfig config;
  config.hidden_layer_sizes = {8};
  // The rate is chosen before the next line moves solver away; after the move the comparison would
  // read a moved-from string.
  config.learning_rate_init = solver == "sgd" ? 0.1 : 0.01;
  config.solver = std::move(solver);
  config.max_iter = 300;
  config.random_state = 7;
  return config;
}

TEST(MlpCoreTest, InitialWeightsAreGlorotUniformFromTheGenerator) {
  auto rng = core::make_rng(5), copy = core::make_rng(5);
  const MlpLayer layer = mlp::init_layer(3, 2, rng);
  // Fan-in 3 plus fan-out 2 gives the 5, so the weights lie within about 1.095 of zero.
  const double limit = std::sqrt(6.0 / 5.0);
  for (double w : layer.weights.values()) {
    const double u = core::draws::uniform_f64(copy);
    // copy replays the draws that rng gave init_layer. Equality is exact, so init_layer has to use
    // one draw per weight in storage order and round in this same order of operations: a draw of
    // 0.25 becomes 0.5 * limit - limit, or -limit / 2.
    EXPECT_EQ(w, ((u * 2.0) * limit) - limit);
  }
  EXPECT_EQ(layer.bias, (std::vector<double>{0.0, 0.0}));
}

TEST(MlpCoreTest, OutputModes) {
  // One layer, weights chosen by hand: identity, logistic and softmax outputs.
  MlpLayer layer{Matrix(1, 2), {0.0, 1.0}};
  layer.weights(0, 0) = 2.0;
  layer.weights(0, 1) = -1.0;
  const Matrix x(1, 1, 1.0);
  // For x = 1 the raw outputs are 2 * 1 + 0 = 2 and -1 * 1 + 1 = 0. Plain with two outputs means
  // softmax, giving e^2 / (e^2 + 1), about 0.881, for the first.
  const Matrix softmax = mlp::predict({layer}, x, MlpHiddenActivation::Relu, MlpOutput::Plain);
  EXPECT_NEAR(softmax(0, 0) + softmax(0, 1), 1.0, 1e-15);
  EXPECT_NEAR(softmax(0, 0), 1.0 / (1.0 + std::exp(-2.0)), 1e-15);
  const Matrix logistic = mlp::predict({layer}, x, MlpHiddenActivation::Relu, MlpOutput::Logistic);
  EXPECT_NEAR(logistic(0, 1), 0.5, 1e-15);
  // With a single output Plain leaves the value alone, 3 * 1 + 0.5, as regression needs.
  MlpLayer single{Matrix(1, 1, 3.0), {0.5}};
  EXPECT_EQ(mlp::predict({single}, x, MlpHiddenActivation::Relu, MlpOutput::Plain)(0, 0), 3.5);
}

// A tol no epoch can beat: the first epoch always sets the best, the next ten stall and are
// tolerated, the eleventh stall stops training after epoch 12.
TEST(MlpCoreTest, TrainingStopsAfterTenStalledEpochsAndZeroEpochsKeepTheStart) {
  const Data d = blobs(30, 2);
  const Matrix targets = mlp::one_hot_targets(d.y, {3.0, 7.0});
  struct Case {
    std::uint64_t max_iter;
    double tol;
    std::uint64_t epochs;
  };
  // The cases cover no epochs at all, a limit of 5 reached before the stall rule can act, the
  // stall rule acting well before a limit of 40, and a tol of 0.
  for (const Case c : {Case{0, 1e-4, 0}, Case{1, 1e-4, 1}, Case{5, 1e9, 5}, Case{40, 1e9, 12},
                      Case{4, 0.0, 4}}) {
    auto rng = core::make_rng(1);
    std::vector<MlpLayer> layers = {mlp::init_layer(2, 4, rng), mlp::init_layer(4, 1, rng)};
    // train updates layers in place, so the starting weights are copied first.
    const auto initial = layers;
    MlpTrainSettings settings;
    settings.max_iter = c.max_iter;
    settings.tol = c.tol;
    EXPECT_EQ(mlp::train(layers, d.x, targets, settings, MlpOutput::Logistic,
                         MlpLoss::BinaryCrossEntropy, rng)
                  .value(),
              c.epochs);
    EXPECT_EQ(layers == initial, c.epochs == 0);
  }
}

TEST(MlpCoreTest, BiasGetsNoWeightDecay) {
  // With a zero error signal only the L2 term moves anything: weights shrink, bias stays.
  for (MlpSolver solver : {MlpSolver::Sgd, MlpSolver::Adam}) {
    MlpLayer layer{Matrix(1, 1, 2.0), {0.5}};
    std::vector<MlpLayer> layers = {layer};
    // The input is 0 and the bias equals the target, so the output is 0.5 and the error is exactly
    // 0 for each of the four rows.
    const Matrix x(4, 1, 0.0), targets(4, 1, 0.5);
    MlpTrainSettings settings;
    settings.max_iter = 1;
    settings.alpha = 0.1;
    settings.learning_rate_init = 0.1;
    settings.solver = solver;
    auto rng = core::make_rng(0);
    ASSERT_TRUE(mlp::train(layers, x, targets, settings, MlpOutput::Plain, MlpLoss::SquaredError, rng));
    EXPECT_LT(layers[0].weights(0, 0), 2.0);
    EXPECT_EQ(layers[0].bias[0], 0.5);
  }
}

TEST(MlpEstimatorTest, RepeatsForASeedAndLearns) {
  struct Case {
    std::size_t classes;
    std::string solver, activation;
  };
  for (const Case& c : {Case{2, "adam", "relu"}, Case{3, "adam", "tanh"},
                        Case{3, "sgd", "logistic"}, Case{4, "sgd", "relu"}}) {
    const Data d = blobs(120, c.classes);
    MlpConfig config = small(c.solver);
    config.activation = c.activation;
    auto first = fit_mlp_classifier(config, d.x, d.y);
    auto second = fit_mlp_classifier(config, d.x, d.y);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->layers, second->layers) << c.solver << c.classes;
    // Two classes share one output column, while three or more get one column each. predict_proba
    // still returns two columns in the two-class case.
    EXPECT_EQ(first->layers.back().weights.cols(), c.classes == 2 ? 1u : c.classes);
    EXPECT_GE(accuracy(*first->predict(d.x), d.y), 0.95) << c.solver << c.classes;
    auto proba = first->predict_proba(d.x);
    ASSERT_TRUE(proba);
    ASSERT_EQ(proba->cols(), c.classes);
    for (std::size_t i = 0; i < d.x.rows(); ++i) {
      double total = 0.0;
      for (std::size_t k = 0; k < c.classes; ++k) total += (*proba)(i, k);
      EXPECT_NEAR(total, 1.0, 1e-12);
    }
    config.random_state = 8;
    EXPECT_NE(fit_mlp_classifier(config, d.x, d.y)->layers, first->layers);
  }
}

TEST(MlpEstimatorTest, RegressorFitsASmoothFunction) {
  Matrix x(200, 1);
  std::vector<double> y(200);
  for (std::size_t i = 0; i < 200; ++i) {
    x(i, 0) = -2.0 + 4.0 * static_cast<double>(i) / 199.0;
    y[i] = x(i, 0) * x(i, 0);
  }
  MlpConfig config = small();
  config.hidden_layer_sizes = {16, 16};
  config.max_iter = 500;
  config.tol = 0.0;
  auto model = fit_mlp_regressor(config, x, y);
  ASSERT_TRUE(model);
  const auto predicted = *model->predict(x);
  double sse = 0.0, sst = 0.0;
  for (std::size_t i = 0; i < 200; ++i) {
    sse += (predicted[i] - y[i]) * (predicted[i] - y[i]);
    // 4/3 is the mean of x squared over [-2, 2]; the mean on this grid is about 1.347. The check
    // below is then close to R squared: the squared error must stay under a twentieth of the
    // spread.
    sst += (y[i] - 4.0 / 3.0) * (y[i] - 4.0 / 3.0);
  }
  EXPECT_GT(1.0 - sse / sst, 0.95);
  EXPECT_EQ(fit_mlp_regressor(config, x, y)->layers, model->layers);
}

TEST(MlpEstimatorTest, RowsWhoseSquaredGradientsOverflowFailTheFit) {
  // Rows of 1e100 give gradients of 1e200, whose squares overflow: Adam takes no further
  // step, and the regressor's outputs keep the rows' magnitude.
  Data d = blobs(40, 2);
  for (double& v : d.x.values()) v *= 1e100;
  MlpConfig config = small();
  auto huge = fit_mlp_regressor(config, d.x, d.y);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("the fit ended with non-finite squared gradients"),
            std::string::npos)
      << huge.error().message();
  for (double& v : d.x.values()) v *= 1e-80;  // rows of 1e20: squares of 1e40 stay finite
  EXPECT_TRUE(fit_mlp_regressor(config, d.x, d.y));
}

TEST(MlpEstimatorTest, RefusalsInOrder) {
  const Data d = blobs(10, 2);
  Matrix with_nan = d.x;
  with_nan(3, 1) = std::nan("");
  struct Case {
    const char* name;
    std::function<void(MlpConfig&)> change;
    const Matrix* x;
    const char* message;
  };
  const Case cases[] = {
      {"nan", [](MlpConfig&) {}, &with_nan,
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"no layers",
       [](MlpConfig& c) {
         // Both settings are invalid; the expected message names the layers, so that check comes
         // before the one on alpha.
         c.hidden_layer_sizes.clear();
         c.alpha = -1;
       },
       &d.x, "invalid parameter `hidden_layer_sizes`: must have at least one hidden layer"},
      {"zero layer",
       [](MlpConfig& c) {
         c.hidden_layer_sizes = {10, 0};
       },
       &d.x, "invalid parameter `hidden_layer_sizes`: layer 1 has size 0"},
      {"alpha",
       [](MlpConfig& c) {
         c.alpha = -0.1;
         // With alpha and the rate both out of range, alpha is reported first.
         c.learning_rate_init = 0;
       },
       &d.x, "invalid parameter `alpha`: must be >= 0"},
      {"rate", [](MlpConfig& c) { c.learning_rate_init = 0.0; }, &d.x,
       "invalid parameter `learning_rate_init`: must be > 0"},
      {"max_iter", [](MlpConfig& c) { c.max_iter = -1; }, &d.x,
       "invalid parameter `max_iter`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    MlpConfig config = small();
    c.change(config);
    auto classifier = fit_mlp_classifier(config, *c.x, d.y);
    auto regressor = fit_mlp_regressor(config, *c.x, d.y);
    ASSERT_FALSE(classifier) << c.name;
    ASSERT_FALSE(regressor) << c.name;
    EXPECT_EQ(classifier.error().message(), c.message) << c.name;
    EXPECT_EQ(regressor.error().message(), c.message) << c.name;
  }
  const std::vector<double> one_label(10, 2.0);
  EXPECT_EQ(fit_mlp_classifier(small(), d.x, one_label).error().message(),
            "invalid input: MLPClassifier requires at least 2 classes");
  // One distinct label leaves a classifier nothing to separate, but a constant is a valid
  // regression target.
  EXPECT_TRUE(fit_mlp_regressor(small(), d.x, one_label));

  // NaN labels are each a class of their own, ordered last.
  std::vector<double> with_nan_labels = d.y;
  // Row 0 was labelled 3 and row 5 was labelled 7, so both of those classes keep rows of their
  // own. The two NaNs add one class each, giving 3, 7, NaN, NaN.
  with_nan_labels[0] = with_nan_labels[5] = std::nan("");
  auto nan_model = fit_mlp_classifier(small(), d.x, with_nan_labels);
  ASSERT_TRUE(nan_model);
  ASSERT_EQ(nan_model->classes.size(), 4u);
  EXPECT_EQ(nan_model->classes[1], 7.0);
  EXPECT_TRUE(std::isnan(nan_model->classes[2]) && std::isnan(nan_model->classes[3]));

  auto model = fit_mlp_classifier(small(), d.x, d.y);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->predict(Matrix(1, 3)).error().message(),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(MlpEstimatorTest, ThroughTheEstimatorContract) {
  const Data d = blobs(60, 3);
  auto estimator = MLPClassifier().with_params({{"max_iter", std::int64_t{50}},
                                                {"learning_rate_init", 0.05},
                                                {"hidden_layer_sizes", std::int64_t{3}}});
  ASSERT_TRUE(estimator);
  const auto& config = dynamic_cast<const MLPClassifier&>(**estimator).config();
  EXPECT_EQ(config.max_iter, 50);
  // The hidden_layer_sizes value passed above does not reach the config, which keeps one layer of
  // 100, while max_iter takes effect.
  EXPECT_EQ(config.hidden_layer_sizes, std::vector<std::uint64_t>{100});
  auto fitted = (*estimator)->fit(d.x, d.y, {});
  ASSERT_TRUE(fitted);
  EXPECT_EQ((*fitted)->predict(d.x)->size(), 60u);
  EXPECT_TRUE(MLPRegressor().fit(d.x, d.y, {}));
}

}  // namespace
}  // namespace verided::ml::misc

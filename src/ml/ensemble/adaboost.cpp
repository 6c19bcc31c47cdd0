/*
 * Trains boosted trees for regression and classification and predicts with them. Both fits run one
 * loop: resample the rows by their current weights, grow a tree on the sample, predict the full
 * training set, reduce the mistakes to one error, then derive from it the stage's weight and the
 * next row weights. The loop ends early on a stage too weak to help, and in the regressor also on
 * an exact one. Trees and stage weights are appended in pairs, which prediction relies on. The
 * classifier's scores and decisions start from per-class weight sums, and its probabilities from
 * the decisions.
 */
#include "ml/ensemble/adaboost.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/sampling.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble {

namespace {

using detail::ColumnMajorCopy;

// Below this error the regressor's tree is taken as exact and boosting ends.
constexpr double kExactFit = 1e-15;
// A classifier stage's error is kept inside (0, 1) so that its weight stays finite.
constexpr double kErrorFloor = 1e-10, kErrorCeiling = 0.9999999999;
// A training label counts as predicted when it lies this close to the tree's label.
constexpr double kLabelTolerance = 1e-10;

Result<void, MlError> check_counts(const AdaBoostConfig& config) {
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) return ok;
  return core::check_count("max_depth", config.max_depth);
}

// One stage's resample of the training rows, gathered column-major for the tree fit.
struct StageSample {
  detail::Gathered x;
  std::vector<double> y;
};

// The tree fit takes no weights, so they act through the draw alone: a heavy row tends to appear
// several times and a light one may be missing. Features and targets are gathered through the same
// `rows`, which keeps them aligned.
StageSample draw_stage_sample(const ColumnMajorCopy& x, const std::vector<double>& y,
                              const std::vector<std::size_t>& all_columns,
                              std::span<const double> weights, core::ChaChaRng& rng) {
  const auto rows = weighted_resample(weights, x.rows, rng);
  StageSample sample{detail::gather(x, rows, all_columns), std::vector<double>(rows.size())};
  for (std::size_t r = 0; r < rows.size(); ++r) sample.y[r] = y[rows[r]];
  return sample;
}

// Rescales the weights to sum to 1, so that the next stage's weighted error is again a share of
// the whole. The negated test also catches a NaN sum; in that case, or at a sum of 0, the weights
// stay as they are instead of being divided.
void normalise(std::vector<double>& weights) {
  double sum = 0.0;
  for (double w : weights) sum += w;
  if (!(sum > 0.0)) return;
  for (double& w : weights) w /= sum;
}

// Each row's loss in [0, 1]: its error over the largest error, shaped by `loss`.
std::vector<double> normalised_losses(const std::vector<double>& errors, double largest,
                                      AdaBoostLoss loss) {
  // `largest` must be above 0, which the fit ensures by ending first on an exact tree. Errors 1, 2
  // and 4 scale to 0.25, 0.5 and 1; Square makes them 0.0625, 0.25 and 1, while the exponential
  // shape gives about 0.22, 0.39 and 0.63, so its worst row stays below 1.
  std::vector<double> losses(errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const double l = errors[i] / largest;
    switch (loss) {
      case AdaBoostLoss::Linear: losses[i] = l; break;
      case AdaBoostLoss::Square: losses[i] = l * l; break;
      default: losses[i] = 1.0 - std::exp(-l); break;
    }
  }
  return losses;
}

double largest_error(const std::vector<double>& errors) {
  double largest = 0.0;
  for (double e : errors) {
    if (e > largest) largest = e;  // NaN never compares greater
  }
  return largest;
}

bool misclassified(double predicted, double label) {
  return std::abs(predicted - label) > kLabelTolerance;  // NaN counts as correct
}

}  // namespace

std::vector<std::size_t> weighted_resample(std::span<const double> weights, std::size_t n,
                                           core::ChaChaRng& rng) {
  // Running sums turn the draw into a binary search, which needs them non-decreasing and so the
  // weights non-negative. The weights need not sum to 1, because the target is scaled by their
  // total, but there must be at least one when n > 0, since the fallback index is size − 1.
  std::vector<double> cumulative(weights.size());
  double running = 0.0;
  for (std::size_t k = 0; k < weights.size(); ++k) cumulative[k] = running += weights[k];
  const double total = cumulative.empty() ? 0.0 : cumulative.back();
  std::vector<std::size_t> drawn(n);
  for (auto& index : drawn) {
    const double target = core::uniform_fraction(rng) * total;
    // Weights 0.1, 0.2 and 0.7 accumulate to 0.1, 0.3 and 1.0, so a target of 0.25 picks row 1. A
    // row of weight 0 repeats its predecessor's sum, and the search stops at the earlier of the
    // two.
    const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), target);
    index = at == cumulative.end() ? cumulative.size() - 1
                                   : static_cast<std::size_t>(at - cumulative.begin());
  }
  return drawn;
}

Result<FittedAdaBoostRegressor, MlError> fit_adaboost_regressor(const AdaBoostConfig& config,
                                                                MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = check_counts(config); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows;
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const auto all_columns = detail::every_column(x.cols);
  const tree::TreeConfig tree_config{config.max_depth, 2};
  std::vector<double> weights(n, 1.0 / static_cast<double>(n));
  // One generator serves the whole loop, so a stage's sample depends on the draws of the stages
  // before it; the stages can't be reordered or run apart without changing the model.
  core::ChaChaRng rng = core::make_rng(config.random_state);

  FittedAdaBoostRegressor fitted;
  fitted.n_features = x.cols;
  for (std::int64_t stage = 0; stage < config.n_estimators; ++stage) {
    const auto sample = draw_stage_sample(columns, targets, all_columns, weights, rng);
    auto grown = tree::fit_regression_tree(tree_config, sample.x.view, sample.y);
    if (!grown) return unexpected(grown.error());
    // Measured on the full training set, not on the sample: rows the draw left out need an error
    // too, because their weights are updated below.
    auto predicted = grown->predict(x);
    if (!predicted) return unexpected(predicted.error());

    std::vector<double> errors(n);
    for (std::size_t i = 0; i < n; ++i) errors[i] = std::abs((*predicted)[i] - targets[i]);
    const double largest = largest_error(errors);
    // An exact tree has no error to scale by, so it is kept with the fixed weight 1 and boosting
    // stops. Trees of earlier stages stay in the model beside it.
    if (largest < kExactFit) {
      fitted.estimators.push_back(std::move(*grown));
      fitted.estimator_weights.push_back(1.0);
      break;
    }
    const auto losses = normalised_losses(errors, largest, config.loss);
    double error = 0.0;
    for (std::size_t i = 0; i < n; ++i) error += weights[i] * losses[i];
    // From 0.5 on, beta would reach 1 or more, which no longer shrinks the well-predicted rows,
    // and the absolute logarithm below would still reward the stage. The tree is therefore
    // dropped, unless it is the first: then it is kept with weight 0, and predict falls back to
    // the plain mean, which is this tree's own prediction.
    if (error >= 0.5) {
      if (fitted.estimators.empty()) {
        fitted.estimators.push_back(std::move(*grown));
        fitted.estimator_weights.push_back(0.0);
      }
      break;
    }
    // An error of 0.2 gives beta 0.25: a row of loss 0 has its weight quartered, one of loss 0.5
    // halved, and one of loss 1 left alone, so after normalising the badly predicted rows hold a
    // larger share. The stage weighs |ln 0.25| ≈ 1.39 times the learning rate, which doesn't touch
    // the row weights here.
    const double beta = error / (1.0 - error);
    for (std::size_t i = 0; i < n; ++i) weights[i] *= std::pow(beta, 1.0 - losses[i]);
    normalise(weights);
    fitted.estimators.push_back(std::move(*grown));
    fitted.estimator_weights.push_back(config.learning_rate * std::abs(std::log(beta)));
  }
  return fitted;
}

Result<FittedAdaBoostClassifier, MlError> fit_adaboost_classifier(const AdaBoostConfig& config,
                                                                  MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // The classes are counted before the configured counts are checked, so a single-class y is
  // reported ahead of a bad count.
  const detail::ClassList classes(y);
  if (classes.size() < 2) {
    return unexpected(MlError::invalid_input("AdaBoost requires at least 2 classes"));
  }
  if (auto ok = check_counts(config); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows;
  const double k = static_cast<double>(classes.size());
  // `chance` is the error of uniform guessing among k classes: 0.5 for two, about 0.667 for three.
  // `class_term` is 0 for two classes and ln 2 for three; at learning rate 1 it makes a stage's
  // weight reach 0 exactly where the error reaches `chance`.
  const double chance = 1.0 - 1.0 / k, class_term = std::log(k - 1.0);
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const auto all_columns = detail::every_column(x.cols);
  const tree::TreeConfig tree_config{config.max_depth, 2};
  std::vector<double> weights(n, 1.0 / static_cast<double>(n));
  core::ChaChaRng rng = core::make_rng(config.random_state);

  FittedAdaBoostClassifier fitted;
  fitted.classes = classes.labels();
  fitted.n_features = x.cols;
  fitted.n_classes = classes.size();
  for (std::int64_t stage = 0; stage < config.n_estimators; ++stage) {
    const auto sample = draw_stage_sample(columns, targets, all_columns, weights, rng);
    auto grown = tree::fit_classification_tree(tree_config, sample.x.view, sample.y);
    if (!grown) return unexpected(grown.error());
    auto predicted = grown->predict(x);
    if (!predicted) return unexpected(predicted.error());

    double error = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (misclassified((*predicted)[i], targets[i])) error += weights[i];
    }
    // A tree without mistakes gets the floor instead of 0, which keeps the logarithm below finite.
    // Unlike in the regressor, boosting then goes on: no row is boosted, and the next stage draws
    // a new sample from practically the same weights.
    error = std::clamp(error, kErrorFloor, kErrorCeiling);
    // A stage no better than guessing is dropped and ends the loop. If it is the first, it stays
    // with weight 0, so the model still holds a tree although that tree has no say in the vote.
    if (error >= chance) {
      if (fitted.estimators.empty()) {
        fitted.estimators.push_back(std::move(*grown));
        fitted.estimator_weights.push_back(0.0);
      }
      break;
    }
    // With three classes, error 0.25 and learning rate 1, alpha is ln 3 + ln 2 = ln 6 and boost is
    // 6. If one of four equally weighted rows was wrong, its 0.25 becomes 1.5 of a sum of 2.25,
    // two thirds after normalising. The learning rate scales just the first term, but through
    // alpha it also affects the row weights.
    const double alpha = config.learning_rate * std::log((1.0 - error) / error) + class_term;
    const double boost = std::exp(alpha);
    for (std::size_t i = 0; i < n; ++i) {
      // This must be the same test as in the error sum, so that the rows boosted are the ones
      // counted as wrong.
      if (misclassified((*predicted)[i], targets[i])) weights[i] *= boost;
    }
    normalise(weights);
    fitted.estimators.push_back(std::move(*grown));
    fitted.estimator_weights.push_back(alpha);
  }
  return fitted;
}

Result<std::vector<double>, MlError> FittedAdaBoostRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows, 0.0);
  // Without this return the divisor below would be 0 and the output NaN.
  if (estimators.empty()) return out;
  double total = 0.0;
  for (double w : estimator_weights) total += w;
  const bool weighted = total != 0.0;  // a NaN total still weighs
  // The lists are public and could differ in length, so the weighted path stops at the shorter
  // one.
  const std::size_t stages =
      weighted ? std::min(estimators.size(), estimator_weights.size()) : estimators.size();
  for (std::size_t m = 0; m < stages; ++m) {
    auto predicted = estimators[m].predict(x);
    if (!predicted) return unexpected(predicted.error());
    const double w = weighted ? estimator_weights[m] : 1.0;
    for (std::size_t r = 0; r < x.rows; ++r) out[r] += w * (*predicted)[r];
  }
  // Trees predicting 10 and 20 with weights 1 and 3 give 70 / 4 = 17.5.
  const double divisor = weighted ? total : static_cast<double>(estimators.size());
  for (double& v : out) v /= divisor;
  return out;
}

Result<std::vector<double>, MlError> FittedAdaBoostClassifier::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return detail::weighted_vote(estimators, estimator_weights, detail::ClassList(classes), x);
}

// The reference's two-class decision: the weight voting for the greater class less the
// weight voting for the other, over the total weight.
std::optional<Result<std::vector<double>, MlError>> FittedAdaBoostClassifier::binary_scores(
    MatrixView x) const {
  if (classes.size() != 2) return std::nullopt;
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  auto sums =
      detail::weighted_vote_sums(estimators, estimator_weights, detail::ClassList(classes), x);
  if (!sums) return unexpected(sums.error());
  double total = 0.0;
  for (std::size_t m = 0; m < std::min(estimators.size(), estimator_weights.size()); ++m)
    total += estimator_weights[m];
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double margin = (*sums)(i, 1) - (*sums)(i, 0);
    // Stage weights 2 and 1 for the second class against 1 for the first give (3 − 1) / 4 = 0.5. A
    // total that isn't positive leaves the margin undivided, so a lone stage of weight 0 scores 0
    // and not NaN.
    out[i] = total > 0.0 ? margin / total : margin;
  }
  return out;
}

std::optional<Result<core::Matrix, MlError>> FittedAdaBoostClassifier::class_decisions(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  auto sums = detail::weighted_vote_sums(estimators, estimator_weights, detail::ClassList(classes), x);
  if (!sums) return unexpected(sums.error());
  double total = 0.0;
  for (std::size_t m = 0; m < std::min(estimators.size(), estimator_weights.size()); ++m)
    total += estimator_weights[m];
  const std::size_t k = classes.size();
  // Guards the division for a model with fewer than two classes, which the fit refuses but the
  // public fields allow.
  const double others = k > 1 ? 1.0 / static_cast<double>(k - 1) : 0.0;
  core::Matrix out(x.rows, k);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t c = 0; c < k; ++c) {
      // Sums of 3, 1 and 0 out of a total of 4 give 0.625, −0.125 and −0.5. A class with the whole
      // weight gets 1, one with none −1/(k − 1), and a row's decisions add up to 0.
      const double d = (*sums)(i, c) - (total - (*sums)(i, c)) * others;
      out(i, c) = total > 0.0 ? d / total : d;
    }
  }
  return out;
}

std::optional<Result<core::Matrix, MlError>> FittedAdaBoostClassifier::class_probabilities(MatrixView x) const {
  auto decisions = class_decisions(x);
  // An empty optional and an error are both passed on as they are; past this line the matrix
  // exists and is overwritten in place.
  if (!decisions || !*decisions) return decisions;
  core::Matrix& d = **decisions;
  const std::size_t k = classes.size();
  for (std::size_t i = 0; i < d.rows(); ++i) {
    // Two classes: the logits ±(S_1 − S_0)/W, whose difference the decisions above already
    // have ((2S_c − W)/W each); more: each decision over k − 1.
    const double scale = k == 2 ? 1.0 : 1.0 / static_cast<double>(k - 1);
    double top = -std::numeric_limits<double>::infinity(), sum = 0.0;
    // Scaling and the search for the maximum share one pass, which must finish before any
    // exponential is taken. Subtracting the maximum makes the largest exponent 0, so finite
    // decisions can't overflow and their sum is at least 1. Decisions 0.625, −0.125 and −0.5 end
    // as about 0.443, 0.305 and 0.252.
    for (std::size_t c = 0; c < k; ++c) top = std::max(top, d(i, c) *= scale);
    for (std::size_t c = 0; c < k; ++c) sum += d(i, c) = std::exp(d(i, c) - top);
    for (std::size_t c = 0; c < k; ++c) d(i, c) /= sum;
  }
  return decisions;
}

ParamMap adaboost_params(const AdaBoostConfig& config) {
  return {{"n_estimators", config.n_estimators},
          {"learning_rate", config.learning_rate},
          {"max_depth", config.max_depth},
          {"random_state", core::optional_param(config.random_state)}};
}

namespace {

// Both AdaBoosts take every key their map reports.
Result<void, MlError> apply_adaboost(AdaBoostConfig& config, const ParamMap& map) {
  // Values go straight into `config`, so when a later key is refused, the earlier ones may already
  // have changed it.
  if (auto ok = core::read_param(map, "n_estimators", config.n_estimators); !ok) return ok;
  if (auto ok = core::read_param(map, "max_depth", config.max_depth); !ok) return ok;
  if (auto ok = core::read_param(map, "random_state", config.random_state); !ok) return ok;
  return core::read_param(map, "learning_rate", config.learning_rate);
}

}  // namespace

Result<void, MlError> AdaBoostClassifierTraits::apply(AdaBoostConfig& config, const ParamMap& map) {
  return apply_adaboost(config, map);
}

Result<void, MlError> AdaBoostRegressorTraits::apply(AdaBoostConfig& config, const ParamMap& map) {
  return apply_adaboost(config, map);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
// The header declares these instantiations extern, so this is where their code is generated; it
// needs the template definitions from configured_estimator_defs.hpp.
template class ConfiguredEstimator<ensemble::AdaBoostClassifierTraits>;
template class ConfiguredEstimator<ensemble::AdaBoostRegressorTraits>;
}  // namespace verided::ml::core

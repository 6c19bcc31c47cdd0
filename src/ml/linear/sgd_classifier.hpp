// The stochastic-gradient classifier behind SGDClassifier and Perceptron: one binary problem
// per class (a single one for two classes), epochs over a seeded shuffle of the samples, a
// gradient step then a penalty step per sample, four step-size schedules, optional running
// averages, and a stop on the epoch's mean loss. The penalty step and the per-sample weights
// are shared with the stochastic-gradient regressor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::Matrix;
using core::MatrixView;
using core::VectorView;

struct FittedSgdClassifier {
  std::optional<Matrix> average_coef;  // only when fitted with `average`
  Matrix coef;                         // problems × n_features
  std::optional<std::vector<double>> average_intercept;
  std::vector<double> intercept;
  std::vector<double> classes;  // sorted distinct labels
  std::size_t n_features = 0;
  std::uint64_t n_iter = 0;  // the most epochs any problem ran
  std::uint8_t loss = 0;
  bool average = false;
};

// rows × problems: x·Wᵀ + c with the averaged weights when they were kept.
Result<Matrix, MlError> decision_scores(const FittedSgdClassifier& model, MatrixView x);
// The label rule of the linear classifiers over those scores.
Result<std::vector<double>, MlError> predict(const FittedSgdClassifier& model, MatrixView x);

namespace sgd {

Result<FittedSgdClassifier, MlError> fit_classifier(const SGDClassifierConfig& config,
                                                    MatrixView x, VectorView y,
                                                    const core::FitOptions& options);

// One weight per sample: class weights (balanced, or an explicit map keyed by the label's
// class key, 1.0 where absent) times the sample weights, either alone, or all 1.0.
// ShapeMismatch when the sample weights are not one per label.
Result<std::vector<double>, MlError> sample_weights(VectorView y, const core::FitOptions& options);

// The penalty step after each update, in place: l1 soft-thresholds by eta·alpha, l2 shrinks
// by (1 − eta·alpha), elasticnet shrinks by the l2 share then thresholds by the l1 share;
// thresholded weights below 1e-15 in size become 0. `code` is a penalty code.
void apply_penalty(std::span<double> w, double eta, std::uint8_t code, double alpha,
                   double l1_ratio);

// The step-size schedules. At step t (steps taken so far in the fit): constant eta0;
// optimal 1 / (alpha·(t0 + t)) with t0 = 1 / (alpha·eta0), so eta0 at t = 0; invscaling
// eta0 / (t + 1)^power_t; adaptive the current rate, eta0 at the start and halved after
// every epoch whose mean loss is not at least tol below the previous epoch's.
class Schedule {
 public:
  Schedule(std::uint8_t code, double eta0, double alpha, double power_t);
  double rate(std::uint64_t t) const;
  // Ends an epoch with mean loss `mean` after one with `previous` (+inf before the first);
  // true when the adaptive rate has fallen below 1e-15 and the fit stops. A NaN loss never
  // halves the rate.
  bool end_epoch(double mean, double previous, double tol);

 private:
  std::uint8_t code_;
  double eta0_, alpha_, power_t_, t0_, adaptive_;
};

// The optimal schedule steps by 1 / (alpha·(t0 + t)): without a positive alpha its steps
// are infinite or negative, so it is refused (InvalidParameter "alpha").
Result<void, MlError> check_schedule(std::uint8_t code, double alpha);

// Rows far from where the steps are sized. A column sitting far from zero against its spread
// (timestamps of 1e9 spread by 1) makes every row's first step move the intercept's
// direction 1e9 times faster than the others: the updates cycle along the offset and the
// slopes never learn. With a fitted, unpenalised intercept the problem does not move with a
// translation, so such rows are fitted less their column centres. Without a penalty it does
// not move with a common scale either, while the intercept's unit step does: rows spread far
// from 1 (X·1e-20, X·1e20) are then also divided by their root-mean-square spread. Rows on
// ordinary scales are fitted as they are.
struct FarOffRows {
  Matrix z;                      // (x − centres) / scale
  std::vector<double> centres;
  double scale = 1.0;
};
std::optional<FarOffRows> recentred_if_far_off(MatrixView x, bool fit_intercept, bool unpenalised);
// Weights fitted on those rows back in the units of x: w = v / scale, b = b′ − w·centres.
void return_to_raw_units(const FarOffRows& rows, std::span<double> w, double& b);

// The generator's bounded draw and Fisher–Yates shuffle from the end (core::draws).
using core::draws::shuffle;
using core::draws::uniform_below;

}  // namespace sgd
}  // namespace verided::ml::linear

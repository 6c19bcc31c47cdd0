/*
 * Trains linear classifiers one sample at a time and scores new rows with the learned weights. The
 * fit validates its input, merges class and sample weights into one vector, and may replace the
 * rows by recentred ones before any class is fitted. Each binary problem then starts from zero
 * weights, and for each sample takes a margin, a loss gradient step and a penalty step, while a
 * schedule object supplies the step size and can end the epochs. Weights learned on recentred rows
 * are converted back before storage, because scoring works on raw rows.
 */
#include "ml/linear/sgd_classifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "ml/core/centring.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"

namespace verided::ml::linear {

namespace sgd {

namespace {

namespace loss_code = sgd_classifier_loss;

// dLoss/dscore for the target t and margin z = t·score.
double loss_derivative(std::uint8_t loss, double t, double z) {
  // Each branch is dLoss/dz times t, since z = t·score makes dz/dscore equal to t.
  switch (loss) {
    case loss_code::kHinge:
      return z < 1.0 ? -t : 0.0;
    case loss_code::kLogLoss:
      // Both forms equal −t / (1 + e^z), −t/2 at z = 0. Splitting on the sign keeps the argument
      // of exp at or below 0; at z = 800 the second form would be inf / inf, a NaN.
      if (z >= 0.0) return -t * (1.0 - 1.0 / (std::exp(-z) + 1.0));
      return -t * (1.0 - std::exp(z) / (std::exp(z) + 1.0));
    case loss_code::kModifiedHuber:
      if (z >= 1.0) return 0.0;
      // Meets the linear part without a jump: at z = −1 this gives −2t·2 = −4t.
      if (z >= -1.0) return -2.0 * t * (1.0 - z);
      return -4.0 * t;
    case loss_code::kSquaredHinge:
      return z < 1.0 ? -2.0 * t * (1.0 - z) : 0.0;
    default:  // perceptron
      // The bound includes 0 because weights start at zero: the first margin is exactly 0, and a
      // strict test would leave every step at zero.
      return z <= 0.0 ? -t : 0.0;
  }
}

// The unweighted loss at margin z. It feeds only the epoch's mean loss and so the stopping rules;
// the steps come from loss_derivative.
double loss_value(std::uint8_t loss, double z) {
  switch (loss) {
    case loss_code::kHinge:
      return std::max(0.0, 1.0 - z);
    case loss_code::kLogLoss:
      if (z > 18.0) return std::exp(-z);
      // For a very negative z, exp(−z) would overflow to infinity, while the loss is already −z to
      // within about 1.5e-8 at the cut.
      if (z < -18.0) return -z;
      return std::log1p(std::exp(-z));
    case loss_code::kModifiedHuber:
      if (z >= 1.0) return 0.0;
      if (z >= -1.0) return (1.0 - z) * (1.0 - z);
      return -4.0 * z;
    case loss_code::kSquaredHinge: {
      const double m = std::max(0.0, 1.0 - z);
      return m * m;
    }
    default:
      return std::max(0.0, -z);
  }
}

// Moves each weight towards zero by `amount` without crossing it: with 0.2, −0.5 becomes −0.3 and
// 0.1 becomes 0. The last test also turns the −0.0 that copysign can leave into plain 0.
void soft_threshold(std::span<double> w, double amount) {
  for (double& v : w) {
    const double shrunk = std::max(std::abs(v) - amount, 0.0);
    v = std::copysign(shrunk, v);
    if (std::abs(v) < 1e-15) v = 0.0;
  }
}

// `w` must point to at least p values; no bound is checked here. Training and scoring share this
// sum.
double dot(const double* w, VectorView row, std::size_t p) {
  double sum = 0.0;
  for (std::size_t j = 0; j < p; ++j) sum += row[j] * w[j];
  return sum;
}

// The classes of y (core/class_labels.hpp): NaNs go last and count as one class.
std::vector<double> distinct_labels(VectorView y) {
  return core::ClassIndex(y).labels();
}

// The state of one binary fit, reused from class to class: run_problem resets every field before
// its first epoch. w_avg stays empty unless averaging is on.
struct Problem {
  std::vector<double> w, w_avg;
  double b = 0.0, b_avg = 0.0;
  std::uint64_t epochs = 0;
};

// One binary problem: targets ±1 against `positive`, weights from zero, a fresh generator.
void run_problem(const SGDClassifierConfig& config, MatrixView x, VectorView y,
                 std::span<const double> weights, double positive,
                 std::vector<double>& targets, std::vector<std::size_t>& order, Problem& out) {
  const std::size_t n = x.rows, p = x.cols;
  for (std::size_t i = 0; i < n; ++i) targets[i] = std::abs(y[i] - positive) < 1e-15 ? 1.0 : -1.0;
  // Restarting from the identity order and the same seed gives every class the same sample
  // sequence, so one class's fit does not depend on those fitted before it.
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto rng = core::ChaChaRng::from_seed(config.random_state, core::kMakeRngRounds);
  out.w.assign(p, 0.0);
  out.w_avg.assign(config.average ? p : 0, 0.0);
  out.b = out.b_avg = 0.0;
  out.epochs = 0;
  // Counts samples across all epochs, including those that took no gradient step; the decaying
  // schedules and the running average both rely on it.
  std::uint64_t updates = 0;
  Schedule schedule(config.learning_rate, config.eta0, config.alpha, config.power_t);
  // With +inf as the previous loss, the first epoch can never halve the adaptive rate.
  double previous_loss = std::numeric_limits<double>::infinity();
  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);

  for (std::uint64_t e = 0; e < max_iter; ++e) {
    // The fit below turns a stop here into its interrupted error.
    if (core::interrupt_requested()) return;
    if (config.shuffle) shuffle(rng, order);
    double epoch_loss = 0.0;
    for (std::size_t i : order) {
      const VectorView row = x.row(i);
      const double t = targets[i];
      const double z = t * (dot(out.w.data(), row, p) + out.b);
      const double eta = schedule.rate(updates);
      // The sample weight scales the gradient step but not the penalty. Hinge with t = 1, z = 0,
      // eta 0.1 and weight 2 gives step −0.2, so w gains 0.2·row.
      const double step = eta * weights[i] * loss_derivative(config.loss, t, z);
      if (step != 0.0) {
        for (std::size_t j = 0; j < p; ++j) out.w[j] -= step * row[j];
        if (config.fit_intercept) out.b -= step;
      }
      // Runs even when the gradient step was zero, so weights keep shrinking on samples already
      // well classified. The intercept is not penalised.
      apply_penalty(out.w, eta, config.penalty, config.alpha, config.l1_ratio);
      ++updates;
      if (config.average) {
        const double u = static_cast<double>(updates);
        // Incremental mean of the weights after each update, penalty included: values 2 then 4
        // give 2, then 2 + (4 − 2)/2 = 3.
        for (std::size_t j = 0; j < p; ++j) out.w_avg[j] += (out.w[j] - out.w_avg[j]) / u;
        out.b_avg += (out.b - out.b_avg) / u;
      }
      // Uses the margin from before this sample's update, so the epoch mean mixes losses of
      // successive weights, not those of the final ones.
      epoch_loss += weights[i] * loss_value(config.loss, z);
    }
    out.epochs = e + 1;
    const double mean_loss = epoch_loss / static_cast<double>(n);
    if (schedule.end_epoch(mean_loss, previous_loss, config.tol)) break;
    previous_loss = mean_loss;
    // Compares the loss itself with tol, not its change, and needs at least two epochs. A NaN mean
    // fails the test and the epochs go on.
    if (e > 0 && mean_loss < config.tol) break;
  }
}

}  // namespace

// An alpha of 0 makes t0_ infinite, but only the optimal schedule reads it, and check_schedule
// refuses that pairing.
Schedule::Schedule(std::uint8_t code, double eta0, double alpha, double power_t)
    : code_(code),
      eta0_(eta0),
      alpha_(alpha),
      power_t_(power_t),
      t0_(1.0 / (alpha * eta0)),
      adaptive_(eta0) {}

// Optimal with alpha 0.0001 and eta0 0.01 has t0_ = 1e6: the rate is 0.01 at t = 0 and 0.005 at t
// = 1e6.
double Schedule::rate(std::uint64_t t) const {
  switch (code_) {
    case learning_rate::kOptimal:
      return 1.0 / (alpha_ * (static_cast<double>(t) + t0_));
    case learning_rate::kInvScaling:
      return eta0_ / std::pow(static_cast<double>(t) + 1.0, power_t_);
    case learning_rate::kAdaptive:
      return adaptive_;
    default:
      return eta0_;
  }
}

bool Schedule::end_epoch(double mean, double previous, double tol) {
  // With previous 0.5 and tol 0.001, a mean of 0.4995 exceeds 0.499 and halves the rate. From 0.01
  // it takes 44 halvings to fall below 1e-15.
  if (code_ != learning_rate::kAdaptive || !(mean > previous - tol)) return false;
  adaptive_ *= 0.5;
  return adaptive_ < 1e-15;
}

Result<void, MlError> check_schedule(std::uint8_t code, double alpha) {
  // Written as a negation so that a NaN alpha is refused too.
  if (code == learning_rate::kOptimal && !(alpha > 0.0)) {
    return unexpected(MlError::invalid_parameter(
        "alpha", "must be > 0 with the 'optimal' learning rate"));
  }
  return {};
}

void apply_penalty(std::span<double> w, double eta, std::uint8_t code, double alpha,
                   double l1_ratio) {
  switch (code) {
    case penalty::kL1:
      soft_threshold(w, eta * alpha);
      break;
    case penalty::kL2: {
      const double shrink = 1.0 - eta * alpha;
      for (double& v : w) v *= shrink;
      break;
    }
    case penalty::kElasticNet: {
      // With l1_ratio 0.25, alpha 0.4 and eta 0.1, a weight of 1 shrinks by 0.97 and is then
      // thresholded by 0.01, ending at 0.96.
      const double shrink = 1.0 - (1.0 - l1_ratio) * alpha * eta;
      for (double& v : w) v *= shrink;
      soft_threshold(w, eta * alpha * l1_ratio);
      break;
    }
    default:
      break;
  }
}

constexpr double kFarOff = core::kFarOffRatio;

std::optional<FarOffRows> recentred_if_far_off(MatrixView x, bool fit_intercept, bool unpenalised) {
  // Without a fitted intercept nothing could absorb the shift, so centring would change the
  // problem. An empty result tells the caller to use x itself.
  if (!fit_intercept || x.rows == 0 || x.cols == 0) return std::nullopt;
  FarOffRows out;
  out.centres = core::column_centres(x);
  const std::vector<double> spreads = core::column_spreads(x, out.centres);
  const bool off_centre = core::centres_far_off(out.centres, spreads, kFarOff);
  const double rms = core::root_mean_square(spreads);
  // Scaling rows rescales the weights, which a penalty would notice, hence the unpenalised
  // condition. A zero rms (constant columns) or a non-finite one cannot serve as a divisor.
  const bool off_scale =
      unpenalised && rms > 0.0 && std::isfinite(rms) && (rms > kFarOff || rms < 1.0 / kFarOff);
  if (!off_centre && !off_scale) return std::nullopt;
  if (off_scale) out.scale = rms;
  // Centres are subtracted even when only the scale triggered; scale stays 1 when only the offset
  // did.
  out.z = core::centred_rows(x, out.centres);
  if (off_scale) {
    for (double& v : out.z.values()) v /= out.scale;
  }
  return out;
}

void return_to_raw_units(const FarOffRows& rows, std::span<double> w, double& b) {
  double shift = 0.0;
  for (std::size_t j = 0; j < w.size(); ++j) {
    // Dividing first matters: the shift needs weights already in raw units. Weight 6, scale 2,
    // centre 10 and b 1 give w = 3 and b = −29; at x = 12 both forms score 7.
    w[j] /= rows.scale;
    shift += w[j] * rows.centres[j];
  }
  b -= shift;
}

Result<std::vector<double>, MlError> sample_weights(VectorView y, const core::FitOptions& options) {
  const std::size_t n = y.size;
  if (options.sample_weight && options.sample_weight->size() != n) {
    return unexpected(MlError::shape_mismatch(
        fmt::format("X has {} samples", n),
        fmt::format("sample_weight has {} samples", options.sample_weight->size())));
  }
  std::optional<std::vector<double>> class_weights;
  if (options.class_weight) {
    if (std::holds_alternative<core::BalancedClassWeight>(*options.class_weight)) {
      class_weights = core::balanced_sample_weights(y);
    } else {
      const auto& map = std::get<core::ExplicitClassWeight>(*options.class_weight);
      // Labels missing from the map keep the weight 1.0.
      class_weights.emplace(n, 1.0);
      for (std::size_t i = 0; i < n; ++i) {
        if (auto it = map.find(core::class_key(y[i])); it != map.end()) (*class_weights)[i] = it->second;
      }
    }
  }
  if (options.sample_weight) {
    std::vector<double> out = *options.sample_weight;
    if (class_weights) {
      for (std::size_t i = 0; i < n; ++i) out[i] *= (*class_weights)[i];
    }
    return out;
  }
  if (class_weights) return std::move(*class_weights);
  return std::vector<double>(n, 1.0);
}

Result<FittedSgdClassifier, MlError> fit_classifier(const SGDClassifierConfig& config,
                                                    MatrixView x, VectorView y,
                                                    const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  std::vector<double> classes = distinct_labels(y);
  if (classes.size() < 2) {
    return unexpected(MlError::invalid_input("y must contain at least 2 classes"));
  }
  // Must come before run_problem casts max_iter to unsigned, where a negative count would become a
  // huge one.
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());
  if (auto ok = check_schedule(config.learning_rate, config.alpha); !ok) {
    return unexpected(ok.error());
  }
  auto weights = sample_weights(y, options);
  if (!weights) return unexpected(weights.error());

  const std::size_t n = x.rows, p = x.cols;
  // Two classes need one score, whose sign separates them; three classes give three problems, each
  // class against the rest.
  const std::size_t problems = classes.size() == 2 ? 1 : classes.size();
  FittedSgdClassifier fitted;
  fitted.coef = Matrix(problems, p);
  fitted.intercept.assign(problems, 0.0);
  if (config.average) {
    fitted.average_coef = Matrix(problems, p);
    fitted.average_intercept.emplace(problems, 0.0);
  }
  const bool unpenalised = config.penalty == penalty::kNone || config.alpha == 0.0;
  const std::optional<FarOffRows> far_off = recentred_if_far_off(x, config.fit_intercept, unpenalised);
  // A view into far_off's matrix when there is one, so far_off has to outlive the loop.
  const MatrixView rows = far_off ? far_off->z.view() : x;
  std::vector<double> targets(n);
  std::vector<std::size_t> order(n);
  Problem problem;
  for (std::size_t k = 0; k < problems; ++k) {
    const double positive = problems == 1 ? classes[1] : classes[k];
    run_problem(config, rows, y, *weights, positive, targets, order, problem);
    // run_problem returns nothing on an interrupt, so the request is checked again here before its
    // partial weights can be stored.
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(problem.epochs));
    if (far_off) {
      return_to_raw_units(*far_off, problem.w, problem.b);
      // The conversion is linear in weights and intercept, so converting the averages equals
      // averaging converted weights.
      if (config.average) return_to_raw_units(*far_off, problem.w_avg, problem.b_avg);
    }
    std::copy(problem.w.begin(), problem.w.end(), fitted.coef.values().begin() + k * p);
    fitted.intercept[k] = problem.b;
    if (config.average) {
      std::copy(problem.w_avg.begin(), problem.w_avg.end(),
                fitted.average_coef->values().begin() + k * p);
      (*fitted.average_intercept)[k] = problem.b_avg;
    }
    fitted.n_iter = std::max(fitted.n_iter, problem.epochs);
  }
  // Moved only after the loop, which still reads the labels.
  fitted.classes = std::move(classes);
  fitted.n_features = p;
  fitted.loss = config.loss;
  fitted.average = config.average;
  return fitted;
}

}  // namespace sgd

Result<Matrix, MlError> decision_scores(const FittedSgdClassifier& model, MatrixView x) {
  // Has to precede the scoring loop, since dot reads x.cols weights from each row unchecked.
  if (auto ok = check_features(model.n_features, x); !ok) return unexpected(ok.error());
  const bool averaged = model.average && model.average_coef && model.average_intercept;
  const Matrix& w = averaged ? *model.average_coef : model.coef;
  const std::vector<double>& c = averaged ? *model.average_intercept : model.intercept;
  Matrix scores(x.rows, w.rows());
  for (std::size_t i = 0; i < x.rows; ++i) {
    const VectorView row = x.row(i);
    for (std::size_t k = 0; k < w.rows(); ++k) {
      scores(i, k) = sgd::dot(w.row(k).data(), row, x.cols) + c[k];
    }
  }
  return scores;
}

Result<std::vector<double>, MlError> predict(const FittedSgdClassifier& model, MatrixView x) {
  auto scores = decision_scores(model, x);
  if (!scores) return unexpected(scores.error());
  return labels_from_scores(*scores, model.classes);
}

}  // namespace verided::ml::linear


namespace verided::ml::linear {

FitResult fit_model(const SGDClassifierConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(sgd::fit_classifier(config, x, y, options));
}

FitResult fit_model(const PerceptronConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(sgd::fit_classifier(config.as_sgd_classifier(), x, y, options));
}

}  // namespace verided::ml::linear

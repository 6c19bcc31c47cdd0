/*
 * Trains a linear model by walking the rows one at a time, and predicts from the stored
 * coefficients and intercept. A fit validates its input, picks the rows to work on (the caller's,
 * or a recentred copy), then loops over epochs. In that loop derivative drives the coefficient
 * update while loss_at only feeds the stopping tests, so the two must describe the same loss for
 * each code. Averaging and the return to raw units come after the loop, in that order.
 */
#include "ml/linear/sgd_regressor.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/sgd_classifier.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedSGDRegressor& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace sgd {

namespace {

namespace loss_code = sgd_regressor_loss;

// ±1 by the sign bit; NaN stays NaN.
double sign_of(double r) { return std::isnan(r) ? r : std::copysign(1.0, r); }

// The loss's derivative at the residual r = prediction − y.
double derivative(std::uint8_t loss, double r, double epsilon) {
  // A code without its own case is treated as squared error, here and in loss_at. With epsilon
  // 1.5, a residual of -4 gives -1.5 for Huber and -1 for epsilon-insensitive.
  switch (loss) {
    case loss_code::kHuber:
      return std::abs(r) <= epsilon ? r : epsilon * sign_of(r);
    case loss_code::kEpsilonInsensitive:
      return std::abs(r) <= epsilon ? 0.0 : sign_of(r);
    default:
      return r;
  }
}

// The loss at z = y − prediction.
double loss_at(std::uint8_t loss, double z, double epsilon) {
  const double size = std::abs(z);
  switch (loss) {
    case loss_code::kHuber:
      // Both Huber branches give epsilon * epsilon / 2 at size = epsilon, so the loss has no jump
      // there. With epsilon 1 and z = 3 the value is 1 * (3 - 0.5) = 2.5.
      return size <= epsilon ? z * z / 2.0 : epsilon * (size - epsilon / 2.0);
    case loss_code::kEpsilonInsensitive:
      return size - epsilon > 0.0 ? size - epsilon : 0.0;
    default:
      return z * z / 2.0;
  }
}

}  // namespace

Result<FittedSGDRegressor, MlError> fit_regressor(const SGDRegressorConfig& config, MatrixView x,
                                                  VectorView y, const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());
  if (auto ok = check_schedule(config.learning_rate, config.alpha); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows, p = x.cols;
  if (options.sample_weight && options.sample_weight->size() != n) {
    return unexpected(MlError::shape_mismatch(
        fmt::format("X has {} samples", n),
        fmt::format("sample_weight has {} samples", options.sample_weight->size())));
  }
  const std::vector<double> weights =
      options.sample_weight ? *options.sample_weight : std::vector<double>(n, 1.0);

  const bool unpenalised = config.penalty == penalty::kNone || config.alpha == 0.0;
  const std::optional<FarOffRows> far_off = recentred_if_far_off(x, config.fit_intercept, unpenalised);
  // When the rows are recentred this view points into far_off, which must therefore outlive the
  // loop.
  const MatrixView rows = far_off ? far_off->z.view() : x;

  auto rng = core::make_rng(config.random_state);
  FittedSGDRegressor fitted;
  fitted.n_features = p;
  std::vector<double>& coef = fitted.coef;
  coef.assign(p, 0.0);
  double intercept = 0.0;
  std::vector<double> mean_coef(config.average ? p : 0, 0.0);
  double mean_intercept = 0.0;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Counts row steps over the whole fit and is not reset between epochs, because the step size and
  // the running mean both depend on it.
  std::uint64_t t = 0;
  Schedule schedule(config.learning_rate, config.eta0, config.alpha, config.power_t);
  double previous = std::numeric_limits<double>::infinity();
  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);

  for (std::uint64_t e = 0; e < max_iter; ++e) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(e));
    if (config.shuffle) shuffle(rng, order);
    double total = 0.0;
    for (const std::size_t i : order) {
      const VectorView row = rows.row(i);
      double prediction = 0.0;
      for (std::size_t j = 0; j < p; ++j) prediction += row[j] * coef[j];
      prediction += intercept;
      const double rate = schedule.rate(t);
      const double step = (weights[i] * rate) * derivative(config.loss, prediction - y[i], config.epsilon);
      for (std::size_t j = 0; j < p; ++j) coef[j] -= step * row[j];
      if (config.fit_intercept) intercept -= step;
      apply_penalty(coef, rate, config.penalty, config.alpha, config.l1_ratio);
      // The loss reuses the prediction made before this row's step, which saves a second pass. The
      // epoch's total therefore mixes losses from successive states of the coefficients.
      total += loss_at(config.loss, y[i] - prediction, config.epsilon) * weights[i];
      ++t;
      if (config.average) {
        const double u = static_cast<double>(t);
        // Incremental mean: values 2 then 4 give 2, then 2 + (4 - 2) / 2 = 3. At the first step u
        // is 1, so the starting zero drops out.
        for (std::size_t j = 0; j < p; ++j) mean_coef[j] += (coef[j] - mean_coef[j]) / u;
        mean_intercept += (intercept - mean_intercept) / u;
      }
    }
    fitted.n_iter = e + 1;
    const double mean = total / static_cast<double>(n);
    // The schedule must see the mean of the epoch before, so previous is overwritten only after
    // this call. It is infinite for the first epoch.
    if (schedule.end_epoch(mean, previous, config.tol)) break;
    previous = mean;
    if (e > 0 && mean < config.tol) break;
  }
  if (config.average && fitted.n_iter > 0) {
    coef = std::move(mean_coef);
    intercept = mean_intercept;
  }
  // Must follow the averaging, since the running mean was also gathered in the units of the
  // recentred rows.
  if (far_off) return_to_raw_units(*far_off, coef, intercept);
  fitted.intercept = intercept;
  return fitted;
}

}  // namespace sgd

FitResult fit_model(const SGDRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(sgd::fit_regressor(config, x, y, options));
}

}  // namespace verided::ml::linear

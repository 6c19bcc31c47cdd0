#include "ml/linear/glm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/internal/standardised_columns.hpp"
#include "ml/linear/logistic_solvers.hpp"

namespace verided::ml::linear::glm {

namespace {

// The unit Tweedie deviance of y against the mean mu; cases tried in this order.
double unit_deviance(double y, double mu, double power) {
  const double yp = std::max(y, 0.0);
  const double m = std::max(mu, 1e-15);
  if (std::abs(power) < 1e-12) return (yp - m) * (yp - m);
  if (std::abs(power - 1.0) < 1e-12) {
    return yp > 0.0 ? 2.0 * (yp * std::log(yp / m) - yp + m) : 2.0 * m;
  }
  if (std::abs(power - 2.0) < 1e-12) {
    return yp > 0.0 ? 2.0 * ((yp - m) / m - std::log(yp / m)) : -2.0 * std::log(m);
  }
  if (yp > 0.0) {
    return 2.0 * (std::pow(yp, 2.0 - power) / ((1.0 - power) * (2.0 - power)) -
                  yp * std::pow(m, 1.0 - power) / (1.0 - power) +
                  std::pow(m, 2.0 - power) / (2.0 - power));
  }
  return 2.0 * std::pow(m, 2.0 - power) / (2.0 - power);
}

}  // namespace

std::pair<double, std::vector<double>> objective(MatrixView x, VectorView y,
                                                 const std::vector<double>* sample_weight,
                                                 double power, double alpha, bool fit_intercept,
                                                 std::size_t p, std::span<const double> w,
                                                 const std::vector<double>* penalty_scale) {
  const std::size_t n = x.rows;
  std::vector<double> grad(w.size(), 0.0);
  double deviance = 0.0, intercept_grad = 0.0;
  const double b = fit_intercept ? w[p] : 0.0;
  // x is taken in row blocks that stay in cache: a block's linear predictors (x_b·w), then
  // its share of the gradient (x_bᵀ·v), so each evaluation reads x from memory once.
  const MatrixView coef(w.data(), p, 1, 1, 1);
  const std::size_t block_rows = linalg::cache_block_rows(p);
  Matrix v;
  for (std::size_t first = 0; first < n; first += block_rows) {
    const std::size_t count = std::min(block_rows, n - first);
    const MatrixView block = linalg::row_block(x, first, count);
    const Matrix eta = linalg::multiply(block, coef);
    v = Matrix(count, 1);
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t i = first + r;
      const double mu = std::exp(std::min(std::max(eta(r, 0) + b, -30.0), 30.0));
      const double s = sample_weight ? (*sample_weight)[i] : 1.0;
      deviance += s * unit_deviance(y[i], mu, power);
      v(r, 0) = s * (std::pow(mu, 2.0 - power) - y[i] * std::pow(mu, 1.0 - power));
      intercept_grad += v(r, 0);
    }
    const Matrix share = linalg::multiply(block.transposed(), v.view());
    for (std::size_t j = 0; j < p; ++j) grad[j] += share(j, 0);
  }
  const double rows = static_cast<double>(n);
  double penalty = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    const double strength = penalty_scale ? alpha * (*penalty_scale)[j] : alpha;
    penalty += strength * w[j] * w[j];
    grad[j] = grad[j] / rows + strength * w[j];
  }
  if (fit_intercept) grad[p] = intercept_grad / rows;
  return {penalty / 2.0 + deviance / (2.0 * rows), std::move(grad)};
}

namespace {

// Predictors beyond this are clamped before the exponential, in the objective as in prediction.
constexpr double kEtaLimit = 30.0;
// Sufficient decrease of the backtracking search, and how often it may halve the step before
// the direction is taken to hold no further decrease at this precision.
constexpr double kArmijo = 1e-4;
constexpr int kMaxHalvings = 60;

double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

// x·w (plus the intercept, the last entry of w when it is fitted) for every row.
std::vector<double> linear_predictor(MatrixView x, std::size_t p, bool fit_intercept,
                                     std::span<const double> w) {
  std::vector<double> eta(x.rows, fit_intercept ? w[p] : 0.0);
  if (p == 0) return eta;
  const Matrix product = linalg::multiply(x, MatrixView(w.data(), p, 1, 1, 1));
  for (std::size_t i = 0; i < x.rows; ++i) eta[i] += product(i, 0);
  return eta;
}

// Coefficients at zero and the intercept at the log of the weighted mean target: the best
// constant model, from which the coefficients have the least way to go.
std::vector<double> starting_point(VectorView y, const std::vector<double>* weights,
                                   std::size_t size, bool fit_intercept) {
  std::vector<double> w(size, 0.0);
  if (!fit_intercept) return w;
  double total = 0.0, weighted = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) {
    const double s = weights ? (*weights)[i] : 1.0;
    total += s;
    weighted += s * y[i];
  }
  const double mean = weighted / total;
  if (total > 0.0 && std::isfinite(mean) && mean > 0.0) {
    w.back() = std::clamp(std::log(mean), 1.0 - kEtaLimit, kEtaLimit - 1.0);
  }
  return w;
}

// The largest step along a change `delta` of the linear predictor that goes at most half
// way from any row's predictor to the clamp, so no trial point reaches the flat region
// where the objective stops following the model.
double clamp_safe_step(const std::vector<double>& eta, const std::vector<double>& delta) {
  double step = 1.0;
  for (std::size_t i = 0; i < eta.size(); ++i) {
    if (delta[i] == 0.0) continue;
    const double room = delta[i] > 0.0 ? kEtaLimit - eta[i] : kEtaLimit + eta[i];
    step = std::min(step, 0.5 * std::max(room, 0.0) / std::abs(delta[i]));
  }
  return step;
}

struct Problem {
  MatrixView x;
  VectorView y;
  const std::vector<double>* weights;
  const TweedieRegressorConfig& config;
  const std::vector<double>* penalty_scale = nullptr;

  std::pair<double, std::vector<double>> evaluate(std::span<const double> w) const {
    return objective(x, y, weights, config.power, config.alpha, config.fit_intercept, x.cols, w,
                     penalty_scale);
  }
};

struct Iterate {
  std::vector<double> w, grad, eta;
  double value = 0.0;
};

// Backtracking from the clamp-safe step, halving until the objective falls by the Armijo
// amount. No point that fails the test is ever taken: none when d is no descent direction
// or the halvings run out.
std::optional<Iterate> line_search(const Problem& problem, const Iterate& at,
                                   const std::vector<double>& d) {
  const double slope = dot(d, at.grad);
  if (!(slope < 0.0)) return std::nullopt;
  const std::vector<double> delta =
      linear_predictor(problem.x, problem.x.cols, problem.config.fit_intercept, d);
  double step = clamp_safe_step(at.eta, delta);
  for (int halving = 0; halving <= kMaxHalvings && step > 0.0; ++halving, step *= 0.5) {
    Iterate trial;
    trial.w = at.w;
    for (std::size_t k = 0; k < d.size(); ++k) trial.w[k] += step * d[k];
    auto [value, grad] = problem.evaluate(trial.w);
    if (value <= at.value + kArmijo * step * slope) {
      trial.value = value;
      trial.grad = std::move(grad);
      trial.eta = at.eta;
      for (std::size_t i = 0; i < delta.size(); ++i) trial.eta[i] += step * delta[i];
      return trial;
    }
  }
  return std::nullopt;
}

void remember_pair(logistic::LbfgsHistory& history, const Iterate& from, const Iterate& to) {
  logistic::CurvaturePair pair;
  pair.s.resize(from.w.size());
  pair.y.resize(from.w.size());
  for (std::size_t k = 0; k < from.w.size(); ++k) {
    pair.s[k] = to.w[k] - from.w[k];
    pair.y[k] = to.grad[k] - from.grad[k];
  }
  const double curvature = dot(pair.s, pair.y);
  if (!(curvature > 1e-15)) return;
  if (history.size() == logistic::kLbfgsMemory) history.pop_front();
  pair.rho = 1.0 / curvature;
  history.push_back(std::move(pair));
}

// L-BFGS from the starting point. Each iteration stops first when ‖g‖ < tol, then steps
// along the two-loop direction; when that finds no decrease the history is dropped for
// one steepest-descent try, and when that finds none either the point is final.
logistic::LbfgsResult minimise(const Problem& problem, std::vector<double> start) {
  Iterate at;
  at.w = std::move(start);
  std::tie(at.value, at.grad) = problem.evaluate(at.w);
  at.eta = linear_predictor(problem.x, problem.x.cols, problem.config.fit_intercept, at.w);
  logistic::LbfgsHistory history;
  const auto limit = static_cast<std::uint64_t>(problem.config.max_iter);
  std::uint64_t it = 0;
  while (true) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    ++it;
    if (std::sqrt(dot(at.grad, at.grad)) < problem.config.tol) break;
    auto next = line_search(problem, at, logistic::lbfgs_direction(at.grad, history));
    if (!next && !history.empty()) {
      history.clear();
      next = line_search(problem, at, logistic::lbfgs_direction(at.grad, history));
    }
    if (!next) break;
    remember_pair(history, at, *next);
    at = std::move(*next);
    if (it == limit) break;
  }
  return {std::move(at.w), it};
}

}  // namespace

Result<FittedGlm, MlError> fit(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                               const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (config.power >= 1.0) {
    for (std::size_t i = 0; i < y.size; ++i) {
      if (y[i] < 0.0) {
        return unexpected(MlError::invalid_input(
            "y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"));
      }
    }
  }
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());
  const std::vector<double>* weights =
      options.sample_weight ? &*options.sample_weight : nullptr;
  if (weights && weights->size() != x.rows) {
    return unexpected(MlError::shape_mismatch(
        fmt::format("X has {} samples", x.rows),
        fmt::format("sample_weight has {} samples", weights->size())));
  }

  const std::size_t p = x.cols;
  const std::size_t size = p + (config.fit_intercept ? 1 : 0);
  FittedGlm fitted;
  fitted.n_features = p;
  std::vector<double> w(size, 0.0);
  if (config.max_iter > 0) {
    // Far from unit scale the same problem is solved on standardised columns (see
    // standardised_columns.hpp), else on the rows as given.
    auto standard = internal::standardise_if_far_off(x, config.fit_intercept, config.alpha);
    if (!standard) return unexpected(standard.error());
    // Rows are read many times over; a strided view is copied once.
    const bool packed = x.col_stride == 1 && x.row_stride == static_cast<std::ptrdiff_t>(p);
    const Matrix copy = packed || *standard ? Matrix() : Matrix::copy_of(x);
    const MatrixView data = *standard ? (*standard)->z.view() : packed ? x : copy.view();
    const std::vector<double>* scale = *standard ? &(*standard)->penalty_scale : nullptr;
    auto solved = minimise(Problem{data, y, weights, config, scale},
                           starting_point(y, weights, size, config.fit_intercept));
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(solved.iterations));
    w = std::move(solved.theta);
    fitted.n_iter = solved.iterations;
    if (*standard) {
      const double shift = internal::coefficients_to_raw_units(
          **standard, std::span<double>(w.data(), p));
      if (config.fit_intercept) w[p] -= shift;
    }
  }
  fitted.coef.assign(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(p));
  fitted.intercept = config.fit_intercept ? w[p] : 0.0;
  return fitted;
}

}  // namespace verided::ml::linear::glm


namespace verided::ml::linear {

namespace {

template <class Config>
TweedieRegressorConfig as_tweedie(const Config& config) {
  return {Config::kPower, config.alpha, config.max_iter, config.tol, config.fit_intercept};
}

}  // namespace

FitResult fit_model(const PoissonRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(as_tweedie(config), x, y, options));
}

FitResult fit_model(const GammaRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(as_tweedie(config), x, y, options));
}

FitResult fit_model(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(config, x, y, options));
}

}  // namespace verided::ml::linear

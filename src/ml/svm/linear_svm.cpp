#include "ml/svm/linear_svm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/svm/svc.hpp"

namespace verided::ml::svm {
namespace {

double score_row(MatrixView x, std::size_t r, std::span<const double> w, double b) {
  double s = 0.0;
  for (std::size_t c = 0; c < w.size(); ++c) s += x(r, c) * w[c];
  return s + b;
}

// The sample order of one pass: a fresh permutation from a fixed seed, so that a fit is
// repeatable while no sample is always visited first.
class PassOrder {
 public:
  explicit PassOrder(std::size_t n) : order_(n) {
    for (std::size_t i = 0; i < n; ++i) order_[i] = i;
  }
  const std::vector<std::size_t>& next() {
    for (std::size_t i = order_.size(); i > 1; --i) std::swap(order_[i - 1], order_[draw() % i]);
    return order_;
  }

 private:
  std::uint64_t draw() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::vector<std::size_t> order_;
  std::uint64_t state_ = 0;
};

// The data with a constant 1 column appended: the intercept is the weight of that column,
// regularised with the others.
struct Augmented {
  MatrixView x;
  std::size_t p;  // columns of x; the weight vector has p + 1
  double dot(std::size_t r, std::span<const double> w) const {
    double s = w[p];
    for (std::size_t c = 0; c < p; ++c) s += x(r, c) * w[c];
    return s;
  }
  void add(std::size_t r, double scale, std::span<double> w) const {
    for (std::size_t c = 0; c < p; ++c) w[c] += scale * x(r, c);
    w[p] += scale;
  }
  double squared_norm(std::size_t r) const {
    double s = 1.0;
    for (std::size_t c = 0; c < p; ++c) s += x(r, c) * x(r, c);
    return s;
  }
};

// Samples handled between two looks at an interrupt request inside one pass or step.
constexpr std::size_t kRowsBetweenPolls = 256;

Result<void, MlError> interrupted(std::uint64_t passes) {
  return std::unexpected(core::interrupted_error(passes));
}

// Rows of 1e154 square past the largest double: a sample's squared norm (the dual's
// curvature) or the Newton step's Hessian is then infinite, no step can be sized, and the
// fit would end at its start, w = 0, reported as a model. It fails by the non-finite rule.
Result<void, MlError> check_sizes(std::string_view part, std::span<const double> values) {
  return core::check_fitted_finite({{part, values}});
}

// Dual coordinate descent for the squared hinge loss on labels ±1: minimises
// ½·αᵀ(Q + I/(2C))·α − Σα over α >= 0 with Q_ij = y_i·y_j·x̃_i·x̃_j, keeping w = Σ α_i·y_i·x̃_i.
// A pass has converged when the projected gradients span no more than tol.
Result<void, MlError> train_squared_hinge(const Augmented& data, const std::vector<double>& labels,
                                          const LinearSvcConfig& config, std::span<double> w) {
  const std::size_t n = data.x.rows;
  const double diagonal_shift = 0.5 / config.C;
  std::vector<double> alpha(n, 0.0), curvature(n);
  for (std::size_t i = 0; i < n; ++i) curvature[i] = data.squared_norm(i) + diagonal_shift;
  if (auto ok = check_sizes("squared sample norms", curvature); !ok) return ok;
  PassOrder order(n);
  for (std::uint64_t pass = 0; pass < config.max_iter; ++pass) {
    if (core::interrupt_requested()) return interrupted(pass);
    double pg_max = -std::numeric_limits<double>::infinity();
    double pg_min = std::numeric_limits<double>::infinity();
    std::size_t visited = 0;
    for (const std::size_t i : order.next()) {
      if (++visited % kRowsBetweenPolls == 0 && core::interrupt_requested()) return interrupted(pass);
      const double g = labels[i] * data.dot(i, w) - 1.0 + diagonal_shift * alpha[i];
      const double pg = alpha[i] == 0.0 ? std::min(g, 0.0) : g;
      pg_max = std::max(pg_max, pg);
      pg_min = std::min(pg_min, pg);
      if (pg == 0.0) continue;
      const double next = std::max(alpha[i] - g / curvature[i], 0.0);
      data.add(i, (next - alpha[i]) * labels[i], w);
      alpha[i] = next;
    }
    if (n == 0 || pg_max - pg_min <= config.tol) return {};
  }
  return {};
}

// The squared-hinge objective ½·‖w‖² + C·Σ max(0, 1 − y_i·x̃_i·w)² at w.
double squared_hinge_objective(const Augmented& data, const std::vector<double>& labels, double C,
                               std::span<const double> w) {
  double loss = 0.0, norm = 0.0;
  for (const double v : w) norm += v * v;
  for (std::size_t i = 0; i < data.x.rows; ++i) {
    const double slack = 1.0 - labels[i] * data.dot(i, w);
    if (slack > 0.0) loss += slack * slack;
  }
  return 0.5 * norm + C * loss;
}

// Solves H·d = b in place for a symmetric positive definite H (row-major, m × m, unit
// diagonal) by Cholesky. A pivot that cancels to below a few ulps of its unit diagonal has
// lost its digits: it is held at that floor, which shortens the step along the direction
// rounding hid (the line search then takes what it can) instead of dividing by noise.
void cholesky_solve(std::vector<double>& h, std::size_t m, std::vector<double>& b) {
  constexpr double kPivotFloor = 1e-13;
  for (std::size_t j = 0; j < m; ++j) {
    double d = h[j * m + j];
    for (std::size_t k = 0; k < j; ++k) d -= h[j * m + k] * h[j * m + k];
    d = std::sqrt(std::max(d, kPivotFloor));
    h[j * m + j] = d;
    for (std::size_t i = j + 1; i < m; ++i) {
      double v = h[i * m + j];
      for (std::size_t k = 0; k < j; ++k) v -= h[i * m + k] * h[j * m + k];
      h[i * m + j] = v / d;
    }
  }
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < i; ++k) b[i] -= h[i * m + k] * b[k];
    b[i] /= h[i * m + i];
  }
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t k = i + 1; k < m; ++k) b[i] -= h[k * m + i] * b[k];
    b[i] /= h[i * m + i];
  }
}

// The Newton direction −H⁻¹·g, with H equilibrated to a unit diagonal first (D·H·D, D =
// diag(H)^(−1/2)). Rows of 1e20 against the intercept's constant 1 give diagonals 1e40 apart:
// a plain Cholesky loses the small pivots to cancellation and returns a direction of 1e300.
// The scaling is exact in exact arithmetic, so rows on ordinary scales move only by rounding.
std::vector<double> newton_direction(std::vector<double>& hessian, std::size_t m,
                                     const std::vector<double>& grad) {
  std::vector<double> scale(m), direction(m);
  for (std::size_t a = 0; a < m; ++a) scale[a] = 1.0 / std::sqrt(hessian[a * m + a]);
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) hessian[a * m + b] *= scale[a] * scale[b];
    direction[a] = -grad[a] * scale[a];
  }
  cholesky_solve(hessian, m, direction);
  for (std::size_t a = 0; a < m; ++a) direction[a] *= scale[a];
  return direction;
}

// Newton's method on the primal squared-hinge objective, which is smooth with the
// generalised Hessian I + 2C·Σ_active x̃_i·x̃_iᵀ; a backtracking line search keeps every step
// a descent. For more samples than columns, where the dual's coordinate descent needs
// thousands of passes on unscaled data (the reference library switches to its primal
// solver there too). Converged when ‖∇f‖ <= tol·‖∇f(0)‖; max_iter bounds the Newton steps.
Result<void, MlError> train_squared_hinge_primal(const Augmented& data, const std::vector<double>& labels,
                                                 const LinearSvcConfig& config, std::span<double> w) {
  const std::size_t n = data.x.rows, m = data.p + 1;
  const double C = config.C;
  std::vector<double> grad(m), hessian(m * m), row(m);
  double first_norm = -1.0;
  for (std::uint64_t step = 0; step < config.max_iter; ++step) {
    if (core::interrupt_requested()) return interrupted(step);
    std::copy(w.begin(), w.end(), grad.begin());
    std::fill(hessian.begin(), hessian.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      // A step costs n·(p + 1)² here: on large data it is asked between row blocks too.
      if (i % kRowsBetweenPolls == 0 && core::interrupt_requested()) return interrupted(step);
      const double slack = 1.0 - labels[i] * data.dot(i, w);
      if (slack <= 0.0) continue;
      for (std::size_t c = 0; c < data.p; ++c) row[c] = data.x(i, c);
      row[data.p] = 1.0;
      for (std::size_t a = 0; a < m; ++a) {
        grad[a] -= 2.0 * C * labels[i] * slack * row[a];
        for (std::size_t b = 0; b <= a; ++b) hessian[a * m + b] += 2.0 * C * row[a] * row[b];
      }
    }
    double norm = 0.0;
    for (const double g : grad) norm += g * g;
    norm = std::sqrt(norm);
    if (auto ok = check_sizes("Newton steps", hessian); !ok) return ok;
    if (auto ok = check_sizes("Newton steps", {&norm, 1}); !ok) return ok;
    if (first_norm < 0.0) first_norm = norm;
    if (norm <= config.tol * first_norm) return {};
    for (std::size_t a = 0; a < m; ++a) {
      hessian[a * m + a] += 1.0;
      for (std::size_t b = 0; b < a; ++b) hessian[b * m + a] = hessian[a * m + b];
    }
    std::vector<double> direction = newton_direction(hessian, m, grad);
    double slope = 0.0;
    for (std::size_t a = 0; a < m; ++a) slope += grad[a] * direction[a];
    const double current = squared_hinge_objective(data, labels, C, w);
    std::vector<double> trial(m);
    double t = 1.0;
    bool descended = false;
    for (int halving = 0; halving < 40 && !descended; ++halving, t *= 0.5) {
      for (std::size_t a = 0; a < m; ++a) trial[a] = w[a] + t * direction[a];
      descended = squared_hinge_objective(data, labels, C, trial) <= current + 1e-4 * t * slope;
    }
    // No step of the line search descends: w is as good as rounding lets it be.
    if (!descended) return {};
    std::copy(trial.begin(), trial.end(), w.begin());
  }
  return {};
}

// Newton's method pays n·(p + 1)² per step for a dense (p + 1)² Hessian: it is taken for tall
// data while a step stays within a few seconds and the Hessian within 32 MB.
bool primal_suits(MatrixView x) {
  const double m = static_cast<double>(x.cols) + 1.0;
  return x.rows > x.cols && m <= 2048.0 && static_cast<double>(x.rows) * m * m <= 4e9;
}

// The violation of the optimality conditions at β_i for the epsilon-insensitive dual, with
// gp = g + epsilon and gn = g − epsilon (g the gradient of the smooth part).
double svr_violation(double beta, double gp, double gn, double C) {
  if (beta == 0.0) return std::max({0.0, -gp, gn});
  if (beta >= C) return std::max(0.0, gp);
  if (beta <= -C) return std::max(0.0, -gn);
  return std::abs(beta > 0.0 ? gp : gn);
}

// Dual coordinate descent for the epsilon-insensitive loss: minimises
// ½·βᵀQ·β − yᵀβ + epsilon·‖β‖₁ over β in [−C, C] with Q_ij = x̃_i·x̃_j, keeping w = Σ β_i·x̃_i.
// Each step solves its coordinate exactly; the fit has converged when a pass's summed
// violation falls to tol times that of the first pass.
Result<void, MlError> train_epsilon_insensitive(const Augmented& data, VectorView y,
                                                const LinearSvrConfig& config, std::span<double> w) {
  const std::size_t n = data.x.rows;
  const double C = config.C, eps = config.epsilon;
  std::vector<double> beta(n, 0.0), curvature(n);
  for (std::size_t i = 0; i < n; ++i) curvature[i] = data.squared_norm(i);
  if (auto ok = check_sizes("squared sample norms", curvature); !ok) return ok;
  PassOrder order(n);
  double first_violation = 0.0;
  for (std::uint64_t pass = 0; pass < config.max_iter; ++pass) {
    if (core::interrupt_requested()) return interrupted(pass);
    double violation = 0.0;
    std::size_t visited = 0;
    for (const std::size_t i : order.next()) {
      if (++visited % kRowsBetweenPolls == 0 && core::interrupt_requested()) return interrupted(pass);
      const double g = data.dot(i, w) - y[i];
      const double gp = g + eps, gn = g - eps;
      violation += svr_violation(beta[i], gp, gn, C);
      const double h = curvature[i];
      double target = 0.0;
      if (gp < h * beta[i]) target = beta[i] - gp / h;
      else if (gn > h * beta[i]) target = beta[i] - gn / h;
      target = std::clamp(target, -C, C);
      const double change = target - beta[i];
      if (change == 0.0) continue;
      data.add(i, change, w);
      beta[i] = target;
    }
    if (pass == 0) first_violation = violation;
    if (violation <= config.tol * first_violation) return {};
  }
  return {};
}

}  // namespace

std::optional<Result<std::vector<double>, MlError>> LinearSvcModel::binary_scores(MatrixView x) const {
  if (weights_.rows() != 1) return std::nullopt;
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  std::vector<double> out(x.rows);
  for (std::size_t r = 0; r < x.rows; ++r) out[r] = score_row(x, r, weights_.row(0), intercepts_[0]);
  return out;
}

std::optional<Result<Matrix, MlError>> LinearSvcModel::class_decisions(MatrixView x) const {
  if (weights_.rows() == 1) return std::nullopt;
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  Matrix out(x.rows, weights_.rows());
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < weights_.rows(); ++c) out(r, c) = score_row(x, r, weights_.row(c), intercepts_[c]);
  return out;
}

Result<std::vector<double>, MlError> LinearSvcModel::predict(MatrixView x) const {
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  std::vector<double> out(x.rows);
  for (std::size_t r = 0; r < x.rows; ++r) {
    if (weights_.rows() == 1) {
      // A score of 0 is the tie, the first class's as with several classes.
      out[r] = score_row(x, r, weights_.row(0), intercepts_[0]) > 0.0 ? classes_.back() : classes_.front();
      continue;
    }
    std::size_t best = 0;
    double best_score = score_row(x, r, weights_.row(0), intercepts_[0]);
    for (std::size_t k = 1; k < weights_.rows(); ++k) {
      const double s = score_row(x, r, weights_.row(k), intercepts_[k]);
      if (s > best_score || (std::isnan(best_score) && !std::isnan(s))) {
        best = k;
        best_score = s;
      }
    }
    out[r] = classes_[best];
  }
  return out;
}

Result<std::vector<double>, MlError> LinearSvrModel::predict(MatrixView x) const {
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  std::vector<double> out(x.rows);
  for (std::size_t r = 0; r < x.rows; ++r) out[r] = score_row(x, r, weights_, intercept_);
  return out;
}

Result<LinearSvcModel, MlError> LinearSvcTraits::fit(const Config& config, MatrixView x,
                                                   VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config.C); !ok) return std::unexpected(ok.error());
  std::vector<double> classes = distinct_classes(y);
  if (classes.size() < 2)
    return std::unexpected(MlError::invalid_input("LinearSVC requires at least 2 classes"));
  // Two classes: one machine with the largest class positive. More: one per class.
  const std::vector<double> positives =
      classes.size() == 2 ? std::vector<double>{classes.back()} : classes;
  Matrix weights(positives.size(), x.cols, 0.0);
  std::vector<double> intercepts(positives.size(), 0.0);
  std::vector<double> labels(x.rows), w(x.cols + 1);
  const Augmented data{x, x.cols};
  for (std::size_t m = 0; m < positives.size(); ++m) {
    for (std::size_t k = 0; k < x.rows; ++k) labels[k] = std::abs(y[k] - positives[m]) < 1e-10 ? 1.0 : -1.0;
    std::fill(w.begin(), w.end(), 0.0);
    auto ok = primal_suits(x) ? train_squared_hinge_primal(data, labels, config, w)
                              : train_squared_hinge(data, labels, config, w);
    if (!ok) return std::unexpected(ok.error());
    std::copy_n(w.begin(), x.cols, weights.values().subspan(m * x.cols, x.cols).begin());
    intercepts[m] = w[x.cols];
  }
  return LinearSvcModel(std::move(classes), std::move(weights), std::move(intercepts));
}

Result<LinearSvrModel, MlError> LinearSvrTraits::fit(const Config& config, MatrixView x,
                                                   VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config.C); !ok) return std::unexpected(ok.error());
  if (!(config.epsilon >= 0.0))
    return std::unexpected(MlError::invalid_parameter("epsilon", "must be >= 0"));
  // Rows far off centre (timestamps of 1e9 spread by 1) give every pair of samples a product
  // of 1e18 against which the spread's part is rounding: each coordinate step moves the
  // predictions' level and never their slope, and the passes end far from the optimum. Those
  // rows are fitted less their centres, where the constant column weighs as the others do,
  // and b takes the centres back. On such rows the raw problem's level costs next to nothing
  // (w·c carries it with weights of 1e-9), as the centred intercept's does while n·C is large
  // against the targets' level.
  const std::vector<double> centres = core::column_centres(x);
  const bool far_off = core::centres_far_off(centres, core::column_spreads(x, centres));
  const Matrix centred = far_off ? core::centred_rows(x, centres) : Matrix();
  std::vector<double> w(x.cols + 1, 0.0);
  const MatrixView rows = far_off ? centred.view() : x;
  if (auto ok = train_epsilon_insensitive(Augmented{rows, x.cols}, y, config, w); !ok)
    return std::unexpected(ok.error());
  double b = w.back();
  w.pop_back();
  if (far_off) {
    for (std::size_t j = 0; j < w.size(); ++j) b -= w[j] * centres[j];
  }
  return LinearSvrModel(std::move(w), b);
}

}  // namespace verided::ml::svm

namespace verided::ml::core {
template class ConfiguredEstimator<svm::LinearSvcTraits>;
template class ConfiguredEstimator<svm::LinearSvrTraits>;
}  // namespace verided::ml::core

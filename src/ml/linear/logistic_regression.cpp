/*
 * Fits logistic regression and turns a fitted record into scores, probabilities and labels.
 * fit_logistic_regression checks the settings and data, merges class and sample weights into one
 * optional vector, rescales badly scaled columns, then hands the same view, weights and penalty
 * factors to either independent two-class fits or one softmax fit. The L-BFGS fits call back into
 * the two loss functions here, which must agree with the fitting code on how θ is laid out.
 * Coefficients found on rescaled columns are converted back before the record is returned, so
 * prediction works on raw x. Prediction builds in layers: scores, then probabilities, then the
 * label of the largest one.
 */
#include "ml/linear/logistic_regression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "ml/core/class_labels.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/kernels.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linear/internal/standardised_columns.hpp"
#include "ml/linear/logistic_solvers.hpp"

namespace verided::ml::linear {

namespace {

// Bounds for a probability before its logarithm is taken. A confidently wrong row, where q would
// round to 0, then costs at most about 34.5 (−ln 1e-15) times its weight instead of infinity.
constexpr double kLow = 1e-15, kHigh = 0.999999999999999;

// The tolerance is absolute, not relative. Above 8, neighbouring doubles are already further apart
// than 1e-15, so there it amounts to exact equality.
bool matches(double label, double c) { return std::abs(label - c) < 1e-15; }

// Tests run in a fixed order and the first failure is returned, so a config with several bad
// values reports just one of them.
Result<void, MlError> check_config(const LogisticRegressionConfig& config) {
  // A NaN C would turn the whole model into NaN; it is refused like a non-positive one.
  if (!(config.C > 0.0)) return unexpected(MlError::invalid_parameter("C", "must be > 0"));
  if (config.max_iter <= 0) return unexpected(MlError::invalid_parameter("max_iter", "must be > 0"));
  if (config.tol < 0.0) return unexpected(MlError::invalid_parameter("tol", "must be >= 0"));
  // l1_ratio is read for elasticnet alone, so other penalties accept whatever it holds. The
  // negated range test also refuses NaN, for which both comparisons are false.
  if (config.penalty == penalty::kElasticNet &&
      !(config.l1_ratio >= 0.0 && config.l1_ratio <= 1.0)) {
    return unexpected(MlError::invalid_parameter("l1_ratio", "must be in [0, 1]"));
  }
  // Solver 0 is L-BFGS, whose objectives carry an L2 term only. Without this refusal l2_strength
  // would return 0 for l1, and the fit would silently run with no penalty.
  if (config.solver == 0 &&
      (config.penalty == penalty::kL1 || config.penalty == penalty::kElasticNet)) {
    return unexpected(MlError::invalid_parameter(
        "solver", "L-BFGS does not support L1 or ElasticNet penalty; use SAGA"));
  }
  return {};
}

// The per-sample weights: the given ones times the class-weight factor, either alone, or
// none at all.
Result<std::optional<std::vector<double>>, MlError> sample_weights(VectorView y,
                                                                  const core::FitOptions& options) {
  // Stays empty when no class weight is set. If there are no sample weights either, the empty
  // optional reaches the caller, which passes a null pointer that the solvers read as weight 1 for
  // every row.
  std::optional<std::vector<double>> factor;
  if (options.class_weight) {
    if (std::holds_alternative<core::BalancedClassWeight>(*options.class_weight)) {
      factor = core::balanced_sample_weights(y);
    } else {
      const auto& map = std::get<core::ExplicitClassWeight>(*options.class_weight);
      factor.emplace(y.size, 1.0);
      for (std::size_t i = 0; i < y.size; ++i) {
        // A class absent from the map keeps the factor 1. With the map {1: 3}, labels 0, 1, 1 get
        // the factors 1, 3, 3.
        if (auto it = map.find(core::class_key(y[i])); it != map.end()) (*factor)[i] = it->second;
      }
    }
  }
  if (!options.sample_weight) return factor;
  const auto& given = *options.sample_weight;
  // The lengths must agree before the product below, which indexes the class factors by the
  // position in the given weights.
  if (given.size() != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("X has {} samples", y.size),
                                              fmt::format("sample_weight has {} samples", given.size())));
  }
  std::vector<double> out = given;
  if (factor) {
    // The two kinds of weight multiply: a row given weight 2 in a class of factor 3 counts 6
    // times.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] *= (*factor)[i];
  }
  return out;
}

// The L2 part of the penalty: all of it for l2, the (1 − l1_ratio) share of elasticnet.
double l2_strength(const LogisticRegressionConfig& config, double alpha) {
  if (config.penalty == penalty::kL2) return alpha;
  // With alpha 0.01 and l1_ratio 0.25 this gives 0.0075. The remaining 0.0025 is the L1 share,
  // which saga_two_class works out for itself.
  if (config.penalty == penalty::kElasticNet) return alpha * (1.0 - config.l1_ratio);
  return 0.0;
}

// Solves one two-class problem per output row, each with its own 0/1 targets but the same x,
// weights and penalty. Two classes need a single row, because the probability of classes[0] is one
// minus that of classes[1]. With three classes, row j separates classes[j] from the other two.
FittedLogisticRegression fit_one_vs_rest(const LogisticRegressionConfig& config, MatrixView x,
                                         VectorView y, const std::vector<double>* weights,
                                         double alpha, const std::vector<double>& classes,
                                         const std::vector<double>* penalty_scale) {
  const std::size_t p = x.cols, k = classes.size();
  const std::size_t r = k == 2 ? 1 : k;
  FittedLogisticRegression out;
  out.coef = Matrix(r, p);
  out.intercept.assign(r, 0.0);
  out.n_features = p;
  out.classes = classes;
  out.multi_class = logistic_mode::kIndependent;
  std::vector<double> t(y.size);
  for (std::size_t j = 0; j < r; ++j) {
    // Leaves the remaining rows unsolved, so the record must not be used as a model.
    // fit_logistic_regression tests the request again after this returns and gives an error
    // instead.
    if (core::interrupt_requested()) break;  // the caller returns the interruption
    const double positive = k == 2 ? classes[1] : classes[j];
    // The buffer t is shared by all the problems and overwritten in full for each, so nothing
    // carries over from the previous class.
    for (std::size_t i = 0; i < y.size; ++i) t[i] = matches(y[i], positive) ? 1.0 : 0.0;
    // A view into row j of out.coef: the copies below write straight into the result.
    std::span<double> row = out.coef.values().subspan(j * p, p);
    if (config.solver == 0) {
      // L-BFGS receives the L2 strength already worked out, whereas SAGA below takes alpha with
      // the penalty code and splits it into L1 and L2 itself. Passing l2_strength there would
      // apply l1_ratio twice.
      const logistic::TwoClassProblem problem{x, t, weights, l2_strength(config, alpha),
                                              config.fit_intercept, penalty_scale};
      const std::size_t size = p + (config.fit_intercept ? 1 : 0);
      auto solved = logistic::lbfgs_minimize(
          [&](std::span<const double> theta) { return logistic::two_class_loss_grad(problem, theta); },
          size, static_cast<std::uint64_t>(config.max_iter), config.tol);
      std::copy_n(solved.theta.begin(), p, row.begin());
      // The intercept is the last entry of θ, after the p weights. It exists only when fitted;
      // otherwise θ has p entries and the 0 assigned above stays.
      if (config.fit_intercept) out.intercept[j] = solved.theta[p];
      out.n_iter.push_back(solved.iterations);
    } else {
      auto solved = logistic::saga_two_class(x, t, weights, alpha, config.penalty, config.l1_ratio,
                                             static_cast<std::uint64_t>(config.max_iter),
                                             config.tol, config.fit_intercept, penalty_scale);
      std::copy(solved.w.begin(), solved.w.end(), row.begin());
      out.intercept[j] = solved.b;
      out.n_iter.push_back(solved.epochs);
    }
  }
  return out;
}

// Solves all classes jointly as one L-BFGS problem over k blocks of parameters. config.solver is
// not consulted here, which is why l1 and elasticnet are refused again: check_config lets them
// through when another solver is chosen.
Result<FittedLogisticRegression, MlError> fit_multinomial(const LogisticRegressionConfig& config,
                                                          MatrixView x, VectorView y,
                                                          const std::vector<double>* weights,
                                                          double alpha,
                                                          const std::vector<double>& classes,
                                                          const std::vector<double>* penalty_scale) {
  if (config.penalty == penalty::kL1 || config.penalty == penalty::kElasticNet) {
    return unexpected(MlError::invalid_parameter(
        "penalty", "multinomial only supports L2 or None penalty with L-BFGS"));
  }
  const std::size_t n = x.rows, p = x.cols, k = classes.size();
  Matrix targets(n, k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < k; ++c) {
      if (matches(y[i], classes[c])) {
        // Only the matching cell is written, so the one-hot row depends on the matrix starting out
        // as zeros.
        targets(i, c) = 1.0;
        break;
      }
    }
  }
  const logistic::MultinomialProblem problem{x, &targets, weights,
                                             l2_strength(config, alpha),
                                             config.fit_intercept, penalty_scale};
  const std::size_t block = p + (config.fit_intercept ? 1 : 0);
  auto solved = logistic::lbfgs_minimize(
      [&](std::span<const double> theta) { return logistic::multinomial_loss_grad(problem, theta); },
      k * block, static_cast<std::uint64_t>(config.max_iter), config.tol);
  FittedLogisticRegression out;
  out.coef = Matrix(k, p);
  out.intercept.assign(k, 0.0);
  for (std::size_t c = 0; c < k; ++c) {
    // Class c owns θ from c·block on, its weights first and its intercept last. With p = 3 and an
    // intercept, block is 4, so class 1 has its weights at 4 to 6 and its intercept at 7.
    // multinomial_loss_grad relies on the same layout.
    for (std::size_t j = 0; j < p; ++j) out.coef(c, j) = solved.theta[c * block + j];
    if (config.fit_intercept) out.intercept[c] = solved.theta[c * block + p];
  }
  out.n_iter = {solved.iterations};
  out.multi_class = logistic_mode::kMultinomial;
  out.classes = classes;
  out.n_features = p;
  return out;
}

// w_j = v_j / s_j and b = b' - Σ w_j·c_j, for every row of coefficients.
void return_to_raw_units(const internal::StandardisedColumns& standard,
                         FittedLogisticRegression& fitted) {
  const std::size_t p = standard.spreads.size();
  for (std::size_t r = 0; r < fitted.coef.rows(); ++r) {
    // The call rescales the row in place and returns Σ w_j·c_j. For one column with v = 6, spread
    // 2 and centre 5, the weight becomes 3 and the intercept drops by 15.
    const double shift =
        internal::coefficients_to_raw_units(standard, fitted.coef.values().subspan(r * p, p));
    if (r < fitted.intercept.size()) fitted.intercept[r] -= shift;
  }
}

}  // namespace

namespace logistic {

namespace {

double penalty_factor(const std::vector<double>* scale, std::size_t j) {
  return scale ? (*scale)[j] : 1.0;
}

}  // namespace

// Both objectives take x in row blocks that stay in cache: the scores of a block (x_b·θ),
// its residuals, then its share of the gradient (x_bᵀ·residuals), so each evaluation reads
// x from memory once and through blocked products rather than one row at a time.
std::pair<double, std::vector<double>> two_class_loss_grad(const TwoClassProblem& problem,
                                                           std::span<const double> theta) {
  const MatrixView x = problem.x;
  const std::size_t n = x.rows, p = x.cols;
  const double b = problem.fit_intercept ? theta[p] : 0.0;
  const double inv_n = 1.0 / static_cast<double>(n);
  // A p × 1 view over the start of θ, without a copy. The intercept behind it is left out and
  // added to each score separately.
  const MatrixView w(theta.data(), p, 1, 1, 1);
  std::vector<double> grad(theta.size(), 0.0);
  double loss = 0.0, intercept_grad = 0.0;
  const std::size_t block_rows = linalg::cache_block_rows(p);
  Matrix residuals;
  for (std::size_t first = 0; first < n; first += block_rows) {
    const std::size_t rows = std::min(block_rows, n - first);
    const MatrixView block = linalg::row_block(x, first, rows);
    const Matrix z = linalg::multiply(block, w);
    residuals = Matrix(rows, 1);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t i = first + r;
      const double sigma = sigmoid(z(r, 0) + b);
      const double s = problem.weights ? (*problem.weights)[i] : 1.0;
      const double q = std::clamp(sigma, kLow, kHigh);
      const double ti = problem.t[i];
      // The targets are 0 or 1: one logarithm then carries the whole term (the other is
      // multiplied by exactly 0 and q is clamped, so it is finite).
      const double term = ti == 1.0   ? -std::log(q)
                          : ti == 0.0 ? -std::log(1.0 - q)
                                      : -ti * std::log(q) - (1.0 - ti) * std::log(1.0 - q);
      loss += s * term;
      // Uses the unclamped sigma, so the clamp bounds the loss but does not disturb the gradient.
      // For z + b = 0, target 1 and weight 2, the residual is 2·(0.5 − 1) = −1.
      const double residual = s * (sigma - ti);
      residuals(r, 0) = residual;
      intercept_grad += residual;
    }
    const Matrix share = linalg::multiply(block.transposed(), residuals.view());
    for (std::size_t j = 0; j < p; ++j) grad[j] += share(j, 0);
  }
  double penalty_sum = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    const double lambda = problem.lambda * penalty_factor(problem.penalty_scale, j);
    penalty_sum += lambda * theta[j] * theta[j];
    // The data part is divided by n before the penalty is added, since λ already applies to the
    // mean loss. The penalty contributes λ·θ²/2 to the value and so λ·θ to the gradient; the two
    // must change together or the line search would be misled.
    grad[j] = grad[j] * inv_n + lambda * theta[j];
  }
  // Slot p exists only when an intercept is fitted, so an unguarded write would run past the end
  // of grad.
  if (problem.fit_intercept) grad[p] = intercept_grad * inv_n;
  return {loss * inv_n + 0.5 * penalty_sum, std::move(grad)};
}

// The softmax counterpart of two_class_loss_grad, returning the value and a gradient laid out like
// θ. At least one row is required, because the sums are divided by n.
std::pair<double, std::vector<double>> multinomial_loss_grad(const MultinomialProblem& problem,
                                                             std::span<const double> theta) {
  const MatrixView x = problem.x;
  const Matrix& targets = *problem.targets;
  const std::size_t n = x.rows, p = x.cols, k = targets.cols();
  const std::size_t block = p + (problem.fit_intercept ? 1 : 0);
  const double inv_n = 1.0 / static_cast<double>(n);
  // θ holds one block of p weights (and the intercept) per class: its first p columns,
  // transposed, are the p × k weight matrix.
  const MatrixView weights(theta.data(), p, k, 1, static_cast<std::ptrdiff_t>(block));
  std::vector<double> grad(theta.size(), 0.0);
  double loss = 0.0;
  const std::size_t block_rows = linalg::cache_block_rows(p);
  Matrix residuals;
  for (std::size_t first = 0; first < n; first += block_rows) {
    const std::size_t rows = std::min(block_rows, n - first);
    const MatrixView part = linalg::row_block(x, first, rows);
    Matrix scores = linalg::multiply(part, weights);
    if (problem.fit_intercept) {
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < k; ++c) scores(r, c) += theta[c * block + p];
      }
    }
    const Matrix probabilities = linalg::softmax(scores);
    residuals = Matrix(rows, k);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t i = first + r;
      const double s = problem.weights ? (*problem.weights)[i] : 1.0;
      double row_loss = 0.0;
      for (std::size_t c = 0; c < k; ++c) {
        const double t = targets(i, c);
        // Skipping zero targets leaves one logarithm per row, that of the row's own class.
        if (t != 0.0) row_loss += t * std::log(std::clamp(probabilities(r, c), kLow, kHigh));
        const double d = s * (probabilities(r, c) - t);
        residuals(r, c) = d;
        if (problem.fit_intercept) grad[c * block + p] += d;
      }
      loss -= s * row_loss;
    }
    const Matrix share = linalg::multiply(residuals.view().transposed(), part);  // k × p
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t j = 0; j < p; ++j) grad[c * block + j] += share(c, j);
    }
  }
  double penalty_sum = 0.0;
  for (std::size_t c = 0; c < k; ++c) {
    double* g = grad.data() + c * block;
    const double* w = theta.data() + c * block;
    for (std::size_t j = 0; j < p; ++j) {
      const double lambda = problem.lambda * penalty_factor(problem.penalty_scale, j);
      penalty_sum += lambda * w[j] * w[j];
      g[j] = g[j] * inv_n + lambda * w[j];
    }
    // The intercept sums were gathered directly in grad, so they still need the division by n.
    // They get no penalty term.
    if (problem.fit_intercept) g[p] *= inv_n;
  }
  return {loss * inv_n + 0.5 * penalty_sum, std::move(grad)};
}

}  // namespace logistic

// Validates first, then fits, then converts the result. The checks come before any solver work
// because later steps depend on them: alpha divides by C and by the row count, and the one-row fit
// reads classes[1].
Result<FittedLogisticRegression, MlError> fit_logistic_regression(
    const LogisticRegressionConfig& config, MatrixView x, VectorView y,
    const core::FitOptions& options) {
  if (auto ok = check_config(config); !ok) return unexpected(ok.error());
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  std::vector<double> classes = core::ClassIndex(y).labels();
  if (classes.size() < 2) {
    return unexpected(MlError::invalid_input("y must contain at least 2 classes"));
  }
  auto weights = sample_weights(y, options);
  if (!weights) return unexpected(weights.error());
  // Points into the local weights, which must therefore live until the fit is done.
  const std::vector<double>* w = *weights ? &**weights : nullptr;
  // Dividing by n matches the mean loss: multiplied through by C·n, the objective is C times the
  // summed loss plus the penalty. C = 1 with 100 rows gives 0.01. The row count is used even when
  // weights are given.
  const double alpha = 1.0 / (config.C * static_cast<double>(x.rows));
  // Far from unit scale both solvers work in standardised coordinates (see
  // standardised_columns.hpp): L-BFGS's curvatures, and SAGA's step, which the largest row
  // norm sets, are then those of unit rows.
  auto standardised =
      internal::standardise_if_far_off(x, config.fit_intercept, l2_strength(config, alpha));
  if (!standardised) return unexpected(standardised.error());
  const std::optional<internal::StandardisedColumns> standard = std::move(*standardised);
  // Both rows and scale may refer into standard, so it has to outlive the fit.
  const MatrixView rows = standard ? standard->z.view() : x;
  const std::vector<double>* scale = standard ? &standard->penalty_scale : nullptr;
  // Two classes take the single-row fit whatever multi_class says; with more, the setting 1
  // selects one row per class.
  auto fitted = classes.size() == 2 || config.multi_class == 1
                    ? Result<FittedLogisticRegression, MlError>(
                          fit_one_vs_rest(config, rows, y, w, alpha, classes, scale))
                    : fit_multinomial(config, rows, y, w, alpha, classes, scale);
  if (fitted && standard) return_to_raw_units(*standard, *fitted);
  // The solvers stop early on a request; what they leave is not a model.
  if (fitted && core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return fitted;
}

Result<Matrix, MlError> decision_scores(const FittedLogisticRegression& model, MatrixView x) {
  // The cast selects the overload for LinearDecision. Without it this function would call itself
  // forever.
  return decision_scores(static_cast<const LinearDecision&>(model), x);
}

Result<Matrix, MlError> class_probabilities(const FittedLogisticRegression& model, MatrixView x) {
  auto scores = decision_scores(model, x);
  if (!scores) return scores;
  const std::size_t k = model.classes.size();
  if (model.multi_class == logistic_mode::kMultinomial) return linalg::softmax(*scores);
  Matrix out(x.rows, k);
  // One score column serves two classes: a score of 0 gives (0.5, 0.5), and a positive one favours
  // classes[1].
  if (k == 2 && scores->cols() == 1) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double sigma = logistic::sigmoid((*scores)(i, 0));
      out(i, 0) = 1.0 - sigma;
      out(i, 1) = sigma;
    }
    return out;
  }
  for (std::size_t i = 0; i < x.rows; ++i) {
    double sum = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
      out(i, c) = logistic::sigmoid((*scores)(i, c));
      sum += out(i, c);
    }
    // Independent sigmoids need not add up to 1: 0.8, 0.4, 0.4 become 0.5, 0.25, 0.25. If all of
    // them underflow to 0, dividing would produce NaN.
    if (sum > 0.0) {
      for (std::size_t c = 0; c < k; ++c) out(i, c) /= sum;
    }
  }
  return out;
}

// Column c of the probabilities belongs to model.classes[c], so the winning index maps straight to
// a label.
Result<std::vector<double>, MlError> predict(const FittedLogisticRegression& model, MatrixView x) {
  auto probabilities = class_probabilities(model, x);
  if (!probabilities) return unexpected(probabilities.error());
  std::vector<double> labels(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const auto row = probabilities->row(i);
    // Equal probabilities keep the first class (the reference's arg-max); a NaN moves on.
    std::size_t best = 0;
    for (std::size_t c = 1; c < row.size(); ++c) {
      if (!(row[best] >= row[c])) best = c;
    }
    labels[i] = model.classes[best];
  }
  return labels;
}

}  // namespace verided::ml::linear

#include "ml/linear/ridge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ml/core/class_labels.hpp"
#include "ml/core/checks.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linalg/symmetric_eigen.hpp"
#include "ml/linear/internal/weighted_centring.hpp"
#include "ml/linear/robust.hpp"

namespace verided::ml::linear {

namespace ridge {

namespace {

// x_cᵀ·v for v of x_c.rows values.
std::vector<double> transpose_times(MatrixView x, VectorView v) {
  const Matrix product =
      linalg::multiply(x.transposed(), MatrixView(v.data, v.size, 1, v.stride, 1));
  return std::vector<double>(product.values().begin(), product.values().end());
}

// x_cᵀ·(x_c·v), block of rows by block of rows: each block is still in cache for its
// second product, so x_c is read from memory once per application.
std::vector<double> normal_times(MatrixView x, const std::vector<double>& v) {
  std::vector<double> out(x.cols, 0.0);
  const MatrixView column(v.data(), v.size(), 1, 1, 1);
  const std::size_t block_rows = linalg::cache_block_rows(x.cols);
  for (std::size_t first = 0; first < x.rows; first += block_rows) {
    const MatrixView block = linalg::row_block(x, first, std::min(block_rows, x.rows - first));
    const Matrix xv = linalg::multiply(block, column);
    const Matrix share = linalg::multiply(block.transposed(), xv.view());
    for (std::size_t j = 0; j < x.cols; ++j) out[j] += share(j, 0);
  }
  return out;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

namespace {

// The SVD closed form on a decomposition already made, so that several targets or
// candidates share one decomposition.
std::vector<double> solve_with(const linalg::Svd& decomposition, VectorView y_c, double alpha,
                               std::size_t p) {
  const auto& s = decomposition.s;
  const auto& u = decomposition.u;
  const auto& vt = decomposition.vt;
  std::vector<double> d(s.size(), 0.0);
  for (std::size_t i = 0; i < y_c.size; ++i) {
    const double yi = y_c[i];
    for (std::size_t k = 0; k < s.size(); ++k) d[k] += u(i, k) * yi;
  }
  // s / (s² + alpha) as 1 / (s + alpha / s): the same value, without the square that
  // overflows for rows of 1e154 and would zero every coefficient.
  for (std::size_t k = 0; k < s.size(); ++k) d[k] = s[k] > 0.0 ? d[k] / (s[k] + alpha / s[k]) : 0.0;
  std::vector<double> w(p, 0.0);
  for (std::size_t k = 0; k < s.size(); ++k) {
    for (std::size_t j = 0; j < p; ++j) w[j] += vt(k, j) * d[k];
  }
  return w;
}

}  // namespace

namespace {

// The closed form from x_cᵀ·x_c = V·S²·Vᵀ instead of the SVD of x_c: as x_cᵀ·y_c = V·S·Uᵀ·y_c,
// w = V·diag(1/(s² + alpha))·Vᵀ·x_cᵀ·y_c. On a tall x_c forming the p × p matrix is one
// symmetric rank update of the rows, against a Householder pass per column and an n × p U
// for the SVD. Its rounding grows with the condition number of x_cᵀ·x_c + alpha·I rather
// than of x_c, so it is taken only where the problem is large enough for the saving to count
// (takes_gram_route) and that number is small (solve_by_eigenpairs); otherwise, and for
// alpha 0, where a zero singular value must give the SVD's answer, the SVD is taken.
bool takes_gram_route(std::size_t n, std::size_t p, double alpha) {
  constexpr std::size_t kTallRatio = 10, kLargeValues = 100'000;
  return alpha > 0.0 && p > 0 && n >= kTallRatio * p && n * p >= kLargeValues;
}

// w from g = x_cᵀ·x_c and b = x_cᵀ·y_c; empty when the system is too ill-conditioned.
std::optional<std::vector<double>> solve_by_eigenpairs(const Matrix& g, const std::vector<double>& b,
                                                       double alpha) {
  constexpr double kConditionLimit = 1e6;
  const std::size_t p = b.size();
  auto eigen = linalg::symmetric_eigen(g.view());
  if (!eigen) return std::nullopt;
  const double largest = eigen->values.front() + alpha;
  const double smallest = std::max(eigen->values.back(), 0.0) + alpha;
  if (!std::isfinite(largest) || !(smallest * kConditionLimit >= largest)) return std::nullopt;
  const Matrix& v = eigen->vectors;
  std::vector<double> d(p, 0.0), w(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k < p; ++k) d[k] += v(j, k) * b[j];
  }
  for (std::size_t k = 0; k < p; ++k) d[k] /= std::max(eigen->values[k], 0.0) + alpha;
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k < p; ++k) w[j] += v(j, k) * d[k];
  }
  return w;
}

// Where an unweighted fit with an intercept takes the Gram route, its centred scatter of
// [x | y] is made in the pass that checks x (scatter_about_mean): the products, the
// right-hand side and both means from one read of x, and no centred copy.
bool takes_scatter_route(const RidgeConfig& config, MatrixView x, bool weighted) {
  return !weighted && config.solver == kSvd && config.fit_intercept &&
         std::isfinite(config.alpha) && takes_gram_route(x.rows, x.cols, config.alpha);
}

// The fit from the scatter of [x | y]; empty when the system is too ill-conditioned.
std::optional<FittedRidge> fit_from_scatter(const RidgeConfig& config,
                                            const linalg::Scatter& scatter) {
  const std::size_t p = scatter.mean.size() - 1;
  Matrix g(p, p);
  std::vector<double> b(p);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k < p; ++k) g(j, k) = scatter.matrix(j, k);
    b[j] = scatter.matrix(j, p);
  }
  auto coef = solve_by_eigenpairs(g, b, config.alpha);
  if (!coef) return std::nullopt;
  FittedRidge fitted;
  fitted.n_features = p;
  double dot = 0.0;
  for (std::size_t j = 0; j < p; ++j) dot += scatter.mean[j] * (*coef)[j];
  fitted.intercept = scatter.mean[p] - dot;
  fitted.coef = std::move(*coef);
  return fitted;
}

// The unweighted fit through the origin by the Gram route straight from x. Empty where the
// route is not taken.
std::optional<FittedRidge> fit_by_gram(const RidgeConfig& config, MatrixView x, VectorView y) {
  const std::size_t p = x.cols;
  if (config.solver != kSvd || config.fit_intercept ||
      !takes_gram_route(x.rows, p, config.alpha)) {
    return std::nullopt;
  }
  auto coef = solve_by_eigenpairs(linalg::gram(x), transpose_times(x, y), config.alpha);
  if (!coef) return std::nullopt;
  FittedRidge fitted;
  fitted.n_features = p;
  fitted.coef = std::move(*coef);
  return fitted;
}

std::optional<std::vector<double>> gram_solve(MatrixView x_c, VectorView y_c, double alpha) {
  if (!takes_gram_route(x_c.rows, x_c.cols, alpha)) return std::nullopt;
  return solve_by_eigenpairs(linalg::gram(x_c), transpose_times(x_c, y_c), alpha);
}

}  // namespace

Result<std::vector<double>, MlError> svd_solve(MatrixView x_c, VectorView y_c, double alpha) {
  if (auto w = gram_solve(x_c, y_c, alpha)) return std::move(*w);
  const auto decomposition = linalg::svd(x_c);  // fails on an interrupt request only
  if (!decomposition) return unexpected(decomposition.error());
  return solve_with(*decomposition, y_c, alpha, x_c.cols);
}

std::vector<double> normal_equations_solve(MatrixView x_c, VectorView y_c, double alpha) {
  const std::size_t n = x_c.rows, p = x_c.cols;
  Matrix gram = linalg::gram(x_c);
  Matrix b(p, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = x_c.row(i);
    for (std::size_t a = 0; a < p; ++a) b(a, 0) += row[a] * y_c[i];
  }
  for (std::size_t a = 0; a < p; ++a) gram(a, a) += alpha;
  auto solution = linalg::solve_least_squares(gram, b);  // never fails
  return std::vector<double>(solution->values().begin(), solution->values().end());
}

ConjugateGradientResult conjugate_gradient_solve(MatrixView x_c, VectorView y_c, double alpha,
                                                 std::uint64_t max_iter, double tol) {
  const std::size_t p = x_c.cols;
  std::vector<double> y(y_c.size);
  for (std::size_t i = 0; i < y_c.size; ++i) y[i] = y_c[i];
  ConjugateGradientResult out{std::vector<double>(p, 0.0), 0};
  std::vector<double> r = transpose_times(x_c, y);
  std::vector<double> d = r;
  double rho = dot(r, r);
  if (max_iter == 0) return out;
  while (true) {
    std::vector<double> q = normal_times(x_c, d);
    for (std::size_t j = 0; j < p; ++j) q[j] += alpha * d[j];
    const double gamma = dot(d, q);
    ++out.n_iter;
    if (std::abs(gamma) < 1e-30) break;
    const double a = rho / gamma;
    for (std::size_t j = 0; j < p; ++j) {
      out.coef[j] += a * d[j];
      r[j] -= a * q[j];
    }
    const double rho_next = dot(r, r);
    if (std::sqrt(rho_next) < tol) break;
    const double beta = rho_next / rho;
    for (std::size_t j = 0; j < p; ++j) d[j] = r[j] + beta * d[j];
    rho = rho_next;
    if (out.n_iter == max_iter) break;
  }
  return out;
}

}  // namespace ridge

Result<FittedRidge, MlError> fit_ridge(const RidgeConfig& config, MatrixView x, VectorView y,
                                       const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const std::vector<double>* weights =
      options.sample_weight ? &*options.sample_weight : nullptr;
  std::optional<linalg::Scatter> scatter;
  if (ridge::takes_scatter_route(config, x, weights != nullptr)) {
    auto made = linalg::scatter_about_mean(x, y);
    if (!made) return unexpected(made.error());
    scatter = std::move(*made);
  }
  // A value of x that is not finite shows in its column's mean; y is not checked.
  if (!scatter || !std::all_of(scatter->mean.begin(), scatter->mean.end() - 1,
                               [](double m) { return std::isfinite(m); })) {
    if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("alpha", config.alpha, 0.0, std::nullopt); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());
  if (weights) {
    if (auto ok = internal::check_sample_weight(*weights, x.rows, config.fit_intercept); !ok) {
      return unexpected(ok.error());
    }
  }
  if (scatter) {
    if (auto fitted = ridge::fit_from_scatter(config, *scatter)) return std::move(*fitted);
  } else if (!weights) {
    if (auto fitted = ridge::fit_by_gram(config, x, y)) return std::move(*fitted);
  }
  const internal::CentredProblem problem = internal::centre(x, y, weights, config.fit_intercept);
  const VectorView y_c = problem.y.view().col(0);

  FittedRidge fitted;
  fitted.n_features = x.cols;
  switch (config.solver) {
    case ridge::kSvd: {
      auto coef = ridge::svd_solve(problem.x, y_c, config.alpha);
      if (!coef) return unexpected(coef.error());
      fitted.coef = std::move(*coef);
      break;
    }
    case ridge::kNormalEquations:
      fitted.coef = ridge::normal_equations_solve(problem.x, y_c, config.alpha);
      break;
    default: {
      auto solved = ridge::conjugate_gradient_solve(
          problem.x, y_c, config.alpha, static_cast<std::uint64_t>(config.max_iter), config.tol);
      fitted.coef = std::move(solved.coef);
      fitted.n_iter = solved.n_iter;
    }
  }
  fitted.intercept = internal::intercept_of(problem, fitted.coef, config.fit_intercept);
  return fitted;
}

Result<FittedRidgeCV, MlError> fit_ridge_cv(const RidgeCVConfig& config, MatrixView x,
                                            VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (config.alphas.empty()) {
    return unexpected(MlError::invalid_parameter("alphas", "must have at least one alpha"));
  }
  const std::size_t n = x.rows;
  const internal::CentredProblem problem = internal::centre(x, y, nullptr, config.fit_intercept);
  auto decomposition = linalg::svd(problem.x);
  if (!decomposition) return unexpected(decomposition.error());
  const auto& s = decomposition->s;
  const auto& u = decomposition->u;
  const std::size_t k = s.size();
  // With x_c = U·S·Vᵀ the centred fitted values are U·diag(f)·Uᵀ·y_c, f_j = s_j²/(a + s_j²),
  // and the hat matrix's diagonal is Σ_j U_ij²·f_j plus, with an intercept, the 1/n of the
  // mean that every refit recomputes without row i; leaving that 1/n out would score a
  // different (and wrong) leave-one-out error.
  std::vector<double> b(k, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) b[j] += u(i, j) * problem.y(i, 0);
  }
  const double intercept_leverage = config.fit_intercept ? 1.0 / static_cast<double>(n) : 0.0;
  constexpr double kLeverageCap = 0.999999999999999;

  FittedRidgeCV fitted;
  fitted.cv_errors.reserve(config.alphas.size());
  std::vector<double> f(k), fb(k);
  double best_error = std::numeric_limits<double>::infinity();
  double best_alpha = config.alphas.front();
  for (const double alpha : config.alphas) {
    for (std::size_t j = 0; j < k; ++j) {
      f[j] = s[j] * s[j] / (alpha + s[j] * s[j]);
      fb[j] = f[j] * b[j];
    }
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double fit = 0.0, leverage = intercept_leverage;
      for (std::size_t j = 0; j < k; ++j) {
        const double uij = u(i, j);
        fit += uij * fb[j];
        leverage += uij * uij * f[j];
      }
      const double residual = (problem.y(i, 0) - fit) / (1.0 - std::min(leverage, kLeverageCap));
      total += residual * residual;
    }
    const double error = total / static_cast<double>(n);
    fitted.cv_errors.push_back(error);
    if (error < best_error) {
      best_error = error;
      best_alpha = alpha;
    }
  }
  fitted.alpha = best_alpha;
  fitted.n_features = x.cols;
  fitted.coef = ridge::solve_with(*decomposition, problem.y.view().col(0), fitted.alpha, x.cols);
  fitted.intercept = internal::intercept_of(problem, fitted.coef, config.fit_intercept);
  return fitted;
}

Result<LinearDecision, MlError> fit_ridge_classifier(const RidgeClassifierConfig& config,
                                                     MatrixView x, VectorView y,
                                                     const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  // The classes of y (core/class_labels.hpp): NaNs go last and count as one class.
  std::vector<double> classes = core::ClassIndex(y).labels();
  if (classes.size() < 2) {
    return unexpected(MlError::invalid_input("y must contain at least 2 classes"));
  }
  const RidgeConfig ridge_config{config.alpha, 1000, 0.0001, config.solver, config.fit_intercept};
  const std::size_t columns = classes.size() == 2 ? 1 : classes.size();
  LinearDecision out;
  out.coef = Matrix(columns, x.cols);
  out.intercept.assign(columns, 0.0);
  out.n_features = x.cols;
  std::vector<double> target(y.size);
  // The SVD solver decomposes the centred x once for every column; its checks are
  // fit_ridge's, made once here. Weighted fits centre on weighted means per fit instead.
  std::optional<internal::CentredProblem> problem;
  std::optional<linalg::Svd> decomposition;
  if (config.solver == ridge::kSvd && !options.sample_weight && !options.class_weight) {
    if (auto ok = core::check_param_range("alpha", config.alpha, 0.0, std::nullopt); !ok) {
      return unexpected(ok.error());
    }
    problem = internal::centre(x, y, nullptr, config.fit_intercept);
    auto decomposed = linalg::svd(problem->x);  // fails on an interrupt request only
    if (!decomposed) return unexpected(decomposed.error());
    decomposition = std::move(*decomposed);
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const double positive = columns == 1 ? classes[1] : classes[c];
    for (std::size_t i = 0; i < y.size; ++i) {
      target[i] = std::abs(y[i] - positive) < 1e-15 ? 1.0 : -1.0;
    }
    if (decomposition) {
      double mean = 0.0;
      if (config.fit_intercept) {
        for (double t : target) mean += t;
        mean /= static_cast<double>(y.size);
        for (double& t : target) t -= mean;
      }
      problem->y_mean = mean;
      std::vector<double> coef = ridge::solve_with(*decomposition, VectorView(target), config.alpha, x.cols);
      std::copy(coef.begin(), coef.end(), out.coef.values().begin() + c * x.cols);
      out.intercept[c] = internal::intercept_of(*problem, coef, config.fit_intercept);
      continue;
    }
    auto fitted = fit_ridge(ridge_config, x, target, options);
    if (!fitted) return unexpected(fitted.error());
    std::copy(fitted->coef.begin(), fitted->coef.end(), out.coef.values().begin() + c * x.cols);
    out.intercept[c] = fitted->intercept;
  }
  out.classes = std::move(classes);
  return out;
}

}  // namespace verided::ml::linear

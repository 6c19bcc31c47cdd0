/*
 * Fits a Gaussian process by centring the target, searching the kernel's theta for the greatest
 * log marginal likelihood, and factorising the covariance at the chosen theta. Every likelihood
 * evaluation goes through factorise, so the search and the final model share the same arithmetic.
 * A failed factorisation counts as the worst value during the search but is an error in the final
 * step. The optimiser returns early on an interrupt, so its caller must test the flag before using
 * the result.
 */
#include "ml/misc/gaussian_process.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {

namespace gaussian_process {

// Works row by row, each entry needing just the rows above and the entries to its left. For A =
// [[4, 2], [2, 5]]: l(0,0) = 2, l(1,0) = 2 / 2 = 1, l(1,1) = sqrt(5 - 1) = 2.
Result<core::Matrix, MlError> cholesky(core::MatrixView a) {
  if (a.rows != a.cols)
    return unexpected(MlError::invalid_input("Cholesky requires a square matrix"));
  const std::size_t n = a.rows;
  core::Matrix l(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // One row of a large kernel takes long enough that Ctrl-C must be heard between rows.
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(i));
    const double* li = &l(i, 0);
    for (std::size_t j = 0; j <= i; ++j) {
      const double* lj = &l(j, 0);
      double t = 0.0;
      for (std::size_t k = 0; k < j; ++k) t += li[k] * lj[k];
      if (j < i) {
        l(i, j) = (a(i, j) - t) / l(j, j);
      } else {
        const double v = a(i, i) - t;
        if (v <= 0) {
          return unexpected(
              MlError::linalg("Cholesky decomposition failed — matrix is not positive definite"));
        }
        l(i, i) = std::sqrt(v);
      }
    }
  }
  return l;
}

// Forward substitution for L z = b, top row first because z[i] needs the earlier entries. With L =
// [[2, 0], [1, 2]] and b = (2, 5), z = (1, (5 - 1) / 2) = (1, 2).
std::vector<double> solve_lower(const core::Matrix& l, const std::vector<double>& b) {
  const std::size_t n = b.size();
  std::vector<double> z(n);
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l(i, k) * z[k];
    z[i] = s / l(i, i);
  }
  return z;
}

// Back substitution for Lᵀ v = z, last row first; l(k, i) reads Lᵀ without forming it. Continuing
// the example, z = (1, 2) gives v[1] = 1, then v[0] = (1 - 1) / 2 = 0, and A v is again (2, 5).
std::vector<double> solve_lower_transposed(const core::Matrix& l, const std::vector<double>& z) {
  const std::size_t n = z.size();
  std::vector<double> v(n);
  // The test decrements after comparing, so the unsigned index visits 0 and stops without wrapping
  // into the loop body.
  for (std::size_t i = n; i-- > 0;) {
    double s = z[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l(k, i) * v[k];
    v[i] = s / l(i, i);
  }
  return v;
}

}  // namespace gaussian_process

namespace {

// The factor of the kernel matrix plus alpha on its diagonal, the solution of that system for the
// centred target, and the log marginal likelihood.
struct Factorised {
  core::Matrix l;
  std::vector<double> coef;
  double likelihood;
};

Result<Factorised, MlError> factorise(const GaussianProcessConfig& config, const GpKernel& kernel,
                                      core::MatrixView x, const std::vector<double>& yc) {
  core::Matrix k = kernel.compute(x, x);
  // Alpha goes on the training diagonal alone; it raises the pivots, which helps cholesky succeed
  // when rows are nearly alike.
  for (std::size_t i = 0; i < x.rows; ++i) k(i, i) += config.alpha;
  auto l = gaussian_process::cholesky(k);
  if (!l) return unexpected(l.error());
  auto coef = gaussian_process::solve_lower_transposed(*l, gaussian_process::solve_lower(*l, yc));
  double q = 0.0, s = 0.0;
  for (std::size_t i = 0; i < yc.size(); ++i) q += yc[i] * coef[i];
  // Half the log-determinant, since det A is the squared product of L's diagonal: a diagonal of
  // (2, 2) gives ln 4, half of ln 16.
  for (std::size_t i = 0; i < x.rows; ++i) s += std::log((*l)(i, i));
  // ln 2π; the grouping is kept so that equal inputs give bit-equal likelihoods.
  const double likelihood =
      (static_cast<double>(x.rows) * -0.5 * 1.8378770664093453) + ((q * -0.5) - s);
  return Factorised{std::move(*l), std::move(coef), likelihood};
}

// Turns a failed factorisation into minus infinity, so the search can step past such a theta
// instead of stopping.
double objective(const GaussianProcessConfig& config, core::MatrixView x,
                 const std::vector<double>& yc, const std::vector<double>& theta) {
  auto value = gp_log_marginal_likelihood(config, config.kernel.with_theta(theta), x, yc);
  return value ? *value : -std::numeric_limits<double>::infinity();
}

}  // namespace

Result<double, MlError> gp_log_marginal_likelihood(const GaussianProcessConfig& config,
                                                   const GpKernel& kernel, core::MatrixView x,
                                                   const std::vector<double>& yc) {
  auto f = factorise(config, kernel, x, yc);
  if (!f) return unexpected(f.error());
  return f->likelihood;
}

// Each coordinate is searched within 2 of its current value while the others stay fixed, and later
// coordinates see the earlier updates. The window is recentred every sweep, so theta can travel
// further than 2 in total. Each step costs two full factorisations.
std::vector<double> gp_optimize_theta(const GaussianProcessConfig& config, core::MatrixView x,
                                      const std::vector<double>& yc,
                                      const std::vector<double>& theta_start) {
  std::vector<double> theta = theta_start;
  for (int sweep = 0; sweep < 20; ++sweep) {
    const std::vector<double> previous = theta;
    for (std::size_t i = 0; i < theta.size(); ++i) {
      double lo = theta[i] - 2.0, hi = theta[i] + 2.0;
      for (int step = 0; step < 20; ++step) {
        if (core::interrupt_requested()) return theta;  // the fit returns the interruption
        // For a coordinate at 0 the window is [-2, 2], so h is about 2.472 and the probes are c =
        // -0.472 and d = 0.472. Twenty steps shrink the width from 4 to about 0.00026.
        const double h = (hi - lo) * 0.6180339887498949;
        const double c = hi - h, d = lo + h;
        std::vector<double> at_c = theta, at_d = theta;
        at_c[i] = c;
        at_d[i] = d;
        const double fc = objective(config, x, yc, at_c);
        const double fd = objective(config, x, yc, at_d);
        // A tie, including two failed factorisations, keeps the lower part of the window.
        if (fd > fc) {
          lo = c;
        } else {
          hi = d;
        }
      }
      theta[i] = (lo + hi) * 0.5;
    }
    double moved = 0.0;
    for (std::size_t j = 0; j < theta.size(); ++j) {
      moved += (theta[j] - previous[j]) * (theta[j] - previous[j]);
    }
    if (std::sqrt(moved) < 1e-5) break;
  }
  return theta;
}

Result<GaussianProcessModel, MlError> fit_gaussian_process(const GaussianProcessConfig& config,
                                                           core::MatrixView x, core::VectorView y) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (config.alpha < 0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  // A negative restart count from a parameter map is refused rather than wrapped.
  if (auto ok = core::check_count("n_restarts_optimizer", config.n_restarts_optimizer); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += y[i];
  // The kernel models deviations from this mean; predict adds it back.
  const double y_mean = n == 0 ? 0.0 : sum / static_cast<double>(n);
  std::vector<double> yc(n);
  for (std::size_t i = 0; i < n; ++i) yc[i] = y[i] - y_mean;

  GpKernel fitted = config.kernel;
  if (config.optimize_hyperparameters) {
    const std::vector<double> theta0 = config.kernel.theta();
    auto rng = core::make_rng(config.random_state);
    std::vector<double> best = theta0;
    auto start = gp_log_marginal_likelihood(config, config.kernel, x, yc);
    // If the configured kernel cannot be factorised, any candidate with a finite likelihood
    // replaces it; if none has one, best stays at theta0 and the final factorise reports the
    // error.
    double best_value = start ? *start : -std::numeric_limits<double>::infinity();
    for (std::int64_t r = 0; r < config.n_restarts_optimizer; ++r) {
      std::vector<double> s(theta0.size());
      // Maps a draw to 8u - 4, so 0.25 becomes -2.
      for (double& v : s) v = core::draws::uniform_f64(rng) * 8.0 + (-4.0);
      auto candidate = gp_optimize_theta(config, x, yc, s);
      // Tested before the candidate is scored, because an interrupted search hands back a partly
      // optimised theta.
      if (core::interrupt_requested())
        return unexpected(core::interrupted_error(static_cast<std::uint64_t>(r)));
      auto value = gp_log_marginal_likelihood(config, config.kernel.with_theta(candidate), x, yc);
      if (value && *value > best_value) {
        best = std::move(candidate);
        best_value = *value;
      }
    }
    auto from_start = gp_optimize_theta(config, x, yc, theta0);
    if (core::interrupt_requested()) {
      return unexpected(
          core::interrupted_error(static_cast<std::uint64_t>(config.n_restarts_optimizer)));
    }
    auto value = gp_log_marginal_likelihood(config, config.kernel.with_theta(from_start), x, yc);
    // The search from the configured kernel must strictly beat the best so far; on a tie the
    // earlier theta stays.
    fitted = config.kernel.with_theta(value && *value > best_value ? from_start : best);
  }

  auto f = factorise(config, fitted, x, yc);
  if (!f) return unexpected(f.error());
  GaussianProcessModel model;
  // Theta and the description are read before the kernel is moved into the model.
  model.theta = fitted.theta();
  model.kernel_description = fitted.describe();
  model.kernel = std::move(fitted);
  model.x_train = core::Matrix::copy_of(x);
  model.y_train = std::move(yc);
  model.cholesky_factor = std::move(f->l);
  model.dual_coef = std::move(f->coef);
  model.y_mean = y_mean;
  model.log_marginal_likelihood = f->likelihood;
  model.n_features = x.cols;
  return model;
}

// The posterior mean of a row is its kernel values against the training rows, weighted by
// dual_coef, plus y_mean: values (0.5, 0.2) with weights (2, -1) and mean 10 give 10.8.
Result<std::vector<double>, MlError> GaussianProcessModel::predict(core::MatrixView x) const {
  if (x.cols != n_features) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features),
                                              fmt::format("{} features", x.cols)));
  }
  const core::Matrix k = kernel.compute(x, x_train.view());
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < dual_coef.size(); ++j) s += k(i, j) * dual_coef[j];
    out[i] = s + y_mean;
  }
  return out;
}

// Moves the fitted model to the heap for the common interface; the fit options are not consulted.
Result<std::unique_ptr<core::FittedModel>, MlError> fit_gaussian_process_estimator(
    const GaussianProcessConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions&) {
  auto fitted = fit_gaussian_process(config, x, y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<GaussianProcessModel>(std::move(*fitted));
}

// Chosen over the generic template when MiscTraits::fit calls misc_fit with this tag.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    GaussianProcessRegressorType, const GaussianProcessRegressorType::Config& config,
    core::MatrixView x, core::VectorView y, const core::FitOptions& options) {
  return fit_gaussian_process_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc

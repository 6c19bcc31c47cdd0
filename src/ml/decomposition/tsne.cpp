#include "ml/decomposition/tsne.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/quadtree.hpp"
#include "ml/linalg/kernels.hpp"

namespace verided::ml::decomposition {

namespace {

double squared_distance(const Matrix& y, std::size_t i, std::size_t j) {
  double d = 0.0;
  for (std::size_t c = 0; c < y.cols(); ++c) d += (y(i, c) - y(j, c)) * (y(i, c) - y(j, c));
  return d;
}

struct Repulsion {
  double z = 0.0;
  std::array<double, 2> force{0.0, 0.0};
};

}  // namespace

namespace tsne {

namespace {

// The conditional distribution of row i at precision beta over the squared distances of
// the row relative to its farthest one (`relative`, 0 on the diagonal), shifted by the
// nearest so that the largest weight is 1 and the sum never underflows. Returns the
// entropy (natural log) and leaves the probabilities in row i of `conditional`.
double conditional_row(const std::vector<double>& relative, double nearest, double beta, std::size_t i,
                       Matrix& conditional) {
  const std::size_t n = relative.size();
  double sum = 0.0, weighted = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == i) continue;
    const double w = std::exp(-beta * (relative[j] - nearest));
    conditional(i, j) = w;
    sum += w;
    weighted += w * (relative[j] - nearest);
  }
  for (std::size_t j = 0; j < n; ++j) conditional(i, j) = j == i ? 0.0 : conditional(i, j) / sum;
  return std::log(sum) + beta * weighted / sum;
}

// The row's distances squared as shares of its largest squared distance, so that the
// precision searched for is the same at any scale of the data (an absolute range of
// bandwidths leaves rows of 1e7 or 1e-7 at a bound, with a uniform or one-hot row).
// All zero when every other row coincides with row i.
std::vector<double> relative_squared_distances(const Matrix& distances, std::size_t i, double& nearest) {
  const std::size_t n = distances.rows();
  double farthest = 0.0;
  for (std::size_t j = 0; j < n; ++j)
    if (j != i) farthest = std::max(farthest, distances(i, j));
  std::vector<double> relative(n, 0.0);
  nearest = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    if (j == i) continue;
    const double u = farthest > 0.0 ? distances(i, j) / farthest : 0.0;
    relative[j] = u * u;
    nearest = std::min(nearest, relative[j]);
  }
  return relative;
}

}  // namespace

Matrix joint_probabilities(const Matrix& distances, double perplexity) {
  const std::size_t n = distances.rows();
  const double target = std::log(perplexity);
  Matrix conditional(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    double nearest = 0.0;
    const std::vector<double> relative = relative_squared_distances(distances, i, nearest);
    // A search over the precision without fixed bounds: doubling or halving until the
    // target is bracketed, then bisecting, as far as the entropy is within 1e-5 of it.
    double beta = 1.0, low = 0.0, high = std::numeric_limits<double>::infinity();
    for (int step = 0; step < 200; ++step) {
      const double entropy = conditional_row(relative, nearest, beta, i, conditional);
      if (std::abs(entropy - target) <= 1e-5) break;
      if (entropy > target) {
        low = beta;
        beta = std::isinf(high) ? beta * 2.0 : (beta + high) / 2.0;
      } else {
        high = beta;
        beta = (beta + low) / 2.0;
      }
    }
  }
  Matrix p(n, n);
  const double scale = 1.0 / (2.0 * static_cast<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) p(i, j) = std::max((conditional(i, j) + conditional(j, i)) * scale, 1e-12);
    }
  }
  return p;
}

Gradient exact_gradient(const Matrix& y, const Matrix& p, double exaggeration) {
  const std::size_t n = y.rows(), k = y.cols();
  Matrix num(n, n);
  double z = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      num(i, j) = 1.0 / (1.0 + squared_distance(y, i, j));
      z += num(i, j);
    }
  }
  Gradient out{Matrix(n, k), 0.0};
  if (z < 1e-300) return out;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double q = std::max(num(i, j) / z, 1e-12);
      if (i == j) continue;
      const double h = p(i, j) * exaggeration;
      if (p(i, j) > 1e-300) out.kl += h * std::log(h / q);
      const double c = num(i, j) * ((h - q) * 4.0);
      for (std::size_t d = 0; d < k; ++d) out.grad(i, d) += c * (y(i, d) - y(j, d));
    }
  }
  return out;
}

Gradient barnes_hut_gradient(const Matrix& y, const Matrix& p, double theta, double exaggeration) {
  const std::size_t n = y.rows();
  double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min;
  double y_min = x_min, y_max = -x_min;
  for (std::size_t i = 0; i < n; ++i) {
    // fmin/fmax skip a NaN coordinate.
    x_min = std::fmin(x_min, y(i, 0));
    x_max = std::fmax(x_max, y(i, 0));
    y_min = std::fmin(y_min, y(i, 1));
    y_max = std::fmax(y_max, y(i, 1));
  }
  QuadTree tree(x_min - 1e-5, x_max + 1e-5, y_min - 1e-5, y_max + 1e-5);
  for (std::size_t i = 0; i < n; ++i) tree.insert(i, y(i, 0), y(i, 1));

  // One query per point; each depends only on its index, so the sum taken below in index
  // order is the same at any thread count.
  auto repulsions = core::parallel_map(n, [&](std::size_t i) -> Result<Repulsion, MlError> {
    Repulsion r;
    r.z = tree.repulsion(y(i, 0), y(i, 1), theta, r.force);
    return r;
  });
  Gradient out{Matrix(n, 2), 0.0};
  double z = 0.0;
  for (const auto& r : *repulsions) z += r.z;
  // Every query reaches the leaf of its own point (exactly so while θ < 1/√2), which adds
  // q = 1 for the pair (i, i); the normalisation sums pairs i ≠ j only, so those n terms
  // are taken out again. Left in, they inflate Z by n and weaken the repulsion of a spread
  // embedding.
  z -= tree.root().count;
  if (z < 1e-300) return out;
  Matrix attraction(n, 2);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!(p(i, j) >= 1e-300)) continue;
      const double h = p(i, j) * exaggeration;
      const double dx = y(i, 0) - y(j, 0), dy = y(i, 1) - y(j, 1);
      const double q = 1.0 / (dy * dy + dx * dx + 1.0);
      if (h > 1e-300) out.kl += 2.0 * h * std::log(h / std::max(q / z, 1e-12));
      attraction(i, 0) += (h * q) * dx;
      attraction(i, 1) += (h * q) * dy;
      attraction(j, 0) -= (h * q) * dx;
      attraction(j, 1) -= (h * q) * dy;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < 2; ++d) {
      out.grad(i, d) = 4.0 * (attraction(i, d) - (*repulsions)[i].force[d] / z);
    }
  }
  return out;
}

}  // namespace tsne

Result<FittedTSNE, MlError> TSNE::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows < 2) return unexpected(MlError::invalid_input("t-SNE requires at least 2 samples"));
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  if (perplexity <= 0.0)
    return unexpected(MlError::invalid_parameter("perplexity", "must be positive"));
  if (perplexity >= static_cast<double>(x.rows)) {
    return unexpected(MlError::invalid_parameter(
        "perplexity", fmt::format("perplexity ({}) must be less than n_samples ({})",
                                  verided::core::text_forms::float_display(perplexity), x.rows)));
  }
  auto distances = linalg::euclidean_distances(x, x);
  if (!distances) return unexpected(distances.error());
  const Matrix p = tsne::joint_probabilities(*distances, perplexity);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));

  auto rng = core::make_rng(random_state);
  const std::size_t n = x.rows, k = n_components;
  FittedTSNE fitted;
  fitted.embedding = Matrix(n, k);
  for (double& v : fitted.embedding.values()) v = core::draws::uniform_f64(rng) * 1e-4;
  Matrix gains(n, k, 1.0), update(n, k, 0.0);
  const bool barnes_hut = k == 2 && theta > 0.0;
  Matrix& y = fitted.embedding;
  for (std::size_t it = 0; it < n_iter; ++it) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(it));
    const double exaggeration = it < early_exaggeration_iter ? early_exaggeration : 1.0;
    auto [grad, kl] = barnes_hut ? tsne::barnes_hut_gradient(y, p, theta, exaggeration)
                                 : tsne::exact_gradient(y, p, exaggeration);
    fitted.kl_divergence = kl;
    const double momentum = it < 250 ? 0.5 : 0.8;
    for (std::size_t e = 0; e < n * k; ++e) {
      double& gain = gains.values()[e];
      double& step = update.values()[e];
      const double g = grad.values()[e];
      gain = (g > 0.0) != (step > 0.0) ? std::min(gain + 0.2, 10.0) : std::max(gain * 0.8, 0.01);
      step = momentum * step - g * (gain * learning_rate);
      y.values()[e] += step;
    }
    for (std::size_t c = 0; c < k; ++c) {
      double mean = 0.0;
      for (std::size_t i = 0; i < n; ++i) mean += y(i, c);
      mean /= static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) y(i, c) -= mean;
    }
  }
  fitted.n_iter = n_iter;
  return fitted;
}

ParamMap TSNE::params() const {
  using verided::core::saturating_narrow;
  return {{"learning_rate", learning_rate},
          {"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"n_iter", saturating_narrow<std::int64_t>(n_iter)},
          {"perplexity", perplexity},
          {"theta", theta}};
}

}  // namespace verided::ml::decomposition

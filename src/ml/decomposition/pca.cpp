#include "ml/decomposition/pca.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linalg/randomized_svd.hpp"
#include "ml/linalg/symmetric_eigen.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

// The reference's automatic choice: the randomised solver only for data with more than 500
// rows or columns, keeping fewer than 0.8 of the smaller dimension's axes (the scatter route,
// taken before it, covers tall narrow data).
bool picks_randomized(const PCA& config, std::size_t n_samples, std::size_t n_features) {
  switch (config.svd_solver) {
    case PcaSvdSolver::Full: return false;
    case PcaSvdSolver::Randomized: return true;
    case PcaSvdSolver::Auto: break;
  }
  const std::size_t smaller = std::min(n_samples, n_features), larger = std::max(n_samples, n_features);
  return larger > 500 && config.n_components >= 1 && 5 * config.n_components < 4 * smaller;
}

// The generator and power iterations of the randomised route. A route the fit chose by
// itself starts from a fixed seed when none is given, so that the same rows give the same
// axes on every run; the power iterations are the reference's automatic count (7 for fewer
// than a tenth of the smaller dimension's axes, else 4).
core::ChaChaRng randomized_rng(const PCA& config) {
  if (config.svd_solver == PcaSvdSolver::Auto && !config.random_state) return core::make_rng(std::uint64_t{0});
  return core::make_rng(config.random_state);
}
std::size_t randomized_iterations(const PCA& config, std::size_t smaller) {
  if (config.svd_solver != PcaSvdSolver::Auto) return config.n_iter;
  return 10 * config.n_components < smaller ? 7 : 4;
}

// Where the eigenvectors of the p × p scatter matrix stand in for the SVD of the centred
// rows: rounding in that matrix only matters for variances near 1e-16 of the largest, and
// forming it reads each row once.
bool picks_covariance(std::size_t n_samples, std::size_t n_features) {
  constexpr std::size_t kMaxFeatures = 1000, kSamplesPerFeature = 10;
  return n_features <= kMaxFeatures && n_samples >= kSamplesPerFeature * n_features;
}

// The singular values and the total variance are of the centred rows divided by `unit`, so
// that their squares stay finite on rows of 1e154; the fit multiplies the unit back in.
struct KeptAxes {
  Matrix components;
  std::vector<double> singular_values;
  double total_variance = 0.0;
  double unit = 1.0;
};

Result<KeptAxes, MlError> full_axes(const RowMajor& centred, std::size_t k) {
  const double unit = internal::unit_of(centred);
  const RowMajor scaled = centred / unit;
  auto svd = linalg::svd(internal::view_of(scaled));
  if (!svd) return unexpected(svd.error());
  KeptAxes kept;
  const std::size_t n_features = static_cast<std::size_t>(centred.cols());
  kept.components = Matrix(k, n_features);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < n_features; ++j) kept.components(i, j) = svd->vt(i, j);
  }
  kept.singular_values.assign(svd->s.begin(), svd->s.begin() + static_cast<std::ptrdiff_t>(k));
  kept.total_variance =
      pca::total_variance(static_cast<std::size_t>(centred.rows()), std::move(*svd));
  kept.unit = unit;
  return kept;
}

// The leading k eigenpairs of (x − mean)ᵀ·(x − mean): its eigenvalues are the squared
// singular values of the centred rows (negative rounding read as 0) and its trace their sum.
Result<KeptAxes, MlError> covariance_axes(const Matrix& scatter, std::size_t n_samples,
                                          std::size_t k) {
  auto eigen = linalg::symmetric_eigen(scatter.view());
  if (!eigen) return unexpected(eigen.error());
  const std::size_t n_features = scatter.cols();
  KeptAxes kept;
  kept.components = Matrix(k, n_features);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < n_features; ++j) kept.components(i, j) = eigen->vectors(j, i);
    kept.singular_values.push_back(std::sqrt(std::max(eigen->values[i], 0.0)));
  }
  double trace = 0.0;
  for (std::size_t j = 0; j < n_features; ++j) trace += scatter(j, j);
  kept.total_variance = trace / (static_cast<double>(n_samples) - 1.0);
  return kept;
}

Result<KeptAxes, MlError> randomized_axes(const PCA& config, const RowMajor& rows) {
  const double unit = internal::unit_of(rows);
  const RowMajor centred = rows / unit;
  auto rng = randomized_rng(config);
  const auto smaller = static_cast<std::size_t>(std::min(centred.rows(), centred.cols()));
  auto svd = linalg::randomized_svd(internal::view_of(centred), config.n_components, config.n_oversamples,
                                    randomized_iterations(config, smaller), rng);
  if (!svd) return unexpected(svd.error());
  KeptAxes kept;
  kept.components = std::move(svd->vt);
  kept.singular_values = std::move(svd->s);
  // Column by column, as the full solver's sum over singular values would give it.
  const double denominator = static_cast<double>(centred.rows() - 1);
  for (Eigen::Index j = 0; j < centred.cols(); ++j) {
    kept.total_variance += centred.col(j).squaredNorm() / denominator;
  }
  kept.unit = unit;
  return kept;
}

// The mean of each column of x, read in place.
std::vector<double> column_means(MatrixView x) {
  std::vector<double> sums(x.cols, 0.0);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) sums[j] += x(i, j);
  }
  for (double& s : sums) s /= static_cast<double>(x.rows);
  return sums;
}

}  // namespace

namespace pca {
double total_variance(std::size_t n, linalg::Svd decomposition) {
  const double denominator = static_cast<double>(n) - 1.0;
  double total = 0.0;
  for (double s : decomposition.s) total += s * s / denominator;
  return total;
}
}  // namespace pca

Result<FittedPCA, MlError> PCA::fit(MatrixView x) const {
  const bool by_covariance = svd_solver == PcaSvdSolver::Auto && x.rows >= 2 && n_components <= x.cols &&
                             picks_covariance(x.rows, x.cols);
  const bool randomized = !by_covariance && picks_randomized(*this, x.rows, x.cols);
  // The covariance route reads x once: the finiteness of every value shows in the means of
  // that pass, and only a mean that is not finite sends x through the check for its message.
  std::optional<linalg::Scatter> scatter;
  if (by_covariance) {
    auto made = linalg::scatter_about_mean(x);
    if (!made) return unexpected(made.error());
    scatter = std::move(*made);
  }
  if (!scatter || !std::all_of(scatter->mean.begin(), scatter->mean.end(),
                               [](double m) { return std::isfinite(m); })) {
    if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  }
  if (x.rows < 2) return unexpected(MlError::invalid_input("PCA requires at least 2 samples"));
  if (n_components > x.cols) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_features ({}), got {}", x.cols, n_components)));
  }
  // The thin decomposition of an n_samples-row matrix has at most n_samples axes.
  if (n_components > x.rows) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_samples ({}), got {}", x.rows, n_components)));
  }
  std::vector<double> mean = scatter ? std::move(scatter->mean) : column_means(x);
  // A scatter whose squares overflowed (rows of 1e154) has no eigenvectors to give: the
  // rows go to the SVD of their unit-scaled copy instead.
  const bool scatter_finite =
      scatter && std::all_of(scatter->matrix.values().begin(), scatter->matrix.values().end(),
                             [](double v) { return std::isfinite(v); });
  auto kept = [&]() -> Result<KeptAxes, MlError> {
    if (scatter_finite) return covariance_axes(scatter->matrix, x.rows, n_components);
    RowMajor centred = internal::to_row_major(x);
    centred.rowwise() -= internal::map_of(mean);
    return randomized ? randomized_axes(*this, centred) : full_axes(centred, n_components);
  }();
  if (!kept) return unexpected(kept.error());
  // Rows whose products overflow leave NaN axes on the SVD routes: the fit fails, naming them.
  if (auto finite = core::check_fitted_finite({{"components", kept->components.values()}}); !finite) {
    return unexpected(finite.error());
  }
  // A singular value beyond the double range (rows of 1e308) is no answer either; its square,
  // the explained variance, may overflow on its own and is then reported as inf.
  std::vector<double> singular = kept->singular_values;
  for (double& v : singular) v *= kept->unit;
  if (auto finite = core::check_fitted_finite({{"singular values", singular}}); !finite) {
    return unexpected(finite.error());
  }

  FittedPCA fitted;
  fitted.components = std::move(kept->components);
  linalg::flip_rows_by_peak(fitted.components);
  const double denominator = static_cast<double>(x.rows - 1);
  double total = kept->total_variance;
  if (std::isnan(total)) total = 1e-300;
  total = std::max(total, 1e-300);
  for (std::size_t i = 0; i < singular.size(); ++i) {
    const double s = singular[i], share = kept->singular_values[i];
    fitted.explained_variance.push_back(s * s / denominator);
    // Both sides of the ratio in the unit's scale, where neither square overflows.
    fitted.explained_variance_ratio.push_back(share * share / denominator / total);
  }
  fitted.mean = std::move(mean);
  fitted.n_features = x.cols;
  return fitted;
}

Result<Matrix, MlError> PCA::transform(const FittedPCA& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  // Centred and projected a block of rows at a time, straight into the result: no copy of
  // the whole input, and each block's centred rows stay in cache for the product.
  const std::size_t k = fitted.components.rows();
  Matrix out(x.rows, k);
  const auto components_t = internal::map_of(fitted.components).transpose();
  const auto mean = internal::map_of(fitted.mean);
  constexpr std::size_t kBlock = 2048;
  for (std::size_t start = 0; start < x.rows; start += kBlock) {
    const std::size_t rows = std::min(kBlock, x.rows - start);
    RowMajor centred(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(x.cols));
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j) {
        centred(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = x(start + i, j);
      }
    }
    centred.rowwise() -= mean;
    Eigen::Map<RowMajor> block(out.values().data() + start * k, static_cast<Eigen::Index>(rows),
                               static_cast<Eigen::Index>(k));
    block.noalias() = centred * components_t;
  }
  return out;
}

Result<std::pair<FittedPCA, DataSet>, MlError> PCA::fit_transform_dataset(const PCA& config,
                                                                          const DataSet& data) {
  return internal::fit_transform_dataset(config, data);
}

ParamMap PCA::params() const {
  return {{"n_components", verided::core::saturating_narrow<std::int64_t>(n_components)}};
}

}  // namespace verided::ml::decomposition

#include "ml/misc/gmm.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "ml/cluster/kmeans.hpp"
#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/misc/internal/eigen_views.hpp"
#include "ml/misc/internal/numeric.hpp"
#include "ml/misc/naive_bayes.hpp"

namespace verided::ml::misc {

namespace {

using internal::kLn2Pi;
using internal::kMinusInf;

using core::Matrix;
using core::MatrixView;
using core::MlError;
using internal::map_of;
using internal::RowMajor;

constexpr double kFloor = 1e-300;
constexpr double kMassThreshold = 1e-15;
constexpr std::size_t kKMeansStarts = 10;

// The parameters EM updates; the optional covariance fields of the fitted model are filled
// from it at the end.
struct Parameters {
  std::vector<double> weights;
  RowMajor means;                     // K × D
  std::vector<RowMajor> covariances;  // Full: K; Tied: 1
  RowMajor variances;                 // Diag, Spherical: K × D
};

// log N(x | component k) for every row; the pseudo-inverse and the log-determinant are taken
// once per component and pass.
Eigen::VectorXd log_densities(const RowMajor& x, const Parameters& params, std::size_t k,
                              CovarianceType type) {
  const auto d_features = static_cast<double>(x.cols());
  const RowMajor d = x.rowwise() - params.means.row(static_cast<Eigen::Index>(k));
  if (type == CovarianceType::Full || type == CovarianceType::Tied) {
    const RowMajor& sigma = params.covariances[type == CovarianceType::Tied ? 0 : k];
    const core::MatrixView view =
        core::MatrixView::row_major(sigma.data(), static_cast<std::size_t>(sigma.rows()),
                                    static_cast<std::size_t>(sigma.cols()));
    RowMajor precision;
    if (auto inverse = linalg::pinv(view)) {
      precision = map_of(*inverse);
    } else {
      precision = RowMajor::Identity(sigma.rows(), sigma.cols());
    }
    const auto [sign, log_abs] = linalg::slogdet(view);
    const double log_det = sign > 0 ? log_abs : 0.0;
    const Eigen::VectorXd q = ((d * precision.transpose()).array() * d.array()).rowwise().sum();
    return (-0.5 * (q.array() + d_features * kLn2Pi + log_det)).matrix();
  }
  const Eigen::RowVectorXd v =
      params.variances.row(static_cast<Eigen::Index>(k)).array().max(kFloor).matrix();
  const double log_sum = v.array().log().sum();
  const Eigen::VectorXd q = (d.array().square().rowwise() / v.array()).rowwise().sum();
  return (-0.5 * (q.array() + log_sum + d_features * kLn2Pi)).matrix();
}

// N × K: ln(max(w_k, 1e-300)) + log density.
RowMajor weighted_log_densities(const RowMajor& x, const Parameters& params, CovarianceType type) {
  const auto k_count = static_cast<Eigen::Index>(params.weights.size());
  RowMajor out(x.rows(), k_count);
  for (Eigen::Index k = 0; k < k_count; ++k) {
    out.col(k) = log_densities(x, params, static_cast<std::size_t>(k), type).array() +
                 std::log(std::max(params.weights[static_cast<std::size_t>(k)], kFloor));
  }
  return out;
}

RowMajor responsibilities(const RowMajor& weighted) {
  RowMajor resp(weighted.rows(), weighted.cols());
  for (Eigen::Index i = 0; i < weighted.rows(); ++i) {
    double top = kMinusInf;
    for (Eigen::Index k = 0; k < weighted.cols(); ++k) {
      if (weighted(i, k) > top) top = weighted(i, k);
    }
    double sum = 0.0;
    for (Eigen::Index k = 0; k < weighted.cols(); ++k) sum += std::exp(weighted(i, k) - top);
    const double lse = top + std::log(sum);
    for (Eigen::Index k = 0; k < weighted.cols(); ++k) resp(i, k) = std::exp(weighted(i, k) - lse);
  }
  return resp;
}

double mean_log_likelihood(const RowMajor& weighted) {
  double total = 0.0;
  for (Eigen::Index i = 0; i < weighted.rows(); ++i) {
    double acc = kMinusInf;
    for (Eigen::Index k = 0; k < weighted.cols(); ++k) {
      const double v = weighted(i, k);
      acc = v > acc ? std::log(std::exp(acc - v) + 1.0) + v : acc + std::log1p(std::exp(v - acc));
    }
    total += acc;
  }
  return total / static_cast<double>(weighted.rows());
}

struct Run {
  Parameters params;
  double lower_bound = kMinusInf;
  std::uint64_t n_iter = 0;
  bool converged = false;
};

// Weights, means and covariances from the responsibilities. A component whose mass is at
// or below the threshold keeps its mean and (except Tied) its covariance.
void maximise(const RowMajor& x, const RowMajor& resp, CovarianceType type, double reg, Parameters& p) {
  const auto n = static_cast<double>(x.rows());
  const auto kk = resp.cols();
  const Eigen::RowVectorXd nk = resp.colwise().sum();
  for (Eigen::Index k = 0; k < kk; ++k) p.weights[static_cast<std::size_t>(k)] = nk(k) / n;
  const RowMajor sums = resp.transpose() * x;  // K × D
  for (Eigen::Index k = 0; k < kk; ++k) {
    if (nk(k) > kMassThreshold) p.means.row(k) = sums.row(k) / nk(k);
  }
  if (type == CovarianceType::Tied) p.covariances[0].setZero();
  for (Eigen::Index k = 0; k < kk; ++k) {
    const bool massive = nk(k) > kMassThreshold;
    if (!massive && type != CovarianceType::Tied) continue;
    const RowMajor d = x.rowwise() - p.means.row(k);
    if (type == CovarianceType::Full || type == CovarianceType::Tied) {
      const RowMajor weighted_d = d.array().colwise() * resp.col(k).array();
      const RowMajor scatter = weighted_d.transpose() * d;
      if (type == CovarianceType::Tied) {
        p.covariances[0] += scatter;
      } else {
        p.covariances[static_cast<std::size_t>(k)] = scatter / nk(k);
        p.covariances[static_cast<std::size_t>(k)].diagonal().array() += reg;
      }
      continue;
    }
    const Eigen::RowVectorXd row = (resp.col(k).transpose() * d.array().square().matrix()) / nk(k);
    p.variances.row(k) = row.array() + reg;
    if (type == CovarianceType::Spherical) p.variances.row(k).setConstant(p.variances.row(k).mean());
  }
  if (type == CovarianceType::Tied) {
    p.covariances[0] /= n;
    p.covariances[0].diagonal().array() += reg;
  }
}

// The starting components: a k-means partition (seeded from this run's generator) assigns
// every row to one component, and one M-step on those hard responsibilities gives weights,
// means and covariances. Starting from K random rows with the global variance instead leaves
// EM in a poor local optimum on separated blobs. One k-means++ draw is not enough either:
// on four blobs about one seed in six puts two centres in one blob, and EM does not undo
// that (adjusted Rand 0.63 where the blobs give 0.94), so the partition of least inertia
// among several k-means starts is taken.
Result<Parameters, MlError> initial_parameters(const GaussianMixtureConfig& config, const RowMajor& x,
                                               core::ChaChaRng& rng) {
  const auto dims = x.cols();
  const std::size_t k_count = static_cast<std::size_t>(config.n_components);
  const auto kk = static_cast<Eigen::Index>(k_count);
  const CovarianceType type = config.covariance_type;
  cluster::KMeans kmeans;
  kmeans.n_clusters = k_count;
  kmeans.n_init = kKMeansStarts;
  kmeans.random_state = rng.next_u64();
  const core::MatrixView view = core::MatrixView::row_major(
      x.data(), static_cast<std::size_t>(x.rows()), static_cast<std::size_t>(dims));
  auto assigned = kmeans.fit(view);
  if (!assigned) return unexpected(assigned.error());
  const std::vector<std::size_t>& labels = assigned->labels;
  RowMajor resp = RowMajor::Zero(x.rows(), kk);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    resp(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(labels[i])) = 1.0;
  }
  Parameters p;
  p.weights.assign(k_count, 0.0);
  p.means = RowMajor::Zero(kk, dims);
  switch (type) {
    case CovarianceType::Full:
    case CovarianceType::Tied:
      p.covariances.assign(type == CovarianceType::Full ? k_count : 1, RowMajor::Identity(dims, dims));
      break;
    case CovarianceType::Diag:
    case CovarianceType::Spherical: p.variances = RowMajor::Ones(kk, dims); break;
  }
  maximise(x, resp, type, config.reg_covar, p);
  return p;
}

Result<Run, MlError> run_em(const GaussianMixtureConfig& config, const RowMajor& x, core::ChaChaRng& rng) {
  const CovarianceType type = config.covariance_type;
  auto start = initial_parameters(config, x, rng);
  if (!start) return unexpected(start.error());
  Run run;
  Parameters& p = run.params;
  p = std::move(*start);
  if (config.max_iter == 0) return run;

  double previous = kMinusInf;
  RowMajor weighted = weighted_log_densities(x, p, type);
  for (std::uint64_t t = 1;; ++t) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(t - 1));
    maximise(x, responsibilities(weighted), type, config.reg_covar, p);
    // The densities of the new parameters serve this likelihood and the next E-step.
    weighted = weighted_log_densities(x, p, type);
    const double ll = mean_log_likelihood(weighted);
    if (std::abs(ll - previous) < config.tol) {
      run.converged = true;
      run.n_iter = t;
      run.lower_bound = ll;
      return run;
    }
    previous = ll;
    if (t == config.max_iter) {
      run.n_iter = t;
      run.lower_bound = ll;
      return run;
    }
  }
}

Parameters parameters_of(const FittedGaussianMixture& model) {
  Parameters p;
  p.weights = model.weights;
  p.means = map_of(model.means);
  if (model.full_covariances) {
    for (const auto& c : *model.full_covariances) p.covariances.push_back(map_of(c));
  }
  if (model.tied_covariance) p.covariances.push_back(map_of(*model.tied_covariance));
  if (model.variances) p.variances = map_of(*model.variances);
  return p;
}

}  // namespace

core::ParamMap GaussianMixtureConfig::params() const {
  return {{"max_iter", static_cast<std::int64_t>(max_iter)},
          {"n_components", static_cast<std::int64_t>(n_components)},
          {"tol", tol}};
}

Result<FittedGaussianMixture, MlError> fit_gaussian_mixture(const GaussianMixtureConfig& config,
                                                            MatrixView x) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, dims = x.cols;
  if (config.n_components == 0) {
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  }
  if (n < config.n_components) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_samples ({}), got {}", n, config.n_components)));
  }
  auto rng = core::make_rng(config.random_state);
  if (config.n_init == 0) {
    return unexpected(MlError::invalid_input("GMM fitting produced no results"));
  }
  // EM runs on rows less their column centres (centring.hpp): a constant column of 1e200 is
  // then exactly zero, where the rounding of its mean would leave residues whose squares
  // overflow; the means are moved back at the end.
  // Rows of opposite sign near the largest double overflow when centred; they are taken as
  // they are, and the fit's own overflow is reported by the non-finite rule.
  const std::vector<double> centres = core::column_centres(x);
  const auto width = static_cast<Eigen::Index>(centres.size());
  Eigen::RowVectorXd shift = Eigen::Map<const Eigen::RowVectorXd>(centres.data(), width);
  RowMajor rows = internal::copy_of(x).rowwise() - shift;
  if (!rows.allFinite()) {
    shift.setZero();
    rows = internal::copy_of(x);
  }
  std::optional<Run> best;
  for (std::uint64_t r = 0; r < config.n_init; ++r) {
    auto run = run_em(config, rows, rng);
    if (!run) return unexpected(run.error());
    if (!best || run->lower_bound > best->lower_bound) best = std::move(*run);
  }

  FittedGaussianMixture model;
  const Parameters& p = best->params;
  model.weights = p.weights;
  model.means = internal::to_matrix(p.means.rowwise() + shift);
  switch (config.covariance_type) {
    case CovarianceType::Full: {
      std::vector<Matrix> covariances;
      for (const auto& c : p.covariances) covariances.push_back(internal::to_matrix(c));
      model.full_covariances = std::move(covariances);
      break;
    }
    case CovarianceType::Tied: model.tied_covariance = internal::to_matrix(p.covariances[0]); break;
    default: model.variances = internal::to_matrix(p.variances);
  }
  model.n_features = dims;
  model.n_components = static_cast<std::size_t>(config.n_components);
  model.lower_bound = best->lower_bound;
  model.n_iter = best->n_iter;
  model.converged = best->converged;
  model.covariance_type = config.covariance_type;
  return model;
}

Result<Matrix, MlError> FittedGaussianMixture::predict_proba(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  const RowMajor rows = internal::copy_of(x);
  return internal::to_matrix(
      responsibilities(weighted_log_densities(rows, parameters_of(*this), covariance_type)));
}

Result<std::vector<double>, MlError> FittedGaussianMixture::predict(MatrixView x) const {
  auto resp = predict_proba(x);
  if (!resp) return unexpected(resp.error());
  std::vector<double> labels(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < n_components; ++k) {
      if (!((*resp)(i, best) > (*resp)(i, k))) best = k;
    }
    labels[i] = static_cast<double>(best);
  }
  return labels;
}

}  // namespace verided::ml::misc

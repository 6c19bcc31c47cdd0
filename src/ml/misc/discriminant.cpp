/*
 * Fits linear and quadratic discriminant classifiers and scores rows with them. Both fits group
 * the rows by label and take class means, priors and centred rows from class_stats; the linear one
 * pools the centred rows into a single covariance, while the quadratic one keeps a covariance,
 * precision and log-determinant per class. Both decision functions return log posteriors up to a
 * term shared by the classes of a row, which posterior_shares turns into probabilities and
 * first_maximum_labels into labels. The class index c must mean the same class in all the stored
 * vectors and matrices, so they are filled in one order, that of the groups.
 */
#include "ml/misc/discriminant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include "ml/core/checks.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/symmetric_eigen.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/misc/internal/eigen_views.hpp"
#include "ml/misc/internal/numeric.hpp"
#include "ml/misc/naive_bayes.hpp"

namespace verided::ml::misc {

namespace {

using internal::kLn2Pi;
using internal::kMinusInf;

using core::Matrix;
using core::MatrixView;
using core::VectorView;
using internal::map_of;
using internal::RowMajor;

// The first index of greatest score: a class replaces the candidate only when it is strictly
// greater (or either is NaN), so ties go to the smaller label, as the reference's arg-max
// breaks them, and NaN never holds the place.
std::vector<double> first_maximum_labels(const Matrix& scores,
                                         const std::vector<double>& classes) {
  std::vector<double> labels(scores.rows());
  for (std::size_t i = 0; i < scores.rows(); ++i) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < scores.cols(); ++c) {
      // Scores of 2, 5 and 5 give index 1: the second 5 is not strictly greater, so it does not
      // replace the first.
      if (!(scores(i, best) >= scores(i, c))) best = c;
    }
    labels[i] = classes.empty() ? 0.0 : classes[best];
  }
  return labels;
}

// The mean as the first value plus the mean offset from it: exact for a constant column
// (a plain sum of 1e200s rounds, and the rounding would be read as a spread), and free of the
// sum's cancellation on rows shifted by 1e8 or 1e9.
template <class Column>
double shifted_mean(const Column& column) {
  if (column.size() == 0) return 0.0;
  const double first = column(0);
  double sum = 0.0;
  // For 1e9, 1e9 + 1 and 1e9 + 2 the offsets are 0, 1 and 2, so the result is 1e9 + 1 with no
  // large sum formed.
  for (Eigen::Index r = 0; r < column.size(); ++r) sum += column(r) - first;
  return first + sum / static_cast<double>(column.size());
}

// The pseudo-inverse of a covariance taken on its correlation scale: columns of 1e-12 and of
// 1e12 are each scaled to a unit spread first, so the relative cut-off judges every column by
// its own size rather than by the largest one's. A column with no spread keeps scale 1.
Result<Matrix, MlError> scaled_pinv(const Matrix& covariance) {
  const std::size_t p = covariance.rows();
  std::vector<double> spread(p, 1.0);
  for (std::size_t j = 0; j < p; ++j) {
    const double sd = std::sqrt(covariance(j, j));
    // The comparison also rejects the NaN that a negative diagonal entry gives, so such a column
    // keeps scale 1 too.
    if (sd > 0.0 && std::isfinite(sd)) spread[j] = sd;
  }
  Matrix scaled(p, p);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) scaled(i, j) = covariance(i, j) / spread[i] / spread[j];
  auto inverse = linalg::pinv_relative(scaled.view());
  if (!inverse) return unexpected(inverse.error());
  // Undoes the scaling. If C = D R D with D the spreads, then C⁻¹ = D⁻¹ R⁻¹ D⁻¹, so the inverse is
  // divided by the spreads again, not multiplied. Variances 4 and 0.25 have spreads 2 and 0.5; R
  // is the identity, and the result has 1/4 and 4 on its diagonal.
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) (*inverse)(i, j) = (*inverse)(i, j) / spread[i] / spread[j];
  return inverse;
}

// Parallel per-class data: entry c of the vectors and row c of means describe the same class.
struct ClassStats {
  std::vector<double> classes;
  std::vector<double> priors;
  Matrix means;                   // k × p
  std::vector<RowMajor> centred;  // each class's rows minus its mean
};

// Visits the groups once and appends to the vectors in that order. A prior is the class's share of
// the rows, so 3 rows out of 12 give 0.25.
ClassStats class_stats(MatrixView x, const ClassGroups& groups) {
  ClassStats stats;
  const std::size_t p = x.cols;
  const double n = static_cast<double>(x.rows);
  stats.means = Matrix(groups.size(), p);
  std::size_t c = 0;
  for (const auto& [label, rows] : groups) {
    stats.classes.push_back(label);
    stats.priors.push_back(static_cast<double>(rows.size()) / n);
    RowMajor block = internal::gather_rows(x, rows);
    for (std::size_t j = 0; j < p; ++j) stats.means(c, j) = shifted_mean(block.col(j));
    // The mean row must be filled before this subtraction, which reads it back from stats.means.
    block.rowwise() -= map_of(stats.means).row(c);
    stats.centred.push_back(std::move(block));
    ++c;
  }
  return stats;
}

}  // namespace

Result<FittedLinearDiscriminant, MlError> fit_lda(const LdaConfig& config, MatrixView x,
                                                  VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const ClassGroups groups = group_by_class(y);
  const std::size_t k = groups.size(), p = x.cols, n = x.rows;
  if (k < 2) return unexpected(MlError::invalid_input("LDA requires at least 2 classes"));
  // The pooled covariance divides by n - k, so at least one row more than there are classes is
  // needed.
  if (n <= k) return unexpected(MlError::invalid_input("LDA requires more samples than classes"));
  // The k class means, taken about their weighted mean, span at most k - 1 directions. With 4
  // features and 3 classes the limit is 2, and a request for 5 components is cut to 2 without an
  // error.
  const std::uint64_t limit = std::min<std::uint64_t>(p, k - 1);
  const std::size_t n_comp = static_cast<std::size_t>(
      config.n_components ? std::min(static_cast<std::uint64_t>(*config.n_components), limit)
                          : limit);

  FittedLinearDiscriminant model;
  ClassStats stats = class_stats(x, groups);
  // The overall mean as the priors' mix of the class means: a constant column's stays exact.
  model.overall_mean.assign(p, 0.0);
  // With equal priors and class means 1 and 3, first is 1, the offset is 0.5·0 + 0.5·2 = 1 and the
  // overall mean is 2.
  for (std::size_t j = 0; j < p; ++j) {
    const double first = stats.means(0, j);
    double offset = 0.0;
    for (std::size_t c = 0; c < k; ++c) offset += stats.priors[c] * (stats.means(c, j) - first);
    model.overall_mean[j] = first + offset;
  }

  Matrix pooled(p, p);
  // s is a view of pooled, so the scaling and shrinkage below change the matrix that is later
  // inverted.
  auto s = map_of(pooled);
  for (const auto& block : stats.centred) s.noalias() += block.transpose() * block;
  s /= static_cast<double>(n - k);
  // Blends the covariance with a multiple of the identity. mu, the average variance, has to be
  // read before s is scaled; the trace then stays the same. Variances 4 and 2 with weight 0.5 give
  // mu = 3 and become 3.5 and 2.5, while the off-diagonal entries are halved.
  if (config.shrinkage) {
    const double weight = *config.shrinkage;
    const double mu = p == 0 ? 0.0 : s.trace() / static_cast<double>(p);
    s *= 1.0 - weight;
    s.diagonal().array() += weight * mu;
  }

  // Between-class scatter: the outer products of the mean offsets, weighted by the priors rather
  // than by row counts.
  Matrix between(p, p);
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t i = 0; i < p; ++i) {
      const double di = (stats.means(c, i) - model.overall_mean[i]) * stats.priors[c];
      for (std::size_t j = 0; j < p; ++j) {
        between(i, j) += di * (stats.means(c, j) - model.overall_mean[j]);
      }
    }
  }

  auto precision = scaled_pinv(pooled);
  if (!precision) return unexpected(precision.error());
  Matrix m(p, p);
  map_of(m).noalias() = map_of(*precision) * map_of(between);
  auto decomposition = linalg::svd(m.view());
  if (!decomposition) return unexpected(decomposition.error());
  // The singular vectors are ranked through an index list, largest singular value first, so u
  // itself is not rearranged; the stable sort keeps equal values in their given order.
  std::vector<std::size_t> order(decomposition->s.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return decomposition->s[a] > decomposition->s[b];
  });
  // Row l holds the l-th ranked left singular vector. The decision function does not read the
  // projection; it works from the coefficients below.
  model.projection = Matrix(n_comp, p);
  for (std::size_t l = 0; l < n_comp && l < order.size(); ++l) {
    for (std::size_t j = 0; j < p; ++j) model.projection(l, j) = decomposition->u(j, order[l]);
  }

  // Each class's score is taken about the overall mean: x·Σ⁻¹·μ_c - ½μ_cᵀΣ⁻¹μ_c differs from
  // (x - m)·Σ⁻¹·(μ_c - m) - ½(μ_c - m)ᵀΣ⁻¹(μ_c - m) by a term every class shares, and the
  // second keeps the products at the size of the spread: on rows shifted by 1e8 the first
  // subtracts terms of 1e16 whose rounding is larger than the classes' differences.
  Matrix offsets(k, p);
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t j = 0; j < p; ++j) offsets(c, j) = stats.means(c, j) - model.overall_mean[j];
  model.coefficients = Matrix(k, p);
  map_of(model.coefficients).noalias() = map_of(offsets) * map_of(*precision);
  for (std::size_t c = 0; c < k; ++c) {
    double quadratic = 0.0, at_mean = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      quadratic += model.coefficients(c, j) * offsets(c, j);
      at_mean += model.coefficients(c, j) * model.overall_mean[j];
    }
    // Two intercepts are kept for the same score: about_mean goes with x minus the overall mean,
    // and the other, less the coefficients times that mean, goes with raw x. For class mean 3,
    // overall mean 2, precision 1 and prior 0.5, the coefficient is 1, about_mean is -0.5 - 0.693
    // = -1.193 and the raw intercept is -3.193.
    const double about_mean = -0.5 * quadratic + std::log(stats.priors[c]);
    model.intercepts_about_mean.push_back(about_mean);
    model.intercepts.push_back(about_mean - at_mean);
  }
  // The statistics are moved out only here, because the loops above still read the priors and
  // means.
  model.priors = std::move(stats.priors);
  model.classes = std::move(stats.classes);
  model.class_means = std::move(stats.means);
  model.n_features = p;
  return model;
}

namespace {

// Each row of log posteriors (up to a per-row constant) as shares summing to 1, the largest
// taken out before exp so that none overflows.
Matrix posterior_shares(Matrix log_posterior) {
  for (std::size_t i = 0; i < log_posterior.rows(); ++i) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < log_posterior.cols(); ++c) top = std::max(top, log_posterior(i, c));
    double total = 0.0;
    for (std::size_t c = 0; c < log_posterior.cols(); ++c) {
      // The largest entry becomes exp(0) = 1, so with a finite top the total is at least 1 and the
      // division is well defined. Log values -1000 and -1001 give 1 and 0.368, hence shares 0.731
      // and 0.269, where a direct exp would give 0 for both.
      log_posterior(i, c) = std::exp(log_posterior(i, c) - top);
      total += log_posterior(i, c);
    }
    for (std::size_t c = 0; c < log_posterior.cols(); ++c) log_posterior(i, c) /= total;
  }
  return log_posterior;
}

}  // namespace

Result<Matrix, MlError> FittedLinearDiscriminant::decision_function(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  Matrix scores(x.rows, classes.size());
  auto out = map_of(scores);
  RowMajor rows = internal::copy_of(x);
  // The rows are centred on the overall mean, so the intercept added below must be
  // intercepts_about_mean; using the raw-x intercepts here would count the mean twice.
  rows.rowwise() -= Eigen::Map<const Eigen::RowVectorXd>(overall_mean.data(),
                                                         static_cast<Eigen::Index>(overall_mean.size()));
  out.noalias() = rows * map_of(coefficients).transpose();
  for (std::size_t c = 0; c < classes.size(); ++c) {
    out.col(static_cast<Eigen::Index>(c)).array() += intercepts_about_mean[c];
  }
  return scores;
}

// The optional is filled on both paths, with either the shares or the error.
std::optional<Result<Matrix, MlError>> FittedLinearDiscriminant::class_probabilities(MatrixView x) const {
  auto scores = decision_function(x);
  if (!scores) return unexpected(std::move(scores.error()));
  return posterior_shares(std::move(*scores));
}

Result<std::vector<double>, MlError> FittedLinearDiscriminant::predict(MatrixView x) const {
  auto scores = decision_function(x);
  if (!scores) return unexpected(scores.error());
  // Turning scores into shares keeps their order within a row, so the labels are read from the
  // scores directly.
  return first_maximum_labels(*scores, classes);
}

Result<FittedQuadraticDiscriminant, MlError> fit_qda(const QdaConfig& config, MatrixView x,
                                                     VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const ClassGroups groups = group_by_class(y);
  const std::size_t k = groups.size(), p = x.cols;
  if (k < 2) return unexpected(MlError::invalid_input("QDA requires at least 2 classes"));
  ClassStats stats = class_stats(x, groups);

  FittedQuadraticDiscriminant model;
  std::vector<linalg::SymmetricEigen> spectra;
  double largest = 0.0;
  // This first pass over the classes builds the covariances and finds the largest eigenvalue among
  // them all. The floor depends on that value, so no precision can be computed until the pass is
  // complete.
  for (std::size_t c = 0; c < k; ++c) {
    const auto& block = stats.centred[c];
    const auto rows = static_cast<double>(block.rows());
    Matrix v(p, p);
    // A class with one row has a centred block of zeros; dividing by 1 instead of 0 gives it a
    // zero covariance rather than NaN.
    map_of(v).noalias() = block.transpose() * block / (block.rows() > 1 ? rows - 1.0 : 1.0);
    if (p > 0 && config.reg_param > 0.0) {
      // Adds a share of the average variance to the diagonal without shrinking the rest: variances
      // 4 and 2 with reg_param 0.1 give tau = 0.3 and become 4.3 and 2.3. A zero covariance has
      // tau = 0 and is left to the eigenvalue floor below.
      const double tau = map_of(v).trace() / static_cast<double>(p) * config.reg_param;
      map_of(v).diagonal().array() += tau;
    }
    auto spectrum = linalg::symmetric_eigen(v.view());
    if (spectrum) {
      for (double lambda : spectrum->values) {
        if (lambda > largest) largest = lambda;
      }
    }
    // A failed decomposition still takes a slot, so that spectra[c] stays aligned with class c;
    // the size test in the second pass then sends that class down the pseudo-inverse branch.
    spectra.push_back(spectrum ? std::move(*spectrum) : linalg::SymmetricEigen{});
    model.covariances.push_back(std::move(v));
  }

  // A singular class covariance would give an infinite log-determinant and NaN posteriors
  // for every row; flooring its spectrum keeps that class's term finite.
  const double floor = std::max(1e-12 * largest, 1e-300);
  for (std::size_t c = 0; c < k; ++c) {
    const Matrix& v = model.covariances[c];
    const auto& spectrum = spectra[c];
    // Eigenvalues that rounding made slightly negative count as below the floor as well.
    const bool singular =
        spectrum.values.size() == p && std::any_of(spectrum.values.begin(), spectrum.values.end(),
                                                   [&](double lambda) { return lambda < floor; });
    if (singular) {
      Matrix precision(p, p);
      const auto q = map_of(spectrum.vectors);
      Eigen::VectorXd inverse(static_cast<Eigen::Index>(p));
      double log_det = 0.0;
      // The inverse and the log-determinant use the same floored eigenvalues, so they describe one
      // matrix. Eigenvalues 2 and 0 with a floor of 2e-12 give inverses 0.5 and 5e11 and a
      // log-determinant of ln(4e-12), about -26.2. The stored covariance is not floored.
      for (std::size_t i = 0; i < p; ++i) {
        const double lambda = std::max(spectrum.values[i], floor);
        inverse(static_cast<Eigen::Index>(i)) = 1.0 / lambda;
        log_det += std::log(lambda);
      }
      map_of(precision).noalias() = q * inverse.asDiagonal() * q.transpose();
      model.precisions.push_back(std::move(precision));
      model.log_determinants.push_back(log_det);
      continue;
    }
    auto precision = linalg::pinv_relative(v.view());
    if (!precision) return unexpected(precision.error());
    const auto [sign, log_det] = linalg::slogdet(v.view());
    model.precisions.push_back(std::move(*precision));
    model.log_determinants.push_back(sign > 0 ? log_det : kMinusInf);
  }
  model.priors = std::move(stats.priors);
  model.classes = std::move(stats.classes);
  model.class_means = std::move(stats.means);
  model.n_features = p;
  return model;
}

Result<void, MlError> FittedQuadraticDiscriminant::check_fitted_values() const {
  // The list is built at run time because the number of covariances and precisions follows the
  // number of classes.
  std::vector<core::FittedPart> parts{{"class means", class_means.values()}};
  for (const Matrix& c : covariances) parts.push_back({"class covariances", c.values()});
  for (const Matrix& c : precisions) parts.push_back({"precisions", c.values()});
  return core::check_fitted_finite(std::span<const core::FittedPart>(parts));
}

Result<Matrix, MlError> FittedQuadraticDiscriminant::decision_function(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  const std::size_t k = classes.size(), p = n_features;
  Matrix log_posterior(x.rows, k);
  const RowMajor rows = internal::copy_of(x);
  for (std::size_t c = 0; c < k; ++c) {
    // Stored as a matrix rather than a lazy expression, since the next line uses it twice.
    const RowMajor d = rows.rowwise() - map_of(class_means).row(static_cast<Eigen::Index>(c));
    // Computes dᵀPd for each row by multiplying d·P with d entry by entry and summing along the
    // row, which avoids forming a matrix of all row pairs.
    const Eigen::VectorXd q = ((d * map_of(precisions[c])).array() * d.array()).rowwise().sum();
    const double constant = std::log(priors[c]);
    for (std::size_t i = 0; i < x.rows; ++i) {
      // The log prior plus the log of the normal density. The kLn2Pi term is the same for each
      // class and cancels in the shares, but it does affect the returned scores.
      log_posterior(i, c) =
          constant + -0.5 * (q(static_cast<Eigen::Index>(i)) + log_determinants[c] +
                             static_cast<double>(p) * kLn2Pi);
    }
  }
  return log_posterior;
}

Result<Matrix, MlError> FittedQuadraticDiscriminant::predict_proba(MatrixView x) const {
  auto scores = decision_function(x);
  if (!scores) return scores;
  return posterior_shares(std::move(*scores));
}

Result<std::vector<double>, MlError> FittedQuadraticDiscriminant::predict(MatrixView x) const {
  // Unlike the linear model, labels are taken from the shares, so classes whose shares round to
  // the same value go to the first of them.
  auto proba = predict_proba(x);
  if (!proba) return unexpected(proba.error());
  return first_maximum_labels(*proba, classes);
}

// The tag type selects the model, and the fit options are accepted but not used by either
// overload.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(LinearDiscriminantAnalysisType,
                                                             const LdaConfig& config, MatrixView x,
                                                             VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_lda(config, x, y));
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(QuadraticDiscriminantAnalysisType,
                                                             const QdaConfig& config, MatrixView x,
                                                             VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_qda(config, x, y));
}

}  // namespace verided::ml::misc

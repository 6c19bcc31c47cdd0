#include "ml/svm/linear_svm.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/svm/svc.hpp"

namespace verided::ml::svm {
namespace {

double score_row(MatrixView x, std::size_t r, std::span<const double> w, double b) {
  double s = 0.0;
  for (std::size_t c = 0; c < w.size(); ++c) s += x(r, c) * w[c];
  return s + b;
}

// One hinge-loss machine on labels ±1: w and b after the epochs.
void train_hinge(MatrixView x, const std::vector<double>& labels, const LinearSvcConfig& config,
                 std::span<double> w, double& b) {
  const std::size_t n = x.rows, p = x.cols;
  const double nf = static_cast<double>(n);
  const double eta = 1.0 / (nf * config.C + 1.0);
  std::vector<double> g(p);
  for (std::uint64_t epoch = 0; epoch < config.max_iter; ++epoch) {
    for (std::size_t c = 0; c < p; ++c) g[c] = w[c] / config.C;
    double gb = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      if (labels[k] * score_row(x, k, w, b) < 1.0) {
        for (std::size_t c = 0; c < p; ++c) g[c] += x(k, c) * (-labels[k]) / nf;
        gb -= labels[k] / nf;
      }
    }
    double sq = gb * gb;
    for (const double v : g) sq += v * v;
    const double norm = std::sqrt(sq);
    for (std::size_t c = 0; c < p; ++c) w[c] -= eta * g[c];
    b -= eta * gb;
    if (norm < config.tol) break;
  }
}

}  // namespace

Result<std::vector<double>, MlError> LinearSvcModel::predict(MatrixView x) const {
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  std::vector<double> out(x.rows);
  for (std::size_t r = 0; r < x.rows; ++r) {
    if (weights_.rows() == 1) {
      out[r] = score_row(x, r, weights_.row(0), intercepts_[0]) >= 0.0 ? classes_.back()
                                                                       : classes_.front();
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

Result<LinearSvcModel, MlError> LinearSVC::fit(MatrixView x, VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config_.C); !ok) return std::unexpected(ok.error());
  std::vector<double> classes = distinct_classes(y);
  if (classes.size() < 2)
    return std::unexpected(MlError::invalid_input("LinearSVC requires at least 2 classes"));
  // Two classes: one machine with the largest class positive. More: one per class.
  const std::vector<double> positives =
      classes.size() == 2 ? std::vector<double>{classes.back()} : classes;
  Matrix weights(positives.size(), x.cols, 0.0);
  std::vector<double> intercepts(positives.size(), 0.0);
  std::vector<double> labels(x.rows);
  for (std::size_t m = 0; m < positives.size(); ++m) {
    for (std::size_t k = 0; k < x.rows; ++k)
      labels[k] = std::abs(y[k] - positives[m]) < 1e-10 ? 1.0 : -1.0;
    std::span<double> w = weights.values().subspan(m * x.cols, x.cols);
    train_hinge(x, labels, config_, w, intercepts[m]);
  }
  return LinearSvcModel(std::move(classes), std::move(weights), std::move(intercepts));
}

Result<std::unique_ptr<core::FittedModel>, MlError> LinearSVC::fit(
    MatrixView x, VectorView y, const core::FitOptions&) const {
  auto model = fit(x, y);
  if (!model) return std::unexpected(model.error());
  return std::make_unique<LinearSvcModel>(std::move(*model));
}

Result<std::unique_ptr<core::Estimator>, MlError> LinearSVC::with_params(
    const core::ParamMap& map) const {
  LinearSvcConfig next = config_;
  if (auto ok = next.apply(map); !ok) return std::unexpected(ok.error());
  return std::make_unique<LinearSVC>(next);
}

Result<LinearSvrModel, MlError> LinearSVR::fit(MatrixView x, VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config_.C); !ok) return std::unexpected(ok.error());
  if (!(config_.epsilon >= 0.0))
    return std::unexpected(MlError::invalid_parameter("epsilon", "must be >= 0"));
  const std::size_t n = x.rows, p = x.cols;
  const double nf = static_cast<double>(n);
  const double eta = 1.0 / (nf + 1.0 / config_.C);
  std::vector<double> w(p, 0.0), g(p);
  double b = 0.0;
  for (std::uint64_t epoch = 0; epoch < config_.max_iter; ++epoch) {
    for (std::size_t c = 0; c < p; ++c) g[c] = w[c] / config_.C;
    double gb = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double r = y[k] - score_row(x, k, w, b);
      if (r > config_.epsilon) {
        for (std::size_t c = 0; c < p; ++c) g[c] -= x(k, c) / nf;
        gb -= 1.0 / nf;
      } else if (r < -config_.epsilon) {
        for (std::size_t c = 0; c < p; ++c) g[c] += x(k, c) / nf;
        gb += 1.0 / nf;
      }
    }
    double sq = gb * gb;
    for (const double v : g) sq += v * v;
    const double norm = std::sqrt(sq);
    for (std::size_t c = 0; c < p; ++c) w[c] -= eta * g[c];
    b -= eta * gb;
    if (norm < config_.tol) break;
  }
  return LinearSvrModel(std::move(w), b);
}

Result<std::unique_ptr<core::FittedModel>, MlError> LinearSVR::fit(
    MatrixView x, VectorView y, const core::FitOptions&) const {
  auto model = fit(x, y);
  if (!model) return std::unexpected(model.error());
  return std::make_unique<LinearSvrModel>(std::move(*model));
}

Result<std::unique_ptr<core::Estimator>, MlError> LinearSVR::with_params(
    const core::ParamMap& map) const {
  LinearSvrConfig next = config_;
  if (auto ok = next.apply(map); !ok) return std::unexpected(ok.error());
  return std::make_unique<LinearSVR>(next);
}

}  // namespace verided::ml::svm

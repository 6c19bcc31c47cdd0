#include "ml/preprocessing/iterative_imputer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ml/core/interrupt.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::is_missing;

constexpr double kPivotFloor = 1e-15;

// w solving (A + 1e-8·I) w = v by Gaussian elimination with partial pivoting; a pivot or
// diagonal below 1e-15 leaves its column uneliminated and its coefficient 0.
std::vector<double> solve_ridge_normal_equations(std::vector<std::vector<double>> a,
                                                 std::vector<double> v) {
  const std::size_t p = v.size();
  for (std::size_t i = 0; i < p; ++i) a[i][i] += 1e-8;
  for (std::size_t i = 0; i < p; ++i) {
    std::size_t pivot = i;
    for (std::size_t r = i + 1; r < p; ++r) {
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    }
    std::swap(a[i], a[pivot]);
    std::swap(v[i], v[pivot]);
    if (std::fabs(a[i][i]) < kPivotFloor) continue;
    for (std::size_t r = i + 1; r < p; ++r) {
      const double factor = a[r][i] / a[i][i];
      for (std::size_t c = i; c < p; ++c) a[r][c] -= factor * a[i][c];
      v[r] -= factor * v[i];
    }
  }
  std::vector<double> w(p, 0.0);
  for (std::size_t i = p; i-- > 0;) {
    if (std::fabs(a[i][i]) <= kPivotFloor) continue;
    double rhs = v[i];
    for (std::size_t j = i + 1; j < p; ++j) rhs -= a[i][j] * w[j];
    w[i] = rhs / a[i][i];
  }
  return w;
}

// Least squares of the targets on the feature columns of F over the training rows.
ColumnModel fit_column(const Matrix& f, MatrixView x, std::size_t target,
                       const std::vector<std::size_t>& rows, std::vector<std::size_t> features) {
  const std::size_t p = features.size();
  const double n = static_cast<double>(rows.size());
  std::vector<double> x_mean(p, 0.0);
  double y_mean = 0.0;
  for (std::size_t r : rows) {
    for (std::size_t k = 0; k < p; ++k) x_mean[k] += f(r, features[k]);
    y_mean += x(r, target);
  }
  for (double& m : x_mean) m /= n;
  y_mean /= n;
  std::vector<std::vector<double>> a(p, std::vector<double>(p, 0.0));
  std::vector<double> v(p, 0.0), centred(p);
  for (std::size_t r : rows) {
    for (std::size_t k = 0; k < p; ++k) centred[k] = f(r, features[k]) - x_mean[k];
    const double yc = x(r, target) - y_mean;
    for (std::size_t k = 0; k < p; ++k) {
      for (std::size_t l = 0; l < p; ++l) a[k][l] += centred[k] * centred[l];
      v[k] += centred[k] * yc;
    }
  }
  ColumnModel model;
  model.coef = solve_ridge_normal_equations(std::move(a), std::move(v));
  model.intercept = y_mean;
  for (std::size_t k = 0; k < p; ++k) model.intercept -= x_mean[k] * model.coef[k];
  model.feature_indices = std::move(features);
  return model;
}

double predict_cell(const ColumnModel& model, const Matrix& f, std::size_t r) {
  double value = model.intercept;
  for (std::size_t k = 0; k < model.coef.size(); ++k) {
    value += model.coef[k] * f(r, model.feature_indices[k]);
  }
  return value;
}

// The largest |a - b| over all cells, NaN differences ignored.
double largest_change(const Matrix& a, const Matrix& b) {
  double change = 0.0;
  for (std::size_t k = 0; k < a.values().size(); ++k) {
    const double diff = std::fabs(a.values()[k] - b.values()[k]);
    if (diff > change) change = diff;
  }
  return change;
}

Matrix initial_fill(MatrixView x, const std::vector<double>& statistics, double marker) {
  Matrix f = Matrix::copy_of(x);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      if (is_missing(x(i, j), marker)) f(i, j) = statistics[j];
    }
  }
  return f;
}

}  // namespace

Result<FittedIterativeImputer, MlError> IterativeImputer::fit(MatrixView x) const {
  FittedIterativeImputer fitted;
  fitted.missing_value = missing_value;
  fitted.n_features = x.cols;
  fitted.max_iter = max_iter;
  fitted.tol = tol;
  const std::size_t d = x.cols;
  if (d == 0) return fitted;

  fitted.statistics.resize(d);
  std::vector<bool> incomplete(d, false);
  for (std::size_t j = 0; j < d; ++j) {
    std::vector<double> present;
    for (std::size_t i = 0; i < x.rows; ++i) {
      if (is_missing(x(i, j), missing_value)) {
        incomplete[j] = true;
      } else {
        present.push_back(x(i, j));
      }
    }
    if (present.empty()) {
      return std::unexpected(
          MlError::invalid_input(fmt::format("all values in feature {} are missing", j)));
    }
    if (initial_strategy == InitialStrategy::Mean) {
      double sum = 0.0;
      for (double v : present) sum += v;
      fitted.statistics[j] = sum / static_cast<double>(present.size());
    } else {
      std::stable_sort(present.begin(), present.end(), [](double a, double b) { return a < b; });
      const std::size_t k = present.size();
      fitted.statistics[j] = k % 2 == 1 ? present[k / 2] : (present[k / 2 - 1] + present[k / 2]) * 0.5;
    }
  }
  fitted.models.assign(d, std::nullopt);
  if (std::none_of(incomplete.begin(), incomplete.end(), [](bool b) { return b; })) return fitted;

  Matrix f = initial_fill(x, fitted.statistics, missing_value);
  for (std::size_t round = 0; round < max_iter; ++round) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(round));
    const Matrix previous = f;
    for (std::size_t c = 0; c < d; ++c) {
      if (!incomplete[c]) continue;
      std::vector<std::size_t> train_rows, predict_rows;
      for (std::size_t r = 0; r < x.rows; ++r) {
        (is_missing(x(r, c), missing_value) ? predict_rows : train_rows).push_back(r);
      }
      if (train_rows.size() < 2 || d < 2) continue;
      std::vector<std::size_t> features;
      for (std::size_t k = 0; k < d; ++k) {
        if (k != c) features.push_back(k);
      }
      ColumnModel model = fit_column(f, x, c, train_rows, std::move(features));
      for (std::size_t r : predict_rows) f(r, c) = predict_cell(model, f, r);
      fitted.models[c] = std::move(model);
    }
    if (tol > largest_change(f, previous)) break;
  }
  return fitted;
}

Result<Matrix, MlError> FittedIterativeImputer::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  Matrix f = initial_fill(x, statistics, missing_value);
  for (std::size_t round = 0; round < max_iter; ++round) {
    const Matrix previous = f;
    for (std::size_t c = 0; c < models.size(); ++c) {
      if (!models[c]) continue;
      for (std::size_t r = 0; r < x.rows; ++r) {
        if (is_missing(x(r, c), missing_value)) f(r, c) = predict_cell(*models[c], f, r);
      }
    }
    if (tol > largest_change(f, previous)) break;
  }
  return f;
}

}  // namespace verided::ml::preprocessing

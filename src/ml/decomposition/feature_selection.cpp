#include "ml/decomposition/feature_selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <span>

#include <fmt/format.h>

#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/special_functions.hpp"
#include "ml/decomposition/internal/dense.hpp"

namespace verided::ml::decomposition {

namespace {

// Row indices per class (each distinct label), classes in ascending label order, rows in order.
std::vector<std::vector<std::size_t>> classes_of(VectorView y) {
  core::ClassGroups groups = core::group_by_class(y);
  std::vector<std::vector<std::size_t>> out;
  out.reserve(groups.size());
  for (auto& [label, rows] : groups) out.push_back(std::move(rows));
  return out;
}

bool column_finite(MatrixView x, std::size_t j) {
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (!std::isfinite(x(i, j))) return false;
  }
  return true;
}

// Of a finite column.
double largest_magnitude(MatrixView x, std::size_t j) {
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) largest = std::max(largest, std::fabs(x(i, j)));
  return largest;
}

// The power of two that brings a column whose largest magnitude is `largest` within [-1, 1]:
// scaling by it is exact, and rows near the largest double can then be centred and summed
// without overflowing.
int unit_exponent(double largest) {
  return largest > 0.0 ? std::ilogb(largest) + 1 : 0;
}

// Column j centred and divided by its own spread. The F statistics do not move with a
// column's scale or offset, so taken on these unit columns they are those of the rows as
// given, while the sums of squares of columns of 1e154, of 1e-200 or of timestamps of 1e9
// stay finite and keep their digits. A constant column is all zeros; one holding NaN or an
// infinity is kept as it is, so that its score is NaN.
std::vector<double> unit_column(MatrixView x, std::size_t j) {
  std::vector<double> v(x.rows);
  if (!column_finite(x, j)) {
    for (std::size_t i = 0; i < x.rows; ++i) v[i] = x(i, j);
    return v;
  }
  const int exponent = unit_exponent(largest_magnitude(x, j));
  for (std::size_t i = 0; i < x.rows; ++i) v[i] = std::ldexp(x(i, j), -exponent);
  const MatrixView column(v.data(), v.size(), 1, 1, 1);
  const double centre = core::column_centres(column)[0];
  const double spread = core::spread_about(column, 0, centre);
  for (double& e : v) e = spread > 0.0 ? (e - centre) / spread : 0.0;
  return v;
}

// The non-finite rule's error when a column of finite values scores an infinity.
Result<void, MlError> finite_where_rows_are(MatrixView x, const std::vector<double>& scores) {
  for (std::size_t j = 0; j < x.cols; ++j) {
    if (std::isfinite(scores[j]) || !column_finite(x, j)) continue;
    return core::check_fitted_finite({{"chi2 scores", std::span<const double>(&scores[j], 1)}});
  }
  return {};
}

// The mean of a class's values as its first value plus the mean offset from it: exact for a
// class whose values are all equal, so that it leaves no spread within the class.
double class_mean(const std::vector<double>& z, const std::vector<std::size_t>& rows) {
  const double first = z[rows.front()];
  double offset = 0.0;
  for (std::size_t i : rows) offset += z[i] - first;
  return first + offset / static_cast<double>(rows.size());
}

}  // namespace

Result<UnivariateScores, MlError> f_classif(MatrixView x, VectorView y) {
  if (auto shape = core::check_x_y(x, y); !shape) return unexpected(shape.error());
  const auto classes = classes_of(y);
  if (classes.size() < 2)
    return unexpected(MlError::invalid_input("f_classif requires at least 2 classes"));
  const double n = static_cast<double>(x.rows), c = static_cast<double>(classes.size());
  const double dfb = c - 1.0, dfw = n - c;
  UnivariateScores out{std::vector<double>(x.cols), std::vector<double>(x.cols)};
  for (std::size_t j = 0; j < x.cols; ++j) {
    const std::vector<double> z = unit_column(x, j);
    double mean = 0.0;
    for (double v : z) mean += v;
    mean /= n;
    double ssb = 0.0, ssw = 0.0;
    for (const auto& rows : classes) {
      const double centre = class_mean(z, rows);
      for (std::size_t i : rows) ssw += (z[i] - centre) * (z[i] - centre);
      ssb += (centre - mean) * (centre - mean) * static_cast<double>(rows.size());
    }
    if (x.rows == classes.size() || ssw == 0.0) {
      const bool spread = ssb > 0.0;
      out.scores[j] = spread ? std::numeric_limits<double>::infinity() : 0.0;
      out.pvalues[j] = spread ? 0.0 : 1.0;
    } else {
      const double f = (ssb / dfb) / (ssw / dfw);
      out.scores[j] = f;
      out.pvalues[j] = core::f_distribution_sf(f, dfb, dfw);
    }
  }
  return out;
}

Result<UnivariateScores, MlError> f_regression(MatrixView x, VectorView y) {
  if (auto shape = core::check_x_y(x, y); !shape) return unexpected(shape.error());
  if (x.rows <= 2)
    return unexpected(MlError::invalid_input("f_regression requires at least 3 samples"));
  const double n = static_cast<double>(x.rows);
  // The correlation does not move with the target's scale either.
  const std::vector<double> yu = unit_column(MatrixView(y.data, y.size, 1, y.stride, 1), 0);
  double y_mean = 0.0;
  for (double v : yu) y_mean += v;
  y_mean /= n;
  std::vector<double> yc(y.size);
  double ssy = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) {
    yc[i] = yu[i] - y_mean;
    ssy += yc[i] * yc[i];
  }
  UnivariateScores out{std::vector<double>(x.cols, 0.0), std::vector<double>(x.cols, 1.0)};
  if (ssy == 0.0) return out;
  for (std::size_t j = 0; j < x.cols; ++j) {
    const std::vector<double> z = unit_column(x, j);
    double mean = 0.0;
    for (double v : z) mean += v;
    mean /= n;
    double ssx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double d = z[i] - mean;
      ssx += d * d;
      sxy += yc[i] * d;
    }
    if (ssx == 0.0) continue;
    const double r = sxy / std::sqrt(ssy * ssx);
    const double f = r * r / std::max(1.0 - r * r, 1e-15) * (n - 2.0);
    out.scores[j] = f;
    out.pvalues[j] = core::f_distribution_sf(f, 1.0, n - 2.0);
  }
  return out;
}

Result<UnivariateScores, MlError> chi2(MatrixView x, VectorView y) {
  if (auto shape = core::check_x_y(x, y); !shape) return unexpected(shape.error());
  if (auto sign = core::check_non_negative(x, "chi2 input"); !sign) return unexpected(sign.error());
  const auto classes = classes_of(y);
  const std::size_t c = classes.size(), p = x.cols;
  // The statistic grows with a column's scale: it is taken on each column over a power of
  // two (exact), so that the sums of rows of 1e308 and the squares of sums of 1e154 stay
  // finite, and scaled back.
  std::vector<int> exponents(p);
  for (std::size_t j = 0; j < p; ++j) {
    exponents[j] = column_finite(x, j) ? unit_exponent(largest_magnitude(x, j)) : 0;
  }
  Matrix observed(c, p);
  for (std::size_t k = 0; k < c; ++k) {
    for (std::size_t i : classes[k]) {
      for (std::size_t j = 0; j < p; ++j) observed(k, j) += std::ldexp(x(i, j), -exponents[j]);
    }
  }
  // The expected sum of a feature over a class is its total share by class size: the
  // classes are the categories of the test, so a class of many rows expects more of every
  // feature, whatever the other features of its rows add up to.
  std::vector<double> feature_totals(p, 0.0), class_shares(c, 0.0);
  for (std::size_t k = 0; k < c; ++k) {
    class_shares[k] = static_cast<double>(classes[k].size()) / static_cast<double>(x.rows);
    for (std::size_t j = 0; j < p; ++j) feature_totals[j] += observed(k, j);
  }
  UnivariateScores out{std::vector<double>(p), std::vector<double>(p)};
  for (std::size_t j = 0; j < p; ++j) {
    double statistic = 0.0;
    for (std::size_t k = 0; k < c; ++k) {
      const double expected = class_shares[k] * feature_totals[j];
      if (expected > 0.0) {
        statistic += (observed(k, j) - expected) * (observed(k, j) - expected) / expected;
      }
    }
    out.scores[j] = std::ldexp(statistic, exponents[j]);
    out.pvalues[j] = core::chi2_sf(out.scores[j], static_cast<double>(c) - 1.0);
  }
  // A statistic beyond the largest double of finite rows is no score to rank by.
  if (auto ok = finite_where_rows_are(x, out.scores); !ok) return unexpected(ok.error());
  return out;
}

Result<FittedSelectKBest, MlError> SelectKBest::fit(MatrixView x, VectorView y) const {
  if (k == 0) return unexpected(MlError::invalid_parameter("k", "must be >= 1"));
  if (k > x.cols) {
    return unexpected(MlError::invalid_parameter(
        "k", fmt::format("must be <= n_features ({}), got {}", x.cols, k)));
  }
  auto tested = score_func == ScoreFunc::FClassif      ? f_classif(x, y)
                : score_func == ScoreFunc::FRegression ? f_regression(x, y)
                                                       : chi2(x, y);
  if (!tested) return unexpected(tested.error());
  std::vector<std::size_t> order(x.cols);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto& scores = tested->scores;
  // NaN scores sort after every number, so the order is total and the sort well defined.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (std::isnan(scores[a])) return false;
    if (std::isnan(scores[b])) return true;
    return scores[a] > scores[b];
  });
  FittedSelectKBest fitted;
  fitted.selected.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
  std::sort(fitted.selected.begin(), fitted.selected.end());
  fitted.scores = std::move(tested->scores);
  fitted.pvalues = std::move(tested->pvalues);
  return fitted;
}

Result<Matrix, MlError> SelectKBest::transform(const FittedSelectKBest& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.scores.size(), x.cols); !shape) {
    return unexpected(shape.error());
  }
  Matrix out(x.rows, fitted.selected.size());
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t t = 0; t < fitted.selected.size(); ++t) out(i, t) = x(i, fitted.selected[t]);
  }
  return out;
}

namespace feature_selection {
std::optional<ScoreFunc> score_func_from_name(std::string_view name) {
  if (name == "f_classif") return ScoreFunc::FClassif;
  if (name == "f_regression") return ScoreFunc::FRegression;
  if (name == "chi2") return ScoreFunc::Chi2;
  return std::nullopt;
}
}  // namespace feature_selection

}  // namespace verided::ml::decomposition

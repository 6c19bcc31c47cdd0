#include "ml/preprocessing/transforms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/special_functions.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::check_columns;

constexpr double kLogBranch = 1e-10;
constexpr double kInf = std::numeric_limits<double>::infinity();

double population_variance(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double squares = 0.0;
  for (double x : v) squares += (x - mean) * (x - mean);
  return squares / static_cast<double>(v.size());
}

// ln var, -inf without spread; a NaN spread stays NaN.
double log_of_variance(double var) {
  return var > 0.0 ? std::log(var) : (var <= 0.0 ? -kInf : var);
}

// ln of the population variance with the values taken relative to their largest magnitude,
// m: ln var = 2·ln m + ln var(v / m). Transformed values of 1e154 and more have squares
// beyond the double range, and values of 1e-160 and less squares below it; their ratios to
// m have neither. A value beyond the double range is a spread beyond it too: +inf (NaN for a
// NaN value).
double log_relative_variance(const std::vector<double>& v) {
  double largest = 0.0;
  for (double x : v) {
    if (std::isnan(x)) return x;
    largest = std::max(largest, std::fabs(x));
  }
  if (largest == kInf) return kInf;
  if (largest == 0.0) return -kInf;
  std::vector<double> relative(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) relative[i] = v[i] / largest;
  return log_of_variance(population_variance(relative)) + 2.0 * std::log(largest);
}

// ln var of the values: the plain variance on ordinary scales, the relative form where the
// plain squares overflow or fall towards the bottom of the double range.
double log_variance(const std::vector<double>& v) {
  constexpr double kSmallest = 1e-280;
  const double var = population_variance(v);
  if (var >= kSmallest && var < kInf) return std::log(var);
  return log_relative_variance(v);
}

// n/2·ln(var) − (λ − 1)·S, +inf without spread; a NaN spread stays NaN and never wins.
double objective_of(std::size_t n, double log_var, double lambda, double jacobian_sum) {
  if (std::isnan(log_var)) return log_var;
  if (log_var == -kInf) return kInf;
  return static_cast<double>(n) * 0.5 * log_var - (lambda - 1.0) * jacobian_sum;
}

// The objective of one λ with the transform applied to each value.
template <class Transform>
double neg_log_likelihood(const std::vector<double>& column, double lambda, Transform transform,
                          double jacobian_sum) {
  std::vector<double> y(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) y[i] = transform(column[i], lambda);
  return objective_of(column.size(), log_variance(y), lambda, jacobian_sum);
}

// ln of the population variance of (b^p − 1)/p (ln b when |p| < 1e-10) from l = ln b. The
// shift by 1/p drops out and each power is taken relative to the largest, as
// expm1(p·l − max p·l), so neither a large |p| (powers beyond the double range, or all
// within rounding of 1/p) nor a small one loses the spread; -inf without spread.
double log_power_variance(const std::vector<double>& logs, double p) {
  if (std::fabs(p) < kLogBranch) return log_of_variance(population_variance(logs));
  double top = -kInf;
  for (double l : logs) top = std::max(top, p * l);
  std::vector<double> d(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) d[i] = std::expm1(p * logs[i] - top);
  return log_of_variance(population_variance(d)) + 2.0 * top - 2.0 * std::log(std::fabs(p));
}

// A column prepared for the λ search. Yeo-Johnson's objective is computed from the
// transformed values, as scikit-learn computes it; Box-Cox's from ln x in the stable form
// above, as scipy computes it, so a λ far from zero where every x^λ lies within rounding of
// 1 (or beyond the double range) is still found.
struct PreparedColumn {
  const std::vector<double>& values;
  PowerMethod method;
  double jacobian = 0.0;
  std::vector<double> logs;  // ln x, Box-Cox only

  double operator()(double lambda) const {
    if (method == PowerMethod::YeoJohnson)
      return neg_log_likelihood(values, lambda, yeo_johnson, jacobian);
    return objective_of(values.size(), log_power_variance(logs, lambda), lambda, jacobian);
  }
};

double yeo_johnson_jacobian(const std::vector<double>& column) {
  double s = 0.0;
  for (double c : column) s += (std::signbit(c) ? -1.0 : 1.0) * std::log1p(std::fabs(c));
  return s;
}

double box_cox_jacobian(const std::vector<double>& column) {
  double s = 0.0;
  for (double c : column) s += std::log(c);
  return s;
}

PreparedColumn prepared(PowerMethod method, const std::vector<double>& column) {
  PreparedColumn out{column, method};
  if (method == PowerMethod::YeoJohnson) {
    out.jacobian = yeo_johnson_jacobian(column);
    return out;
  }
  out.jacobian = box_cox_jacobian(column);
  out.logs.reserve(column.size());
  for (double v : column) out.logs.push_back(std::log(v));
  return out;
}

// Brent's minimisation of f inside [lo, hi] from the point x (golden sections with
// parabolic steps), to the relative tolerance of scipy's brent (1.48e-8). NaN counts as
// +inf. Returns the point with the least value seen, x itself when nothing beats it.
template <class Objective>
double brent_minimum(Objective f, double lo, double hi, double x, double fx) {
  constexpr double kGolden = 0.3819660112501051;
  constexpr double kRelative = 1.48e-8;
  constexpr double kAbsolute = 1e-11;
  const auto value = [&](double at) {
    const double v = f(at);
    return std::isnan(v) ? kInf : v;
  };
  double w = x, v = x, fw = fx, fv = fx, step = 0.0, before = 0.0;
  for (int iteration = 0; iteration < 500; ++iteration) {
    const double mid = 0.5 * (lo + hi);
    const double tol = kRelative * std::fabs(x) + kAbsolute;
    if (std::fabs(x - mid) <= 2.0 * tol - 0.5 * (hi - lo)) break;
    bool golden = true;
    if (std::fabs(before) > tol) {
      double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double older = before;
      before = step;
      if (std::isfinite(p) && std::fabs(p) < std::fabs(0.5 * q * older) && p > q * (lo - x) &&
          p < q * (hi - x)) {
        step = p / q;
        const double u = x + step;
        if (u - lo < 2.0 * tol || hi - u < 2.0 * tol) step = x < mid ? tol : -tol;
        golden = false;
      }
    }
    if (golden) {
      before = (x < mid ? hi : lo) - x;
      step = kGolden * before;
    }
    const double u = x + (std::fabs(step) >= tol ? step : (step > 0.0 ? tol : -tol));
    const double fu = value(u);
    if (fu <= fx) {
      (u < x ? hi : lo) = x;
      v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
    } else {
      (u < x ? lo : hi) = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw, w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  return x;
}

// The unit of the λ search for a Yeo-Johnson column. The transform bends the column by
// λ·ln(1 + |c|): a column whose largest ln(1 + |c|), L, is tiny (rows of 1e-16 and less) is a
// straight line for every λ of [-5, 5], its objective flat to rounding there, and its best
// λ lies near 1/L, where λ·c is of order 1 (the transform is then (exp(λ·c) - 1)/λ). Such a
// column is searched in steps of 1/L, so the search sees the same objective as on the
// unscaled rows; other columns (and Box-Cox, whose objective does not move with a scale)
// keep the unit 1.
double lambda_unit(PowerMethod method, const std::vector<double>& column) {
  constexpr double kFlat = 1e-4;
  if (method != PowerMethod::YeoJohnson) return 1.0;
  double largest = 0.0;
  for (double c : column) largest = std::max(largest, std::log1p(std::fabs(c)));
  return largest > 0.0 && largest < kFlat ? 1.0 / largest : 1.0;
}

// λ where the objective is least: the best point of a grid of steps of 0.1 units over
// [-5, 5] units brackets it with its neighbours; a best point at an end of the grid walks on
// outward in doubling steps while the objective falls (flat likelihoods of data far from
// zero peak far out), and Brent's method then finds the minimum inside the bracket.
template <class Objective>
double search_lambda(Objective objective, double unit) {
  const double step_size = 0.1 * unit;
  double best = kInf, chosen = 1.0;
  for (double g = -5.0; g <= 5.0; g += 0.1) {
    const double lambda = g * unit;
    const double value = objective(lambda);
    if (value < best) {
      best = value;
      chosen = lambda;
    }
  }
  if (!(best < kInf)) return chosen;
  double lo = chosen - step_size, hi = chosen + step_size;
  const double outward = chosen < (-5.0 + 0.05) * unit  ? -1.0
                         : chosen > (5.0 - 0.05) * unit ? 1.0
                                                        : 0.0;
  for (double step = step_size; outward != 0.0 && step < 1e6 * unit; step *= 2.0) {
    const double next = chosen + outward * step;
    const double value = objective(next);
    (outward < 0.0 ? lo : hi) = next;
    if (!(value < best)) break;
    (outward < 0.0 ? hi : lo) = chosen;
    best = value;
    chosen = next;
  }
  return brent_minimum(objective, lo, hi, chosen, best);
}

double transform_value(PowerMethod method, double v, double lambda) {
  return method == PowerMethod::BoxCox ? box_cox(v, lambda) : yeo_johnson(v, lambda);
}

}  // namespace

// --- PowerTransformer -------------------------------------------------------------------------

// ((1 + v)^λ - 1)/λ as expm1(λ·log1p(v))/λ: the same value, but 1 + v is 1 for every v below
// 1e-16, and the power then loses the whole of the column.
double yeo_johnson(double v, double lambda) {
  if (v >= 0.0) {
    return std::fabs(lambda) < kLogBranch ? std::log1p(v)
                                           : std::expm1(lambda * std::log1p(v)) / lambda;
  }
  return std::fabs(lambda - 2.0) < kLogBranch
             ? -std::log1p(-v)
             : -std::expm1((2.0 - lambda) * std::log1p(-v)) / (2.0 - lambda);
}

double box_cox(double v, double lambda) {
  return std::fabs(lambda) < kLogBranch ? std::log(v) : (std::pow(v, lambda) - 1.0) / lambda;
}

double yeo_johnson_neg_log_likelihood(const std::vector<double>& column, double lambda) {
  return prepared(PowerMethod::YeoJohnson, column)(lambda);
}

double box_cox_neg_log_likelihood(const std::vector<double>& column, double lambda) {
  return prepared(PowerMethod::BoxCox, column)(lambda);
}

Result<FittedPowerTransformer, MlError> PowerTransformer::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  if (method == PowerMethod::BoxCox) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j) {
        if (x(i, j) <= 0.0) {
          return std::unexpected(MlError::invalid_input("Box-Cox requires strictly positive values"));
        }
      }
    }
  }
  if (standardize && x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  FittedPowerTransformer fitted;
  const std::size_t d = x.cols;
  fitted.lambdas.assign(d, 1.0);
  fitted.mean.assign(d, 0.0);
  fitted.std.assign(d, 1.0);
  for (std::size_t j = 0; j < d; ++j) {
    const std::vector<double> column = x.col(j).to_vector();
    // A constant column has no spread under any λ; rounding in its mean would otherwise
    // leave a spurious tiny variance for the search to chase. It keeps λ = 1.
    if (column.empty() || std::all_of(column.begin(), column.end(),
                                      [&](double v) { return v == column[0]; })) {
      if (standardize && !column.empty()) {
        fitted.mean[j] = transform_value(method, column[0], 1.0);
      }
      continue;
    }
    fitted.lambdas[j] = search_lambda(prepared(method, column), lambda_unit(method, column));
    if (standardize) {
      Matrix transformed(column.size(), 1);
      for (std::size_t i = 0; i < column.size(); ++i) {
        transformed(i, 0) = transform_value(method, column[i], fitted.lambdas[j]);
      }
      const auto [mean, sd] = internal::mean_and_deviation(transformed, 0);
      fitted.mean[j] = mean;
      fitted.std[j] = sd == 0.0 ? 1.0 : sd;
    }
  }
  fitted.n_features = d;
  fitted.method = method;
  fitted.standardize = standardize;
  return fitted;
}

Result<Matrix, MlError> FittedPowerTransformer::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      double v = transform_value(method, x(i, j), lambdas[j]);
      if (standardize) v = (v - mean[j]) / std[j];
      out(i, j) = v;
    }
  }
  return out;
}

// --- QuantileTransformer ----------------------------------------------------------------------

Result<FittedQuantileTransformer, MlError> QuantileTransformer::fit(MatrixView x) const {
  // No quantile at all would map every value to 0.5.
  if (n_quantiles == 0) return std::unexpected(MlError::invalid_parameter("n_quantiles", "must be >= 1"));
  if (x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t n = x.rows;
  const std::size_t n_q = std::min(n_quantiles, n);
  FittedQuantileTransformer fitted;
  // A product with the reciprocal, as the grid has always been computed: the last reference
  // may sit one unit in the last place below 1.
  const double h = n_q >= 2 ? 1.0 / static_cast<double>(n_q - 1) : 0.0;
  fitted.references.resize(n_q);
  for (std::size_t k = 0; k < n_q; ++k) fitted.references[k] = static_cast<double>(k) * h;
  fitted.quantiles.resize(x.cols);
  for (std::size_t j = 0; j < x.cols; ++j) {
    std::vector<double> sorted = x.col(j).to_vector();
    std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
    auto& q = fitted.quantiles[j];
    q.resize(n_q);
    for (std::size_t k = 0; k < n_q; ++k) {
      const double pos = fitted.references[k] * static_cast<double>(n - 1);
      const std::size_t lo = std::min(verided::core::saturating_cast<std::size_t>(std::floor(pos)), n - 1);
      const std::size_t hi = std::min(verided::core::saturating_cast<std::size_t>(std::ceil(pos)), n - 1);
      const double f = pos - static_cast<double>(lo);
      q[k] = lo == hi ? sorted[lo] : f * sorted[hi] + (1.0 - f) * sorted[lo];
    }
  }
  fitted.n_features = x.cols;
  fitted.output_distribution = output_distribution;
  return fitted;
}

Result<Matrix, MlError> FittedQuantileTransformer::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  const auto& r = references;
  Matrix out(x.rows, x.cols);
  for (std::size_t j = 0; j < x.cols; ++j) {
    const auto& q = quantiles[j];
    const std::size_t len = q.size();
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double v = x(i, j);
      double t;
      if (len == 0) {
        t = 0.5;
      } else if (v <= q[0]) {
        t = r[0];
      } else if (v >= q[len - 1]) {
        t = r[len - 1];
      } else {
        // The last quantile <= v; q[0] <= v < q[len - 1] here, so lo + 1 is in range.
        const std::size_t lo =
            static_cast<std::size_t>(std::upper_bound(q.begin(), q.end(), v) - q.begin()) - 1;
        const std::size_t hi = lo + 1;
        const double diff = q[hi] - q[lo];
        t = std::fabs(diff) < 2.220446049250313e-16 ? (r[lo] + r[hi]) * 0.5
                                                   : r[lo] + (r[hi] - r[lo]) * ((v - q[lo]) / diff);
      }
      if (output_distribution == OutputDistribution::Normal) {
        if (len == 0) {
          t = 0.0;
        } else {
          t = core::inverse_normal_cdf(std::min(std::max(t, 1e-7), 0.9999999));
        }
      }
      out(i, j) = t;
    }
  }
  return out;
}

// --- PolynomialFeatures -----------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxPolynomialColumns = 2147483647;

// C(n, k), or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> binomial(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  unsigned __int128 c = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    // c·(n − i) is divisible by i + 1 (it is C(n, i + 1)·(i + 1)).
    c = c * (n - i) / (i + 1);
    if (c > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint64_t>(c);
}

void polynomial_terms(std::size_t n_features, std::size_t degree, bool interaction_only,
                      std::size_t start, std::size_t current_degree, PolynomialTerm& current,
                      std::vector<PolynomialTerm>& out) {
  if (degree < current_degree) return;
  if (current_degree >= 1) out.push_back(current);
  if (start >= n_features || current_degree == degree) return;
  const std::size_t highest = interaction_only ? 1 : degree - current_degree;
  for (std::size_t f = start; f < n_features; ++f) {
    for (std::size_t e = 1; e <= highest; ++e) {
      current.emplace_back(f, static_cast<int>(e));
      polynomial_terms(n_features, degree, interaction_only, f + 1, current_degree + e, current, out);
      current.pop_back();
    }
  }
}

}  // namespace

std::optional<std::uint64_t> polynomial_output_count(std::size_t n_features, std::size_t degree,
                                                     bool interaction_only, bool include_bias) {
  const std::uint64_t d = n_features;
  std::uint64_t count = 0;
  if (interaction_only) {
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(degree, d); ++k) {
      const auto c = binomial(d, k);
      if (!c || *c > std::numeric_limits<std::uint64_t>::max() - count) return std::nullopt;
      count += *c;
    }
  } else if (d > 0) {
    // Monomials of degree 1..D in d variables: C(d + D, d) − 1.
    if (degree > std::numeric_limits<std::uint64_t>::max() - d) return std::nullopt;
    const auto c = binomial(d + degree, d);
    if (!c) return std::nullopt;
    count = *c - 1;
  }
  if (include_bias) {
    if (count == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    ++count;
  }
  return count;
}

Result<FittedPolynomialFeatures, MlError> PolynomialFeatures::fit(MatrixView x) const {
  if (degree == 0) return std::unexpected(MlError::invalid_parameter("degree", "must be >= 1"));
  const auto count = polynomial_output_count(x.cols, degree, interaction_only, include_bias);
  if (!count || *count > kMaxPolynomialColumns) {
    return std::unexpected(MlError::invalid_parameter(
        "degree", fmt::format("gives more than {} output features for {} input features",
                              kMaxPolynomialColumns, x.cols)));
  }
  FittedPolynomialFeatures fitted;
  try {
    fitted.terms.reserve(static_cast<std::size_t>(*count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(MlError::invalid_input(
        fmt::format("not enough memory for {} polynomial features", *count)));
  }
  if (include_bias) fitted.terms.emplace_back();
  PolynomialTerm current;
  polynomial_terms(x.cols, degree, interaction_only, 0, 0, current, fitted.terms);
  fitted.n_features = x.cols;
  fitted.degree = degree;
  fitted.interaction_only = interaction_only;
  fitted.include_bias = include_bias;
  return fitted;
}

Result<Matrix, MlError> FittedPolynomialFeatures::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t cols = terms.size();
  if (cols != 0 && x.rows > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double) / cols) {
    return std::unexpected(MlError::invalid_input(
        fmt::format("{} rows of {} polynomial features cannot be held", x.rows, cols)));
  }
  Matrix out(x.rows, cols);
  // Row by row: the output is row-major, so each row's terms are written side by side.
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t t = 0; t < cols; ++t) {
      double product = 1.0;
      for (const auto& [f, e] : terms[t]) product *= e == 1 ? x(i, f) : std::pow(x(i, f), static_cast<double>(e));
      out(i, t) = product;
    }
  }
  return out;
}

}  // namespace verided::ml::preprocessing

/*
 * Computes descriptive statistics from read-only spans and matrices, keeping no state between
 * calls. Skewness and kurtosis run through one moment helper and differ in the power and the
 * minimum length. The Spearman matrix replaces each column by its ranks and passes the result to
 * the Pearson routine, whose rules for flat columns therefore hold for both. Unusable input is
 * reported in different ways: an error from the quantile and matrix functions, an empty optional
 * from the shape statistics, a plain 0.0 from the categorical association.
 */
#include "ml/explorer/stats.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "core/saturating.hpp"

namespace verided::ml::explorer {

Result<double, MlError> quantile(std::span<const double> sorted, double p) {
  if (sorted.empty()) return unexpected(MlError::invalid_input("cannot compute quantile of empty slice"));
  // The negated test also rejects a NaN p, which would pass p < 0 || p > 1 and reach the integer
  // casts below.
  if (!(p >= 0.0 && p <= 1.0)) {
    return unexpected(MlError::invalid_parameter("p", "quantile must be in [0, 1]"));
  }
  const std::size_t n = sorted.size();
  if (n == 1) return sorted[0];
  // For 10, 20, 30, 40 and p = 0.25, h is 0.75, so lo = 0, hi = 1 and the result is 0.75 · 20 +
  // 0.25 · 10 = 17.5.
  const double h = p * static_cast<double>(n - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const auto hi = std::min(static_cast<std::size_t>(std::ceil(h)), n - 1);
  const double f = h - static_cast<double>(lo);
  return f * sorted[hi] + (1.0 - f) * sorted[lo];
}

namespace {

struct Moments {
  double mean = 0.0, std = 0.0;
};

Moments moments(std::span<const double> values) {
  const double n = static_cast<double>(values.size());
  Moments m;
  for (double v : values) m.mean += v;
  m.mean /= n;
  double squares = 0.0;
  for (double v : values) squares += (v - m.mean) * (v - m.mean);
  m.std = std::sqrt(squares / n);
  return m;
}

std::optional<double> standardised_moment(std::span<const double> values, int power) {
  const Moments m = moments(values);
  // Stops a division by a vanishing spread. A NaN spread is not below kEps, so NaN input gives
  // NaN, not nullopt.
  if (m.std < kEps) return std::nullopt;
  double sum = 0.0;
  for (double v : values) sum += std::pow((v - m.mean) / m.std, power);
  return sum / static_cast<double>(values.size());
}

}  // namespace

std::optional<double> skewness(std::span<const double> values) {
  if (values.size() < 3) return std::nullopt;
  return standardised_moment(values, 3);
}

std::optional<double> kurtosis(std::span<const double> values) {
  if (values.size() < 4) return std::nullopt;
  auto fourth = standardised_moment(values, 4);
  if (!fourth) return std::nullopt;
  // For 1, 2, 3, 4 the fourth moment is 2.5625 / 1.5625 = 1.64, giving −1.36.
  return *fourth - 3.0;
}

Result<Matrix, MlError> pearson_matrix(MatrixView x) {
  if (x.rows < 2) return unexpected(MlError::invalid_input("Pearson correlation requires at least 2 rows"));
  const std::size_t n = x.rows, c = x.cols;
  const double rows = static_cast<double>(n);
  // Centred columns, copied once so that each pair reads contiguous memory.
  Matrix centred(c, n);
  std::vector<double> mean(c, 0.0), sd(c, 0.0);
  for (std::size_t j = 0; j < c; ++j) {
    for (std::size_t i = 0; i < n; ++i) mean[j] += x(i, j);
    mean[j] /= rows;
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      centred(j, i) = x(i, j) - mean[j];
      squares += centred(j, i) * centred(j, i);
    }
    sd[j] = std::sqrt(squares / rows);
  }
  Matrix r(c, c);
  for (std::size_t i = 0; i < c; ++i) {
    // Set rather than computed, so a constant column has 1.0 here too.
    r(i, i) = 1.0;
    for (std::size_t j = i + 1; j < c; ++j) {
      double value = 0.0;
      // Written as negations so that a NaN deviation enters the branch and shows up as NaN instead
      // of passing for an uncorrelated 0.0.
      if (!(sd[i] < kEps) && !(sd[j] < kEps)) {
        const auto a = centred.row(i), b = centred.row(j);
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += b[k] * a[k];
        value = sum / rows / (sd[i] * sd[j]);
      }
      r(i, j) = r(j, i) = value;
    }
  }
  return r;
}

std::vector<double> rank_average(std::span<const double> column) {
  const std::size_t n = column.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // NaNs must compare equal to each other and greater than numbers; a bare < would not be the
    // strict weak ordering that stable_sort requires.
    if (std::isnan(column[a])) return false;
    return std::isnan(column[b]) || column[a] < column[b];
  });
  std::vector<double> ranks(n);
  for (std::size_t start = 0; start < n;) {
    const double first = column[order[start]];
    std::size_t end = start + 1;
    while (end < n && std::abs(column[order[end]] - first) < kEps) ++end;
    // The mean of the 1-based positions start+1 .. end.
    const double rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
    // Ranks go back to the original row positions: 5, 1, 5 gives 2.5, 1, 2.5.
    for (std::size_t k = start; k < end; ++k) ranks[order[k]] = rank;
    start = end;
  }
  return ranks;
}

Result<Matrix, MlError> spearman_matrix(MatrixView x) {
  if (x.rows < 2) return unexpected(MlError::invalid_input("Spearman correlation requires at least 2 rows"));
  Matrix ranks(x.rows, x.cols);
  std::vector<double> column(x.rows);
  for (std::size_t j = 0; j < x.cols; ++j) {
    for (std::size_t i = 0; i < x.rows; ++i) column[i] = x(i, j);
    const auto r = rank_average(column);
    for (std::size_t i = 0; i < x.rows; ++i) ranks(i, j) = r[i];
  }
  return pearson_matrix(ranks);
}

double cramers_v(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0;
  auto category = [](double v) { return verided::core::saturating_cast<std::int64_t>(std::round(v)); };
  std::map<std::int64_t, std::size_t> rows, cols;  // category -> index, sorted
  for (std::size_t i = 0; i < n; ++i) {
    rows.emplace(category(a[i]), 0);
    cols.emplace(category(b[i]), 0);
  }
  // Also keeps min(r − 1, c − 1) at 1 or more for the final division.
  if (rows.size() < 2 || cols.size() < 2) return 0.0;
  std::size_t index = 0;
  // Indices are assigned only once all keys are in, since a later insertion could shift the sorted
  // positions.
  for (auto& [key, at] : rows) at = index++;
  index = 0;
  for (auto& [key, at] : cols) at = index++;
  const std::size_t r = rows.size(), c = cols.size();
  std::vector<double> observed(r * c, 0.0), row_total(r, 0.0), col_total(c, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t ri = rows[category(a[i])], ci = cols[category(b[i])];
    observed[ri * c + ci] += 1.0;
    row_total[ri] += 1.0;
    col_total[ci] += 1.0;
  }
  const double total = static_cast<double>(n);
  double chi2 = 0.0;
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      // The count expected if the columns were independent. For 0, 0, 1, 1 against itself each
      // cell expects 1, chi2 is 4 and V is sqrt(4 / (4 · 1)) = 1.
      const double expected = row_total[i] * col_total[j] / total;
      if (expected > 0.0) {
        const double d = observed[i * c + j] - expected;
        chi2 += d * d / expected;
      }
    }
  }
  return std::sqrt(chi2 / (total * static_cast<double>(std::min(r - 1, c - 1))));
}

Density kde(std::span<const double> values, double min, double max, double std) {
  Density out;
  const double range = std::max(max - min, kEps);
  const double n = static_cast<double>(values.size());
  // The floor on std keeps the bandwidth above zero for constant values, as it divides below.
  out.bandwidth = 1.06 * std::max(std, kEps) * std::pow(n, -0.2);
  constexpr double kSqrtTwoPi = 2.5066282746310002;
  for (std::size_t k = 0; k < 100; ++k) {
    // With min 0 and max 10 the grid runs from −1 at k = 0 to 11 at k = 99.
    const double g = min - 0.1 * range + (static_cast<double>(k) / 99.0) * 1.2 * range;
    out.grid[k] = g;
    double sum = 0.0;
    for (double v : values) {
      const double z = (g - v) / out.bandwidth;
      sum += std::exp(-z * z / 2.0) / kSqrtTwoPi;
    }
    out.density[k] = sum / (n * out.bandwidth);
  }
  return out;
}

}  // namespace verided::ml::explorer

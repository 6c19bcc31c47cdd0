#include "ml/misc/isotonic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/text_forms.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {

namespace {

using verided::core::text_forms::float_display;

constexpr double kEpsilon = 2.220446049250313e-16;

Result<void, MlError> check_isotonic_column(std::size_t cols) {
  if (cols == 1) return {};
  return unexpected(MlError::shape_mismatch("1 feature (1-D isotonic regression)",
                                            fmt::format("{} features", cols)));
}

// A stable merge sort that stays well defined for an order that is not strict weak: a NaN
// compares false both ways, so it counts as equal to everything and keeps its place
// relative to its neighbours (std::stable_sort would make that undefined).
template <class Less>
void stable_merge_sort(std::vector<std::size_t>& v, Less less) {
  std::vector<std::size_t> buffer(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, v.size());
      const std::size_t hi = std::min(lo + 2 * width, v.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) buffer[out++] = less(v[b], v[a]) ? v[b++] : v[a++];
      while (a < mid) buffer[out++] = v[a++];
      while (b < hi) buffer[out++] = v[b++];
    }
    v.swap(buffer);
  }
}

struct Block {
  double weighted_sum;  // Σ w·y
  double weight;        // Σ w
  std::size_t count;    // points pooled
  double mean() const { return weighted_sum / weight; }
};

// The weighted least-squares non-decreasing fit by pooling adjacent violators: each new
// point is pooled backwards with the blocks before it for as long as their means violate
// the order, so one pass leaves no violation behind.
std::vector<Block> pool_adjacent_violators(const std::vector<double>& ys,
                                           const std::vector<double>& ws) {
  std::vector<Block> blocks;
  blocks.reserve(ys.size());
  for (std::size_t i = 0; i < ys.size(); ++i) {
    blocks.push_back({ws[i] * ys[i], ws[i], 1});
    while (blocks.size() > 1 && blocks[blocks.size() - 2].mean() >= blocks.back().mean()) {
      const Block last = blocks.back();
      blocks.pop_back();
      Block& into = blocks.back();
      into.weighted_sum += last.weighted_sum;
      into.weight += last.weight;
      into.count += last.count;
    }
  }
  return blocks;
}

// Average ranks (ties share the mean of their positions), 1-based.
std::vector<double> average_ranks(core::VectorView v) {
  std::vector<std::size_t> order(v.size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
  std::vector<double> ranks(v.size);
  for (std::size_t m = 0; m < order.size();) {
    std::size_t e = m + 1;
    while (e < order.size() && v[order[e]] == v[order[m]]) ++e;
    const double rank = (static_cast<double>(m + e - 1) * 0.5) + 1.0;
    for (std::size_t k = m; k < e; ++k) ranks[order[k]] = rank;
    m = e;
  }
  return ranks;
}

// The direction of the fit from the data: increasing when the Spearman correlation of x
// and y is not negative; a correlation that does not exist (a constant x or y) decides
// for decreasing, as the reference library decides.
bool spearman_increasing(core::VectorView x, core::VectorView y) {
  const std::vector<double> rx = average_ranks(x), ry = average_ranks(y);
  const double n = static_cast<double>(rx.size());
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    mx += rx[i];
    my += ry[i];
  }
  mx /= n;
  my /= n;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < rx.size(); ++i) {
    sxy += (rx[i] - mx) * (ry[i] - my);
    sxx += (rx[i] - mx) * (rx[i] - mx);
    syy += (ry[i] - my) * (ry[i] - my);
  }
  const double rho = sxy / std::sqrt(sxx * syy);
  return rho >= 0.0;
}

Result<std::vector<double>, MlError> checked_weights(std::optional<core::VectorView> weights,
                                                     std::size_t n) {
  if (!weights) return std::vector<double>(n, 1.0);
  if (weights->size != n) {
    return unexpected(MlError::shape_mismatch(fmt::format("x has {} samples", n),
                                              fmt::format("sample_weight has {} samples", weights->size)));
  }
  std::vector<double> out = weights->to_vector();
  for (double w : out) {
    if (!(std::isfinite(w) && w >= 0.0)) {
      return unexpected(MlError::invalid_input(
          fmt::format("sample_weight must be finite and non-negative, got {}", float_display(w))));
    }
  }
  return out;
}

// Samples sharing an x become one point: the weighted mean of their y under their summed
// weight, so that tied inputs get one fitted value. Samples of weight 0 take no part.
struct Points {
  std::vector<double> x, y, w;
};

Points unique_points(core::VectorView x, core::VectorView y, const std::vector<double>& w,
                     double sign) {
  std::vector<std::size_t> order;
  order.reserve(x.size);
  for (std::size_t i = 0; i < x.size; ++i)
    if (w[i] > 0.0) order.push_back(i);
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  Points p;
  for (std::size_t m = 0; m < order.size();) {
    std::size_t e = m + 1;
    double sw = w[order[m]], swy = w[order[m]] * y[order[m]];
    while (e < order.size() && x[order[e]] == x[order[m]]) {
      sw += w[order[e]];
      swy += w[order[e]] * y[order[e]];
      ++e;
    }
    p.x.push_back(x[order[m]]);
    p.y.push_back(sign * swy / sw);
    p.w.push_back(sw);
    m = e;
  }
  return p;
}

}  // namespace

Result<FittedIsotonicRegression, MlError> fit_isotonic(const IsotonicConfig& config,
                                                       core::VectorView x, core::VectorView y,
                                                       std::optional<core::VectorView> sample_weight) {
  if (x.size != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("x has {} samples", x.size),
                                              fmt::format("y has {} samples", y.size)));
  }
  const std::size_t n = x.size;
  if (n == 0) return unexpected(MlError::invalid_input("x has 0 samples"));
  auto weights = checked_weights(sample_weight, n);
  if (!weights) return unexpected(weights.error());

  const bool increasing = config.auto_direction ? spearman_increasing(x, y) : config.increasing;
  const double sign = increasing ? 1.0 : -1.0;
  const Points points = unique_points(x, y, *weights, sign);
  if (points.x.empty()) return unexpected(MlError::invalid_input("sample_weight is 0 for every sample"));

  std::vector<double> fitted;
  fitted.reserve(points.x.size());
  for (const Block& b : pool_adjacent_violators(points.y, points.w)) {
    fitted.insert(fitted.end(), b.count, sign * b.mean());
  }
  const double low = config.y_min.value_or(-std::numeric_limits<double>::infinity());
  const double high = config.y_max.value_or(std::numeric_limits<double>::infinity());
  for (double& v : fitted) v = std::min(std::max(v, low), high);

  // A point inside a run of equal fitted values adds nothing to the linear interpolation:
  // only the ends of each run are kept, so every training x predicts its fitted value.
  std::vector<double> kx, ky;
  const std::size_t m = fitted.size();
  for (std::size_t i = 0; i < m; ++i) {
    const bool inside = i > 0 && i + 1 < m && fitted[i] == fitted[i - 1] && fitted[i] == fitted[i + 1];
    if (inside) continue;
    kx.push_back(points.x[i]);
    ky.push_back(fitted[i]);
  }
  return FittedIsotonicRegression(std::move(kx), std::move(ky), increasing, config.out_of_bounds);
}

Result<double, MlError> FittedIsotonicRegression::predict_one(double x) const {
  const std::size_t k = x_thresholds_.size();
  if (k == 0) return unexpected(MlError::not_fitted("IsotonicRegression"));
  const double first = x_thresholds_.front(), last = x_thresholds_.back();
  if (x < first || x > last) {
    switch (out_of_bounds_) {
      case OutOfBounds::Clip: return x < first ? y_thresholds_.front() : y_thresholds_.back();
      case OutOfBounds::Nan: return std::numeric_limits<double>::quiet_NaN();
      case OutOfBounds::Error:
        return unexpected(MlError::invalid_input(
            fmt::format("input {} is outside training range [{}, {}]", float_display(x),
                        float_display(first), float_display(last))));
    }
  }
  if (k == 1) return y_thresholds_[0];
  std::size_t lo = 0, hi = k - 1;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (x >= x_thresholds_[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double x0 = x_thresholds_[lo], x1 = x_thresholds_[hi];
  const double y0 = y_thresholds_[lo], y1 = y_thresholds_[hi];
  if (std::abs(x1 - x0) < kEpsilon) return (y0 + y1) * 0.5;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

Result<std::vector<double>, MlError> FittedIsotonicRegression::predict_values(
    core::VectorView x) const {
  std::vector<double> out;
  out.reserve(x.size);
  for (std::size_t i = 0; i < x.size; ++i) {
    auto v = predict_one(x[i]);
    if (!v) return unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

Result<std::vector<double>, MlError> FittedIsotonicRegression::predict(core::MatrixView x) const {
  if (auto ok = check_isotonic_column(x.cols); !ok) return unexpected(ok.error());
  return predict_values(x.col(0));
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_isotonic_estimator(
    const IsotonicConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options) {
  if (auto ok = check_isotonic_column(x.cols); !ok) return unexpected(ok.error());
  std::optional<core::VectorView> weights;
  if (options.sample_weight) weights = core::VectorView(*options.sample_weight);
  auto fitted = fit_isotonic(config, x.col(0), y, weights);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<FittedIsotonicRegression>(std::move(*fitted));
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    IsotonicRegressionType, const IsotonicRegressionType::Config& config, core::MatrixView x,
    core::VectorView y, const core::FitOptions& options) {
  return fit_isotonic_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc

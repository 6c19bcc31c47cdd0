#include "ml/misc/isotonic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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
  double sum;
  std::size_t count;
};

// Passes of adjacent-violator pooling until one pass absorbs nothing. Each pass looks only
// forward from a block, so a violation created against an earlier block waits for the next
// pass.
std::vector<Block> pool_adjacent_violators(const std::vector<double>& ys) {
  std::vector<Block> blocks;
  blocks.reserve(ys.size());
  for (double v : ys) blocks.push_back({v, 1});
  for (;;) {
    std::vector<Block> next;
    next.reserve(blocks.size());
    bool absorbed = false;
    for (std::size_t l = 0; l < blocks.size();) {
      Block b = blocks[l];
      std::size_t r = l + 1;
      while (r < blocks.size() && b.sum / static_cast<double>(b.count) >
                                      blocks[r].sum / static_cast<double>(blocks[r].count)) {
        b.sum += blocks[r].sum;
        b.count += blocks[r].count;
        ++r;
        absorbed = true;
      }
      next.push_back(b);
      l = r;
    }
    blocks = std::move(next);
    if (!absorbed) return blocks;
  }
}

}  // namespace

Result<FittedIsotonicRegression, MlError> fit_isotonic(const IsotonicConfig& config,
                                                       core::VectorView x, core::VectorView y) {
  if (x.size != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("x has {} samples", x.size),
                                              fmt::format("y has {} samples", y.size)));
  }
  const std::size_t n = x.size;
  if (n == 0) return unexpected(MlError::invalid_input("x has 0 samples"));

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<double> xs(n), ys(n);
  const double sign = config.increasing ? 1.0 : -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = x[order[i]];
    ys[i] = sign * y[order[i]];
  }

  std::vector<double> fitted;
  fitted.reserve(n);
  for (const Block& b : pool_adjacent_violators(ys)) {
    fitted.insert(fitted.end(), b.count, b.sum / static_cast<double>(b.count));
  }

  std::vector<double> kx, ky;
  for (std::size_t m = 0; m < n;) {
    std::size_t a = m;
    while (a + 1 < n && std::abs(fitted[a + 1] - fitted[m]) < kEpsilon) ++a;
    double position = (xs[m] + xs[a]) * 0.5;
    if (m == 0) {
      position = xs[0];
    } else if (a == n - 1) {
      position = xs[n - 1];
    }
    kx.push_back(position);
    ky.push_back(sign * fitted[m]);
    m = a + 1;
  }
  if (n >= 2 && kx.size() == 1 && std::abs(xs[0] - xs[n - 1]) > kEpsilon) {
    kx = {xs[0], xs[n - 1]};
    ky = {ky[0], ky[0]};
  }
  return FittedIsotonicRegression(std::move(kx), std::move(ky), config.increasing,
                                  config.out_of_bounds);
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
    const IsotonicConfig& config, core::MatrixView x, core::VectorView y, const core::FitOptions&) {
  if (auto ok = check_isotonic_column(x.cols); !ok) return unexpected(ok.error());
  auto fitted = fit_isotonic(config, x.col(0), y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<FittedIsotonicRegression>(std::move(*fitted));
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    IsotonicRegressionType, const IsotonicRegressionType::Config& config, core::MatrixView x,
    core::VectorView y, const core::FitOptions& options) {
  return fit_isotonic_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc

#include "ml/metrics/regression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::metrics {

namespace {

template <class Term>
Result<double, MlError> mean_of(VectorView y_true, VectorView y_pred, Term term) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) sum += term(y_true[i], y_pred[i]);
  return sum / static_cast<double>(y_true.size);
}

double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double mean(VectorView v) {
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) sum += v[i];
  return sum / static_cast<double>(v.size);
}

}  // namespace

Result<void, MlError> check_consistent_length(std::size_t true_len, std::size_t pred_len) {
  if (true_len != pred_len) {
    return unexpected(MlError::shape_mismatch(fmt::format("y_true has {} elements", true_len),
                                              fmt::format("y_pred has {} elements", pred_len)));
  }
  if (true_len == 0) return unexpected(MlError::invalid_input("y_true is empty"));
  return {};
}

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred) {
  return mean_of(y_true, y_pred, [](double t, double p) { return (t - p) * (t - p); });
}

Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred) {
  auto mse = mean_squared_error(y_true, y_pred);
  if (!mse) return mse;
  return std::sqrt(*mse);
}

Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred) {
  return mean_of(y_true, y_pred, [](double t, double p) { return std::abs(t - p); });
}

Result<double, MlError> median_absolute_error(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = y_true.size;
  std::vector<double> diffs(n);
  for (std::size_t i = 0; i < n; ++i) diffs[i] = std::abs(y_true[i] - y_pred[i]);
  // NaN differences sort last, so the order stays a strict weak one.
  std::stable_sort(diffs.begin(), diffs.end(), [](double a, double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;
  });
  if (n % 2 == 1) return diffs[n / 2];
  return (diffs[n / 2 - 1] + diffs[n / 2]) / 2.0;
}

Result<double, MlError> max_error(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const double d = std::abs(y_true[i] - y_pred[i]);
    if (d > largest) largest = d;
  }
  return largest;
}

Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  for (std::size_t i = 0; i < y_true.size; ++i) {
    if (y_true[i] < 0.0) {
      return unexpected(
          MlError::invalid_input("mean_squared_log_error requires non-negative y_true values"));
    }
    if (y_pred[i] < 0.0) {
      return unexpected(
          MlError::invalid_input("mean_squared_log_error requires non-negative y_pred values"));
    }
  }
  return mean_of(y_true, y_pred, [](double t, double p) {
    const double d = std::log(1.0 + t) - std::log(1.0 + p);
    return d * d;
  });
}

Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred) {
  // A zero target divides by the machine epsilon: an error against 0 is a huge relative
  // error, never no error at all.
  return mean_of(y_true, y_pred, [](double t, double p) {
    return std::abs(t - p) / std::max(std::abs(t), std::numeric_limits<double>::epsilon());
  });
}

Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  const double m = mean(y_true);
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    ss_res += (y_true[i] - y_pred[i]) * (y_true[i] - y_pred[i]);
    ss_tot += (y_true[i] - m) * (y_true[i] - m);
  }
  if (ss_tot == 0.0) return 0.0;
  return 1.0 - ss_res / ss_tot;
}

Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = y_true.size;
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = y_true[i] - y_pred[i];
  const double residual_mean = mean(residuals);
  const double true_mean = mean(y_true);
  double var_residual = 0.0, var_true = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    var_residual += (residuals[i] - residual_mean) * (residuals[i] - residual_mean);
    var_true += (y_true[i] - true_mean) * (y_true[i] - true_mean);
  }
  var_residual /= static_cast<double>(n);
  var_true /= static_cast<double>(n);
  if (var_true == 0.0) return 0.0;
  return 1.0 - var_residual / var_true;
}

}  // namespace verided::ml::metrics

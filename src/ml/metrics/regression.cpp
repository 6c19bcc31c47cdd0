/*
 * Computes regression measures over paired targets and predictions, holding no state between
 * calls. The plain averages hand a per-sample term to mean_of, which checks lengths and weights
 * before dividing the weighted sum by the total weight. The variance-based scores run those same
 * checks themselves, because they need a mean before they can sum squares around it. The checks
 * have to come before the loops: the loops index both views by the length of y_true, and the
 * weighted ones divide by a total that must not be zero.
 */
#include "ml/metrics/regression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::metrics {

namespace {

// The weighted mean of term(y_true[i], y_pred[i]), after the length and weight checks.
template <class Term>
Result<double, MlError> mean_of(VectorView y_true, VectorView y_pred, const SampleWeight& weights,
                                Term term) {
  // Term may index y_pred only because the lengths are equal here, and a non-empty y_true keeps
  // the unweighted total above zero.
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  double sum = 0.0, total = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const double w = weight_of(weights, i);
    sum += w * term(y_true[i], y_pred[i]);
    total += w;
  }
  // With terms 2 and 4 weighted 1 and 3 this gives (2 + 12) / 4 = 3.5; without weights the total
  // is simply the sample count.
  return sum / total;
}

double weighted_mean(VectorView v, const SampleWeight& weights) {
  double sum = 0.0, total = 0.0;
  for (std::size_t i = 0; i < v.size; ++i) {
    sum += weight_of(weights, i) * v[i];
    total += weight_of(weights, i);
  }
  return sum / total;
}

double squared(double v) { return v * v; }

}  // namespace

Result<void, MlError> check_consistent_length(std::size_t true_len, std::size_t pred_len) {
  if (true_len != pred_len) {
    return unexpected(MlError::shape_mismatch(fmt::format("y_true has {} elements", true_len),
                                              fmt::format("y_pred has {} elements", pred_len)));
  }
  if (true_len == 0) return unexpected(MlError::invalid_input("y_true is empty"));
  return {};
}

Result<void, MlError> check_sample_weight(std::size_t n, const SampleWeight& weights) {
  if (!weights) return {};
  // The count is compared before the loop below, which reads one weight per sample.
  if (weights->size != n) {
    return unexpected(
        MlError::shape_mismatch(fmt::format("y_true has {} elements", n),
                                fmt::format("sample_weight has {} elements", weights->size)));
  }
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = (*weights)[i];
    // The isfinite test is needed as well as the sign test, since a NaN compares false with 0.0
    // and would slip past it.
    if (!std::isfinite(w) || w < 0.0) {
      return unexpected(MlError::invalid_input("sample_weight must be finite and non-negative"));
    }
    total += w;
  }
  // With no negative weights there is no cancelling, so a zero total means that no sample counts.
  // Single zeros are fine: 0, 2 passes and leaves the first sample out.
  if (total == 0.0) return unexpected(MlError::invalid_input("sample_weight sums to zero"));
  return {};
}

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred,
                                           const SampleWeight& weights) {
  return mean_of(y_true, y_pred, weights, [](double t, double p) { return squared(t - p); });
}
// A separate overload rather than a default argument, so that its address fits the two-argument
// CheckedMetric pointer of the scorer table.
Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred) {
  return mean_squared_error(y_true, y_pred, std::nullopt);
}

Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred,
                                                const SampleWeight& weights) {
  auto mse = mean_squared_error(y_true, y_pred, weights);
  if (!mse) return mse;
  // The root is taken once, of the finished weighted mean: errors 3 and 4 give sqrt(12.5), not the
  // mean of 3 and 4.
  return std::sqrt(*mse);
}
Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred) {
  return root_mean_squared_error(y_true, y_pred, std::nullopt);
}

Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred,
                                            const SampleWeight& weights) {
  return mean_of(y_true, y_pred, weights, [](double t, double p) { return std::abs(t - p); });
}
Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred) {
  return mean_absolute_error(y_true, y_pred, std::nullopt);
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
    // A number goes before a NaN, and two NaNs count as equal. When a alone is NaN, a < b is
    // already false.
    return std::isnan(b) ? !std::isnan(a) : a < b;
  });
  // The length check guarantees n >= 1, so an even n is at least 2 and n / 2 - 1 cannot wrap.
  // Sorted differences 1, 2, 4, 9 give (2 + 4) / 2 = 3.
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
    // A comparison with NaN is false, so if every difference is NaN the result stays 0.0.
    if (d > largest) largest = d;
  }
  return largest;
}

Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred,
                                               const SampleWeight& weights) {
  // Checked here although mean_of checks again, because the sign loop reads y_pred before mean_of
  // runs. The weights are checked only in mean_of, so a negative sample is reported ahead of a bad
  // weight.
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
  return mean_of(y_true, y_pred, weights,
                 [](double t, double p) { return squared(std::log(1.0 + t) - std::log(1.0 + p)); });
}
Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred) {
  return mean_squared_log_error(y_true, y_pred, std::nullopt);
}

Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred,
                                                       const SampleWeight& weights) {
  // A zero target divides by the machine epsilon: an error against 0 is a huge relative
  // error, never no error at all.
  return mean_of(y_true, y_pred, weights, [](double t, double p) {
    // A target of 200 predicted as 150 gives 50 / 200 = 0.25, a fraction and not 25.
    return std::abs(t - p) / std::max(std::abs(t), std::numeric_limits<double>::epsilon());
  });
}
Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred) {
  return mean_absolute_percentage_error(y_true, y_pred, std::nullopt);
}

Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred,
                                 const SampleWeight& weights) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const double m = weighted_mean(y_true, weights);
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    // Neither sum is divided by the total weight, as that factor would cancel in the ratio.
    // Targets 1, 2, 3 predicted as 1, 2, 4 give 1 and 2, hence a score of 0.5.
    ss_res += weight_of(weights, i) * squared(y_true[i] - y_pred[i]);
    ss_tot += weight_of(weights, i) * squared(y_true[i] - m);
  }
  // Keeps the division below away from a zero denominator. There is no lower bound on the score:
  // predictions worse than the weighted mean of y_true make it negative.
  if (ss_tot == 0.0) return 0.0;
  return 1.0 - ss_res / ss_tot;
}
Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred) {
  return r2_score(y_true, y_pred, std::nullopt);
}

Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred,
                                                 const SampleWeight& weights) {
  if (auto ok = check_consistent_length(y_true.size, y_pred.size); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const std::size_t n = y_true.size;
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = y_true[i] - y_pred[i];
  // Taking out the mean residual forgives a constant offset, which r2_score does not. Targets 1,
  // 2, 3 predicted as 2, 3, 4 score 1.0 here but 1 - 3 / 2 = -0.5 there.
  const double residual_mean = weighted_mean(VectorView(residuals), weights);
  const double true_mean = weighted_mean(y_true, weights);
  double var_residual = 0.0, var_true = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    var_residual += weight_of(weights, i) * squared(residuals[i] - residual_mean);
    var_true += weight_of(weights, i) * squared(y_true[i] - true_mean);
  }
  if (var_true == 0.0) return 0.0;
  return 1.0 - var_residual / var_true;
}
Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred) {
  return explained_variance_score(y_true, y_pred, std::nullopt);
}

}  // namespace verided::ml::metrics

// The drift monitor: a binned, sorted picture of each reference feature column, compared
// with new data by the population stability index and the two-sample Kolmogorov-Smirnov
// test, a bounded history of the reports, and the same comparison for a distribution of
// predictions. The monitor copies what it keeps; it has no locking of its own, so callers
// serialise access.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::engine {

using core::MlError;

struct DriftConfig {
  double psi_threshold = 0.2;
  double ks_threshold = 0.05;
  std::size_t num_bins = 10;
  // Most reports kept; 0 keeps none.
  std::size_t window_size = 100;
};

struct FeatureDistribution {
  std::vector<double> bins;  // num_bins + 1 ascending edges
  std::vector<std::uint64_t> counts;
  std::vector<double> sorted_values;
  double mean = 0.0;
  double std_dev = 0.0;
  double min = 0.0;
  double max = 0.0;

  // From n >= 1 values.
  static FeatureDistribution build(core::VectorView values, std::size_t num_bins);
  // Bin of `value` against these edges: (edge_k, edge_k+1], clamped to the outer bins.
  std::size_t bin_of(double value) const;
};

struct ReferenceSnapshot {
  std::unordered_map<std::string, FeatureDistribution> feature_distributions;
  std::optional<FeatureDistribution> prediction_distribution;
  std::chrono::steady_clock::time_point built_at;
  std::size_t sample_count = 0;
};

struct FeatureDrift {
  std::string feature_name;
  double psi = 0.0;
  double ks_statistic = 0.0;
  double ks_p_value = 1.0;
  bool drifted = false;
};

struct DriftReport {
  std::unordered_map<std::string, FeatureDrift> features;
  std::optional<FeatureDrift> prediction_drift;
  bool overall_drifted = false;
  std::chrono::steady_clock::time_point checked_at;
};

// The comparison of a sample with a reference distribution under the given thresholds.
// PSI over the reference's bins with half a count added to every bin; the sample drifts
// when the KS p-value is below ks_threshold or the PSI exceeds both psi_threshold and the
// PSI two samples of these sizes reach by chance once in a thousand times (about
// (1/n + 1/m) times the chi-square quantile of num_bins - 1 degrees of freedom).
FeatureDrift compare_distribution(const FeatureDistribution& reference, core::VectorView sample,
                                  std::string name, const DriftConfig& config);
// The asymptotic two-sample KS p-value of statistic d for sample sizes u and v.
double ks_p_value(double d, std::size_t u, std::size_t v);

class DriftMonitor {
 public:
  static Result<DriftMonitor, MlError> create(core::MatrixView reference,
                                              std::vector<std::string> feature_names,
                                              DriftConfig config = {});

  Result<void, MlError> reset_reference(core::MatrixView data);
  Result<DriftReport, MlError> check(core::MatrixView current);
  Result<void, MlError> set_prediction_reference(core::VectorView predictions);
  Result<FeatureDrift, MlError> check_predictions(core::VectorView predictions) const;

  const std::vector<std::string>& feature_names() const { return feature_names_; }
  const DriftConfig& config() const { return config_; }
  const ReferenceSnapshot& reference() const { return reference_; }
  const std::deque<DriftReport>& history() const { return history_; }

 private:
  DriftMonitor() = default;
  static Result<void, MlError> validate(core::MatrixView data, std::size_t names,
                                        const DriftConfig& config);
  ReferenceSnapshot snapshot(core::MatrixView data) const;

  std::vector<std::string> feature_names_;
  std::deque<DriftReport> history_;
  ReferenceSnapshot reference_;
  DriftConfig config_;
};

}  // namespace verided::ml::engine

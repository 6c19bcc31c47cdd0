// Data profiling before modelling: per column an inferred kind, missing and distinct counts,
// location, spread, quantiles and shape; for the matrix duplicate rows, memory, Pearson and
// Spearman correlations, associations between categorical columns, densities, scatter data
// and a preview; and the quality alerts over a profile and the drift alerts between two.
// Missing values are NaN; infinities count as present. Pure functions over read-only input.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/explorer/stats.hpp"

namespace verided::ml::explorer {

// Profiling infers only the first three kinds.
enum class ColumnDtype : std::uint8_t { Numeric = 0, Categorical = 1, Boolean = 2, DateTime = 3, Text = 4 };
// "numeric", "categorical", ... as Python sees them.
std::string_view dtype_text(ColumnDtype dtype);
// "Numeric", "Categorical", ... as drift messages print them.
std::string_view dtype_name(ColumnDtype dtype);

struct ColumnProfile {
  std::string name;
  std::uint64_t count = 0;  // present (non-NaN) values
  std::uint64_t null_count = 0;
  double null_pct = 0.0;
  std::uint64_t unique_count = 0;  // distinct bit patterns: 0.0 and −0.0 are two values
  double cardinality_ratio = 0.0;
  // Present when count > 0.
  std::optional<double> mean, std, min, max, median, q25, q75;
  std::optional<double> skewness, kurtosis;
  std::optional<std::uint64_t> zero_count;
  std::optional<double> zero_pct;
  ColumnDtype dtype = ColumnDtype::Numeric;
};

enum class AlertSeverity : std::uint8_t { Info = 0, Warning = 1, Critical = 2 };
enum class AlertType : std::uint8_t {
  HighNulls = 0,
  HighCorrelation = 1,
  Constant = 2,
  HighSkew = 3,
  HighCardinality = 4,
  ManyZeros = 5,
  Imbalanced = 6,
  Duplicates = 7,
};
std::string_view severity_text(AlertSeverity severity);  // "info", "warning", "critical"
std::string_view alert_type_text(AlertType type);        // "high_nulls", ...

struct Alert {
  std::string column;  // "a, b" for a correlation; empty for duplicates
  std::string message;
  AlertSeverity severity = AlertSeverity::Info;
  AlertType type = AlertType::HighNulls;
  bool operator==(const Alert&) const = default;
};

// The quality thresholds; the defaults are the ones profiling uses.
struct AlertThresholds {
  double null_pct = 0.05;
  double correlation = 0.95;
  double skewness = 2.0;
  double cardinality_ratio = 0.5;
  double zero_pct = 0.8;
  double duplicate_pct = 0.05;
  double imbalance = 0.9;  // the largest share the top category may reach
};

// The explorer's own settings with their defaults, which differ from the thresholds that
// profiling alone uses (duplicate rows, for one, alert from the first here).
// constant_threshold is carried but no rule consults it.
struct AlertConfig {
  double high_correlation_threshold = 0.9;
  double high_null_pct_threshold = 0.05;
  double constant_threshold = 1;
  double high_cardinality_ratio = 0.9;
  double skewness_threshold = 2.0;
  double zero_pct_threshold = 0.5;
  double imbalance_ratio_threshold = 0.1;
  double duplicate_pct_threshold = 0.0;
  AlertThresholds thresholds() const;
};

struct DriftThresholds {
  double null_rate_shift = 0.05;
  double mean_shift = 0.2;  // relative
  double cardinality_shift = 0.3;
};

struct Distribution {
  std::string column;
  Density curve;
};

struct ScatterPair {
  std::string a, b;
  std::vector<double> a_values, b_values;  // rows where neither is NaN, in row order
  std::size_t a_index = 0, b_index = 0;
};

struct DataProfile {
  std::vector<ColumnProfile> columns;
  std::uint64_t n_rows = 0, n_columns = 0;
  std::uint64_t duplicate_rows = 0;
  double duplicate_pct = 0.0;
  std::uint64_t memory_bytes = 0;
  std::vector<std::uint64_t> column_memory_bytes;
  std::vector<std::string> column_names;
  std::vector<std::string> categorical_columns;  // Categorical or Boolean, in column order
  std::optional<Matrix> correlations;            // Pearson
  std::optional<Matrix> spearman_correlations;
  std::map<std::string, double> associations;  // "a,b" -> Cramér's V
  std::vector<Distribution> distributions;
  std::vector<ScatterPair> scatter_pairs;
  std::vector<std::vector<double>> sample_rows;
  std::vector<Alert> alerts;  // with the default thresholds
};

class DataExplorer {
 public:
  explicit DataExplorer(AlertConfig config = {}) : config_(config) {}
  const AlertConfig& config() const { return config_; }

  // InvalidInput "cannot profile an empty array" without rows or columns; ShapeMismatch
  // "{} columns" / "{} names" when names are given for another column count.
  static Result<DataProfile, MlError> profile(MatrixView x,
                                              const std::optional<std::vector<std::string>>& names);
  // The profile with its alerts recomputed at this explorer's thresholds.
  Result<DataProfile, MlError> profile_with_config(
      MatrixView x, const std::optional<std::vector<std::string>>& names) const;
  // Profiles both matrices and compares them at the default drift thresholds.
  Result<std::vector<Alert>, MlError> detect_drift(
      MatrixView baseline, MatrixView current,
      const std::optional<std::vector<std::string>>& baseline_names,
      const std::optional<std::vector<std::string>>& current_names) const;

 private:
  AlertConfig config_;
};

// The quality alerts: per column the nulls, constant, skew, cardinality, zeros and imbalance
// rules, then correlations over all pairs, then duplicates.
std::vector<Alert> generate_alerts(const DataProfile& profile, const AlertThresholds& thresholds);
// Columns missing, then added, then per shared column (in baseline order) changed kind, null
// rate, mean and cardinality ratio.
std::vector<Alert> detect_drift(const std::vector<ColumnProfile>& baseline,
                                const std::vector<ColumnProfile>& current,
                                const DriftThresholds& thresholds);

}  // namespace verided::ml::explorer

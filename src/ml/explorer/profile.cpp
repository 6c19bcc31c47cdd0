/*
 * Turns a matrix into per-column statistics and derives text alerts, either about one dataset or
 * about the differences between two. NaN marks a missing value: each column is first reduced to
 * its present values, and the dtype inferred from them decides which later sections include it.
 * Alerts come last because they read the finished columns, correlations and duplicate share. The
 * configured variant runs the same profile and swaps in alerts from its own thresholds, while
 * drift detection profiles both inputs and compares columns by name.
 */
#include "ml/explorer/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace verided::ml::explorer {

// The enumerator's value is the index, so this table and the three below must follow the
// declaration order of their enums. An enumerator added without a text would read past the end.
std::string_view dtype_text(ColumnDtype dtype) {
  static constexpr std::string_view kTexts[] = {"numeric", "categorical", "boolean", "datetime", "text"};
  return kTexts[static_cast<std::size_t>(dtype)];
}

std::string_view dtype_name(ColumnDtype dtype) {
  static constexpr std::string_view kNames[] = {"Numeric", "Categorical", "Boolean", "DateTime", "Text"};
  return kNames[static_cast<std::size_t>(dtype)];
}

std::string_view severity_text(AlertSeverity severity) {
  static constexpr std::string_view kTexts[] = {"info", "warning", "critical"};
  return kTexts[static_cast<std::size_t>(severity)];
}

std::string_view alert_type_text(AlertType type) {
  static constexpr std::string_view kTexts[] = {
      "high_nulls", "high_correlation", "constant", "high_skew",
      "high_cardinality", "many_zeros", "imbalanced", "duplicates"};
  return kTexts[static_cast<std::size_t>(type)];
}

AlertThresholds AlertConfig::thresholds() const {
  AlertThresholds t;
  t.null_pct = high_null_pct_threshold;
  t.correlation = high_correlation_threshold;
  t.skewness = skewness_threshold;
  t.cardinality_ratio = high_cardinality_ratio;
  t.zero_pct = zero_pct_threshold;
  t.duplicate_pct = duplicate_pct_threshold;
  // Converts to the scale generate_alerts compares on, the top category's share: a ratio threshold
  // of 0.1 becomes a limit of 0.9.
  t.imbalance = 1.0 - imbalance_ratio_threshold;
  return t;
}

namespace {

// Distinct values and duplicate rows are told apart by bit pattern, so 0.0 and -0.0 differ, while
// NaNs with the same bits match.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// An infinity is not near itself, because inf - inf is NaN and the comparison fails; a column
// holding one therefore ends up Numeric.
bool near(double v, double target) { return std::abs(v - target) <= kEps; }

// Boolean is tested first because a long 0/1 column would also pass the categorical test. Whole
// numbers count as categories only with at least 21 values and at most 20 distinct ones: 30
// ratings from 1 to 5 are Categorical, 20 such ratings are Numeric.
ColumnDtype infer_dtype(const std::vector<double>& values, std::uint64_t distinct) {
  const bool boolean = distinct <= 2 && std::all_of(values.begin(), values.end(), [](double v) {
                         return near(v, 0.0) || near(v, 1.0);
                       });
  if (boolean) return ColumnDtype::Boolean;
  const bool categorical = values.size() >= 21 && distinct <= 20 &&
                           std::all_of(values.begin(), values.end(),
                                       [](double v) { return near(v, std::round(v)); });
  return categorical ? ColumnDtype::Categorical : ColumnDtype::Numeric;
}

// Takes the present values only, with rows as the full row count, which must not be 0 because the
// null share divides by it.
ColumnProfile profile_column(std::string name, const std::vector<double>& values, std::size_t rows) {
  ColumnProfile column;
  column.name = std::move(name);
  const std::size_t k = values.size();
  column.count = k;
  column.null_count = rows - k;
  column.null_pct = static_cast<double>(column.null_count) / static_cast<double>(rows);
  // An all-missing column leaves with a null share of 1.0 and its statistics untouched. Everything
  // below divides by k or reads the first and last element, so it needs at least one value.
  if (k == 0) return column;

  std::vector<std::uint64_t> patterns(k);
  std::transform(values.begin(), values.end(), patterns.begin(), bits);
  // std::unique drops only neighbouring repeats, so equal patterns must be brought together first;
  // their order as integers does not matter.
  std::sort(patterns.begin(), patterns.end());
  column.unique_count = static_cast<std::uint64_t>(
      std::unique(patterns.begin(), patterns.end()) - patterns.begin());
  column.cardinality_ratio = static_cast<double>(column.unique_count) / static_cast<double>(k);
  column.dtype = infer_dtype(values, column.unique_count);

  // The copy leaves the caller's values in row order. A NaN would break the ordering that the sort
  // relies on.
  std::vector<double> sorted = values;  // no NaN among present values
  std::stable_sort(sorted.begin(), sorted.end());
  column.min = sorted.front();
  column.max = sorted.back();
  column.median = *quantile(sorted, 0.5);
  column.q25 = *quantile(sorted, 0.25);
  column.q75 = *quantile(sorted, 0.75);

  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(k);
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  column.mean = mean;
  // Population form, dividing by k and not k - 1: the values 1 and 3 give 1.0, and a single value
  // gives 0 without a division by zero.
  column.std = std::sqrt(squares / static_cast<double>(k));
  column.skewness = skewness(values);
  column.kurtosis = kurtosis(values);
  // An exact comparison without tolerance, which counts -0.0 as well as 0.0.
  const auto zeros = static_cast<std::uint64_t>(std::count(values.begin(), values.end(), 0.0));
  column.zero_count = zeros;
  column.zero_pct = static_cast<double>(zeros) / static_cast<double>(k);
  return column;
}

// Counts repeats after the first occurrence, so three identical rows give 2. Each row becomes a
// string of its raw bytes, and one buffer serves all rows because the set stores its own copy.
std::uint64_t count_duplicate_rows(MatrixView x) {
  std::unordered_set<std::string> seen;
  seen.reserve(x.rows);
  std::string key(x.cols * sizeof(double), '\0');
  std::uint64_t duplicates = 0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      const std::uint64_t b = bits(x(i, j));
      std::memcpy(key.data() + j * sizeof(double), &b, sizeof(double));
    }
    if (!seen.insert(key).second) ++duplicates;
  }
  return duplicates;
}

bool is_categorical(ColumnDtype dtype) {
  return dtype == ColumnDtype::Categorical || dtype == ColumnDtype::Boolean;
}

std::string pct1(double fraction) { return fmt::format("{:.1f}", fraction * 100.0); }

}  // namespace

Result<DataProfile, MlError> DataExplorer::profile(
    MatrixView x, const std::optional<std::vector<std::string>>& names) {
  // Every share below divides by the row count, so an empty input has to stop here.
  if (x.rows == 0 || x.cols == 0) return unexpected(MlError::invalid_input("cannot profile an empty array"));
  if (names && names->size() != x.cols) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} columns", x.cols),
                                              fmt::format("{} names", names->size())));
  }
  const std::size_t n = x.rows, c = x.cols;
  DataProfile out;
  out.n_rows = n;
  out.n_columns = c;
  // Kept for the whole call because the density curves further down read the present values again.
  std::vector<std::vector<double>> present(c);
  for (std::size_t j = 0; j < c; ++j) {
    std::string name = names ? (*names)[j] : fmt::format("col_{}", j);
    present[j].reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isnan(x(i, j))) present[j].push_back(x(i, j));
    }
    // The name is copied here before the next line moves it into the column's profile; in the
    // other order an emptied string could be recorded.
    out.column_names.push_back(name);
    out.columns.push_back(profile_column(std::move(name), present[j], n));
  }

  out.duplicate_rows = count_duplicate_rows(x);
  out.duplicate_pct = static_cast<double>(out.duplicate_rows) / static_cast<double>(n);
  // With a single row or column both matrices stay unset, and generate_alerts then skips its
  // correlation pass.
  if (n >= 2 && c >= 2) {
    out.correlations = *pearson_matrix(x);
    out.spearman_correlations = *spearman_matrix(x);
  }
  // The size of the raw doubles, not of the profile: 1000 rows by 4 columns give 32000 bytes. The
  // cast comes first so that the product is computed in 64 bits.
  out.memory_bytes = static_cast<std::uint64_t>(n) * c * 8;
  out.column_memory_bytes.assign(c, static_cast<std::uint64_t>(n) * 8);
  for (const auto& column : out.columns) {
    if (is_categorical(column.dtype)) out.categorical_columns.push_back(column.name);
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(5, n); ++i) {
    std::vector<double> row(c);
    for (std::size_t j = 0; j < c; ++j) row[j] = x(i, j);
    out.sample_rows.push_back(std::move(row));
  }

  std::vector<std::size_t> numeric;
  // Only the first five numeric columns are paired, which caps the scatter data at ten pairs
  // however wide the input is.
  for (std::size_t j = 0; j < c && numeric.size() < 5; ++j) {
    if (out.columns[j].dtype == ColumnDtype::Numeric) numeric.push_back(j);
  }
  for (std::size_t a = 0; a < numeric.size(); ++a) {
    for (std::size_t b = a + 1; b < numeric.size(); ++b) {
      ScatterPair pair{out.column_names[numeric[a]], out.column_names[numeric[b]], {}, {},
                       numeric[a], numeric[b]};
      for (std::size_t i = 0; i < n; ++i) {
        const double va = x(i, numeric[a]), vb = x(i, numeric[b]);
        // A row is dropped only when one of these two columns lacks a value, so pairs can differ
        // in length.
        if (std::isnan(va) || std::isnan(vb)) continue;
        pair.a_values.push_back(va);
        pair.b_values.push_back(vb);
      }
      out.scatter_pairs.push_back(std::move(pair));
    }
  }
  for (std::size_t j = 0; j < c; ++j) {
    const auto& column = out.columns[j];
    // A count of at least 2 also means profile_column went past its early return, so min, max and
    // std are set for the dereferences below.
    if (column.dtype != ColumnDtype::Numeric || column.count < 2) continue;
    out.distributions.push_back(
        {column.name, kde(present[j], *column.min, *column.max, *column.std)});
  }

  std::vector<std::size_t> categorical;
  for (std::size_t j = 0; j < c; ++j) {
    if (is_categorical(out.columns[j].dtype)) categorical.push_back(j);
  }
  if (categorical.size() >= 2) {
    std::vector<double> a_values, b_values;
    for (std::size_t a = 0; a < categorical.size(); ++a) {
      for (std::size_t b = a + 1; b < categorical.size(); ++b) {
        a_values.clear();
        b_values.clear();
        for (std::size_t i = 0; i < n; ++i) {
          const double va = x(i, categorical[a]), vb = x(i, categorical[b]);
          if (std::isnan(va) || std::isnan(vb)) continue;
          a_values.push_back(va);
          b_values.push_back(vb);
        }
        // Since a < b, each pair is stored once, with the earlier column's name first; a reader
        // must build the key in that order.
        out.associations[out.column_names[categorical[a]] + "," + out.column_names[categorical[b]]] =
            cramers_v(a_values, b_values);
      }
    }
  }
  out.alerts = generate_alerts(out, AlertThresholds{});
  return out;
}

Result<DataProfile, MlError> DataExplorer::profile_with_config(
    MatrixView x, const std::optional<std::vector<std::string>>& names) const {
  auto profiled = profile(x, names);
  if (!profiled) return profiled;
  // Replaces the alerts that profile made with default thresholds; appending would report the same
  // finding twice.
  profiled->alerts = generate_alerts(*profiled, config_.thresholds());
  return profiled;
}

Result<std::vector<Alert>, MlError> DataExplorer::detect_drift(
    MatrixView baseline, MatrixView current,
    const std::optional<std::vector<std::string>>& baseline_names,
    const std::optional<std::vector<std::string>>& current_names) const {
  // Without names both sides get col_0, col_1 and so on, so their columns then match by position.
  auto before = profile(baseline, baseline_names);
  if (!before) return unexpected(before.error());
  auto after = profile(current, current_names);
  if (!after) return unexpected(after.error());
  if (before->columns.empty() || after->columns.empty()) {
    return unexpected(MlError::invalid_input("detect_drift requires non-empty profiles"));
  }
  // The qualifier is needed because the plain name would find this member function and hide the
  // free one. Default drift thresholds apply here, not the explorer's configuration.
  return explorer::detect_drift(before->columns, after->columns, DriftThresholds{});
}

// Emits column alerts in column order, then correlated pairs, then duplicates. The limits are
// exclusive, so a value equal to its threshold raises nothing.
std::vector<Alert> generate_alerts(const DataProfile& profile, const AlertThresholds& t) {
  std::vector<Alert> alerts;
  for (const auto& c : profile.columns) {
    if (c.null_pct > t.null_pct) {
      alerts.push_back({c.name, fmt::format("column '{}' has {}% null values", c.name, pct1(c.null_pct)),
                        c.null_pct > 0.5 ? AlertSeverity::Critical : AlertSeverity::Warning,
                        AlertType::HighNulls});
    }
    // The count test keeps an all-missing column from being called constant.
    if (c.unique_count < 2 && c.count > 0) {
      alerts.push_back({c.name, fmt::format("column '{}' is constant (all identical values)", c.name),
                        AlertSeverity::Warning, AlertType::Constant});
    }
    if (c.skewness && std::abs(*c.skewness) > t.skewness) {
      alerts.push_back({c.name, fmt::format("column '{}' has high skewness ({:.2f})", c.name, *c.skewness),
                        AlertSeverity::Info, AlertType::HighSkew});
    }
    // Short columns are easily all unique, so the ratio is judged only from 11 values on.
    if (c.cardinality_ratio > t.cardinality_ratio && c.count > 10) {
      alerts.push_back({c.name,
                        fmt::format("column '{}' has high cardinality ({}% unique)", c.name,
                                    pct1(c.cardinality_ratio)),
                        AlertSeverity::Info, AlertType::HighCardinality});
    }
    if (c.zero_pct && *c.zero_pct > t.zero_pct) {
      alerts.push_back({c.name, fmt::format("column '{}' has {}% zero values", c.name, pct1(*c.zero_pct)),
                        AlertSeverity::Info, AlertType::ManyZeros});
    }
    if (is_categorical(c.dtype) && c.count > 1 && c.unique_count > 1) {
      // An upper bound, not a measured share: if every other category occurs just once, the top
      // one holds the rest. 100 values with 3 distinct give (100 - 3 + 1) / 100 = 0.98.
      const double u = static_cast<double>(c.count - c.unique_count + 1) / static_cast<double>(c.count);
      if (u > t.imbalance) {
        alerts.push_back({c.name,
                          fmt::format("column '{}' may be imbalanced (top category could represent "
                                      "up to {}%)",
                                      c.name, pct1(u)),
                          AlertSeverity::Warning, AlertType::Imbalanced});
      }
    }
  }
  if (profile.correlations) {
    const Matrix& r = *profile.correlations;
    auto name_at = [&](std::size_t i) -> std::string {
      return i < profile.column_names.size() ? profile.column_names[i] : "?";
    };
    for (std::size_t i = 0; i < r.rows(); ++i) {
      // Starting above the diagonal reports each pair once and leaves out a column's correlation
      // with itself.
      for (std::size_t j = i + 1; j < r.cols(); ++j) {
        const double magnitude = std::abs(r(i, j));
        // Written as a negated test so that a NaN correlation is skipped too; magnitude <=
        // t.correlation would let it through.
        if (!(magnitude > t.correlation)) continue;
        const std::string a = name_at(i), b = name_at(j);
        alerts.push_back({fmt::format("{}, {}", a, b),
                          fmt::format("columns '{}' and '{}' are highly correlated (|r| = {:.3f})",
                                      a, b, magnitude),
                          AlertSeverity::Warning, AlertType::HighCorrelation});
      }
    }
  }
  if (profile.duplicate_pct > t.duplicate_pct) {
    alerts.push_back({"",
                      fmt::format("dataset has {} duplicate rows ({}%)", profile.duplicate_rows,
                                  pct1(profile.duplicate_pct)),
                      profile.duplicate_pct > 0.1 ? AlertSeverity::Warning : AlertSeverity::Info,
                      AlertType::Duplicates});
  }
  return alerts;
}

// Drift has no alert types of its own: schema and dtype changes carry Constant, null shifts
// HighNulls, mean shifts HighSkew. A reader has to tell them from ordinary alerts by the message.
std::vector<Alert> detect_drift(const std::vector<ColumnProfile>& baseline,
                                const std::vector<ColumnProfile>& current,
                                const DriftThresholds& thresholds) {
  // The keys are views into the two input vectors, which must stay unchanged while the maps are
  // used. For a repeated name emplace keeps the first column.
  std::unordered_map<std::string_view, const ColumnProfile*> before, after;
  for (const auto& c : baseline) before.emplace(c.name, &c);
  for (const auto& c : current) after.emplace(c.name, &c);
  std::vector<Alert> alerts;
  for (const auto& c : baseline) {
    if (!after.contains(c.name)) {
      alerts.push_back({c.name, fmt::format("column '{}' missing in current profile (schema drift)", c.name),
                        AlertSeverity::Critical, AlertType::Constant});
    }
  }
  for (const auto& c : current) {
    if (!before.contains(c.name)) {
      alerts.push_back({c.name, fmt::format("column '{}' added in current profile (schema drift)", c.name),
                        AlertSeverity::Warning, AlertType::Constant});
    }
  }
  // Shared columns in baseline order (a fixed choice of the otherwise unordered visit).
  for (const auto& b : baseline) {
    const auto found = after.find(b.name);
    // Columns absent from the current side were already reported by the first loop.
    if (found == after.end()) continue;
    const ColumnProfile& c = *found->second;
    if (b.dtype != c.dtype) {
      alerts.push_back({b.name,
                        fmt::format("column '{}' dtype changed: {} → {}", b.name, dtype_name(b.dtype),
                                    dtype_name(c.dtype)),
                        AlertSeverity::Critical, AlertType::Constant});
    }
    // A difference of shares, not a relative change: 0.05 to 0.30 gives 0.25, printed as +25.0%
    // and Critical because it exceeds 0.2.
    const double d = c.null_pct - b.null_pct;
    if (std::abs(d) > thresholds.null_rate_shift) {
      alerts.push_back({b.name,
                        fmt::format("column '{}' null rate shifted by {:+.1f}% ({}% → {}%)", b.name,
                                    d * 100.0, pct1(b.null_pct), pct1(c.null_pct)),
                        std::abs(d) > 0.2 ? AlertSeverity::Critical : AlertSeverity::Warning,
                        AlertType::HighNulls});
    }
    if (b.mean && c.mean) {
      // Relative to the baseline's size: a mean going from 10 to 13 gives 0.3. The kEps floor
      // avoids dividing by zero when the baseline mean is 0, and the finite test below drops
      // results spoiled by infinite means.
      const double rel = std::abs(*c.mean - *b.mean) / std::max(std::abs(*b.mean), kEps);
      if (rel > thresholds.mean_shift && std::isfinite(rel)) {
        alerts.push_back({b.name,
                          fmt::format("column '{}' mean shifted {:+.1f}% ({:.4f} → {:.4f})", b.name,
                                      rel * 100.0, *b.mean, *c.mean),
                          AlertSeverity::Warning, AlertType::HighSkew});
      }
    }
    // Unlike the mean, this compares the plain difference of the two ratios, hence percentage
    // points in the message.
    const double shift = std::abs(c.cardinality_ratio - b.cardinality_ratio);
    if (shift > thresholds.cardinality_shift) {
      alerts.push_back({b.name,
                        fmt::format("column '{}' cardinality ratio shifted by {:+.1f}pp ({}% → {}%)",
                                    b.name, shift * 100.0, pct1(b.cardinality_ratio),
                                    pct1(c.cardinality_ratio)),
                        AlertSeverity::Info, AlertType::HighCardinality});
    }
  }
  return alerts;
}

}  // namespace verided::ml::explorer

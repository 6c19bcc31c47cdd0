/*
 * Compares new data with a stored reference sample, feature by feature, using two measures: a
 * population stability index (PSI) over bins fixed by the reference, and a two-sample
 * Kolmogorov-Smirnov (KS) test on the sorted values. `FeatureDistribution::build` prepares the
 * reference once, and `compare_distribution` then bins and sorts each new sample against it.
 * `DriftMonitor` keeps one such distribution per feature name, an optional one for predictions,
 * and a bounded history of feature reports. `create` must succeed before anything can be checked,
 * and `check_predictions` also needs `set_prediction_reference` first. The monitor takes no lock
 * of its own, though `check` and both reference setters change its state.
 */
#include "ml/engine/drift.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/special_functions.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine {

namespace {

constexpr std::string_view kTarget = "verided_ml::engine::drift";
constexpr double kEpsilon = 2.220446049250313e-16;

// Ascending with NaN after every number, so sorting never meets an inconsistent order.
bool ascending(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

std::vector<double> sorted_copy(core::VectorView values) {
  std::vector<double> out = values.to_vector();
  std::sort(out.begin(), out.end(), ascending);
  return out;
}

std::string num(double x) { return verided::core::text_forms::float_display(x); }

// Half a count added to every bin: an empty bin is then a small share of its sample,
// never the 1e-10 that made a single empty bin worth a PSI of about 0.1 on its own.
constexpr double kBinPrior = 0.5;

// The false-alarm level of the PSI's sample-size bound, kept well below the KS level so
// that the two tests together keep the check's false alarms near the KS level alone.
constexpr double kPsiFalseAlarm = 0.001;

// The prior is added once per bin in the denominator too, so the shares still sum to 1. With 20
// values in 10 bins an empty bin gets 0.5 / 25 = 0.02 and a bin of 5 gets 5.5 / 25 = 0.22. No
// share is 0, which keeps the logarithm in the PSI finite.
double smoothed_share(std::uint64_t count, double total, std::size_t bins) {
  return (static_cast<double>(count) + kBinPrior) / (total + kBinPrior * static_cast<double>(bins));
}

// The chi-square quantile of upper tail `tail` for dof degrees of freedom, by bisection on
// the survival function.
double chi2_upper_quantile(double tail, double dof) {
  // `hi` doubles until its tail is no larger than `tail`. For 9 degrees of freedom and 0.001 it
  // goes 9, 18, 36, and the bisection then narrows 0 to 36 down to about 27.88.
  double lo = 0.0, hi = std::max(1.0, dof);
  while (core::chi2_sf(hi, dof) > tail) hi *= 2.0;
  // Throughout, the tail at `lo` is above `tail` and the tail at `hi` is not. Returning `hi`
  // therefore errs on the high side, by about one part in 1e9.
  for (int i = 0; i < 100 && hi - lo > 1e-9 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (core::chi2_sf(mid, dof) > tail ? lo : hi) = mid;
  }
  return hi;
}

// The PSI two samples of one distribution reach by chance: between samples of sizes c and r
// over b bins the PSI is about (1/c + 1/r) times a chi-square of b - 1 degrees of freedom,
// so 20 rows against 20 give about 0.9 on average where 0.2 is the usual drift mark. The
// bound is that quantile at kPsiFalseAlarm, and never below the configured threshold.
double psi_bound(double threshold, double c, double r, std::size_t bins) {
  // One bin leaves zero degrees of freedom, for which there is no quantile to look up;
  // `compare_distribution` leaves the PSI at 0 in that case.
  if (bins < 2) return threshold;
  // With 10 bins, 20 rows against 20 give (1/20 + 1/20) * 27.88, about 2.79, which replaces a
  // threshold of 0.2. With 10000 rows on each side it is about 0.006, and the threshold stands.
  const double chance = (1.0 / c + 1.0 / r) * chi2_upper_quantile(kPsiFalseAlarm, static_cast<double>(bins - 1));
  return std::max(threshold, chance);
}

}  // namespace

// Needs at least one value and one bin: the mean divides by the size, and `front` and `back` need
// an element. `DriftMonitor` checks both before calling.
FeatureDistribution FeatureDistribution::build(core::VectorView values, std::size_t num_bins) {
  FeatureDistribution d;
  const std::size_t n = values.size;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += values[i];
  d.mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) squares += (values[i] - d.mean) * (values[i] - d.mean);
  // Divides by n and not n - 1, so a single value has a deviation of 0.
  d.std_dev = std::sqrt(squares / static_cast<double>(n));
  d.sorted_values = sorted_copy(values);
  d.min = d.sorted_values.front();
  d.max = d.sorted_values.back();
  const double b = static_cast<double>(num_bins);
  d.bins.resize(num_bins + 1);
  if (std::fabs(d.max - d.min) < kEpsilon) {
    // Equal values would give bins of zero width, so the edges run from one below the value to one
    // above. For the value 5 and 4 bins they are 4, 4.5, 5, 5.5 and 6, and each 5 falls in bin 1.
    for (std::size_t i = 0; i <= num_bins; ++i) d.bins[i] = static_cast<double>(i) * (2.0 / b) + (d.min - 1.0);
  } else {
    const double width = (d.max - d.min) / b;
    for (std::size_t i = 0; i <= num_bins; ++i) d.bins[i] = static_cast<double>(i) * width + d.min;
    // Rounding can leave the last computed edge just under the maximum, and this small addition
    // makes up for it. At large magnitudes the addition itself is lost to rounding; the cap in
    // `bin_of` then still puts the maximum in the last bin.
    d.bins.back() += 10.0 * kEpsilon;
  }
  d.counts.assign(num_bins, 0);
  // Counting needs the finished edges, and also `counts` at its full size, because `bin_of` caps
  // its result by that size.
  for (const double v : d.sorted_values) ++d.counts[d.bin_of(v)];
  return d;
}

std::size_t FeatureDistribution::bin_of(double value) const {
  // Upper edges bins[1..B]: the number strictly below the value is the bin, an equal edge
  // closing the bin below it.
  const auto upper_begin = bins.begin() + 1;
  const std::size_t k = static_cast<std::size_t>(std::lower_bound(upper_begin, bins.end(), value) - upper_begin);
  // Values outside the reference range go to the end bins. With edges 0, 2, 4, 6, 8 and 10, the
  // value 2 falls in bin 0, 7 in bin 3, -5 in bin 0, and 15 is capped from 5 to bin 4.
  return std::min(k, counts.size() - 1);
}

// Approximates the chance of a KS distance of at least `d` between samples of sizes `u` and `v`
// from one distribution, by the asymptotic alternating series with a correction for small samples.
// For 100 against 100 and d = 0.2, `ne` is 7.07, `lambda` about 1.44 and the first term about
// 0.0157, so the result is about 0.031.
double ks_p_value(double d, std::size_t u, std::size_t v) {
  // With d = 0 each term would be 1 and the hundred alternating terms would cancel to 0, the
  // opposite of the right answer, so that case returns 1 directly. An empty sample would lead to a
  // division by zero.
  if (u == 0 || v == 0 || d == 0.0) return 1.0;
  const double uf = static_cast<double>(u), vf = static_cast<double>(v);
  const double ne = std::sqrt(uf * vf / (uf + vf));
  const double lambda = (ne + 0.12 + 0.11 / ne) * d;
  double sum = 0.0;
  for (int k = 1; k <= 100; ++k) {
    const double t = std::exp(-2.0 * k * k * lambda * lambda);
    // The terms shrink with the square of k, so once one is this small the rest cannot matter.
    if (t < 1e-15) break;
    sum += (k % 2 == 1) ? t : -t;
  }
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

// `sample` must not be empty, since the KS step divides by its size; the monitor's methods reject
// empty input first. The sample is counted in the reference's own bins, as shares are comparable
// only over the same edges.
FeatureDrift compare_distribution(const FeatureDistribution& reference, core::VectorView sample,
                                  std::string name, const DriftConfig& config) {
  const std::vector<double> current = sorted_copy(sample);
  std::vector<std::uint64_t> counts(reference.counts.size(), 0);
  for (const double v : current) ++counts[reference.bin_of(v)];
  double c_total = 0.0, r_total = 0.0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    c_total += static_cast<double>(counts[k]);
    r_total += static_cast<double>(reference.counts[k]);
  }
  double psi = 0.0;
  if (counts.size() > 1) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const double a = smoothed_share(counts[k], c_total, counts.size());
      const double e = smoothed_share(reference.counts[k], r_total, counts.size());
      // Both factors have the same sign, so no bin lowers the sum. With two bins, a reference of
      // 10 and 10 against a sample of 20 and 0 gives shares 0.976 and 0.024 against 0.5 each, and
      // a PSI of about 1.77.
      psi += (a - e) * std::log(a / e);
    }
  }
  const auto& ref = reference.sorted_values;
  const std::size_t u = ref.size(), v = current.size();
  std::size_t j = 0, i = 0;
  double d = 0.0;
  // Walks both sorted samples together, one distinct value `x` at a time, and keeps the largest
  // gap between the shares of each that are at or below `x`. For the reference 1, 2, 3 and the
  // sample 2, 3, 4 the gaps are 1/3, 1/3, 1/3 and 0, so `d` is 1/3.
  while (j < u || i < v) {
    double x;
    if (j < u && i < v) {
      x = ascending(current[i], ref[j]) ? current[i] : ref[j];
    } else {
      x = j < u ? ref[j] : current[i];
    }
    while (j < u && !ascending(x, ref[j])) ++j;
    while (i < v && !ascending(x, current[i])) ++i;
    // Measured only after both sides have passed all values equal to `x`; measuring between them
    // would turn ties into a false gap. NaNs count as one tied value at the top.
    d = std::max(d, std::fabs(static_cast<double>(j) / static_cast<double>(u) -
                              static_cast<double>(i) / static_cast<double>(v)));
  }
  const double p = ks_p_value(d, u, v);
  const double psi_limit = psi_bound(config.psi_threshold, c_total, r_total, counts.size());
  // Either test is enough to flag drift. The reported PSI is the raw value, so it can exceed
  // `psi_threshold` without a flag when the samples are small.
  return FeatureDrift{std::move(name), psi, d, p, p < config.ks_threshold || psi > psi_limit};
}

Result<void, MlError> DriftMonitor::validate(core::MatrixView data, std::size_t names,
                                             const DriftConfig& config) {
  if (data.rows == 0) return std::unexpected(MlError::invalid_input("reference data must have at least one row"));
  if (data.cols != names) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} features", data.cols),
                                                   fmt::format("{} feature names", names)));
  }
  if (config.num_bins == 0) return std::unexpected(MlError::invalid_input("num_bins must be at least 1"));
  if (!(std::isfinite(config.psi_threshold) && config.psi_threshold > 0.0)) {
    return std::unexpected(MlError::invalid_input("psi_threshold must be a finite positive number"));
  }
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(config.ks_threshold > 0.0 && config.ks_threshold < 1.0)) {
    return std::unexpected(MlError::invalid_input("ks_threshold must be in the range (0, 1)"));
  }
  return {};
}

// Reads `feature_names_` and `config_`, so both must be set before it is called, and `data` must
// have passed `validate`. If a name occurs twice, the later column's distribution is the one kept.
ReferenceSnapshot DriftMonitor::snapshot(core::MatrixView data) const {
  ReferenceSnapshot s;
  for (std::size_t f = 0; f < data.cols; ++f) {
    s.feature_distributions.insert_or_assign(feature_names_[f],
                                             FeatureDistribution::build(data.col(f), config_.num_bins));
  }
  s.sample_count = data.rows;
  s.built_at = std::chrono::steady_clock::now();
  return s;
}

Result<DriftMonitor, MlError> DriftMonitor::create(core::MatrixView reference,
                                                   std::vector<std::string> feature_names,
                                                   DriftConfig config) {
  if (auto ok = validate(reference, feature_names.size(), config); !ok) return std::unexpected(ok.error());
  DriftMonitor m;
  m.config_ = config;
  m.feature_names_ = std::move(feature_names);
  m.reference_ = m.snapshot(reference);
  observability::emit(observability::Level::Info, kTarget, "drift_monitor.reference_set",
                      {{"features", std::to_string(m.feature_names_.size())},
                       {"samples", std::to_string(reference.rows)}});
  return m;
}

Result<void, MlError> DriftMonitor::reset_reference(core::MatrixView data) {
  // A rejected replacement returns before anything changes, leaving the old reference and the
  // history in place.
  if (auto ok = validate(data, feature_names_.size(), config_); !ok) return ok;
  // The whole snapshot is replaced, and a prediction reference set earlier goes with it; it has to
  // be set again before the next `check_predictions`.
  reference_ = snapshot(data);
  // The kept reports were measured against the old reference and cannot be compared with later
  // ones.
  history_.clear();
  observability::emit(observability::Level::Info, kTarget, "drift_monitor.reference_reset",
                      {{"samples", std::to_string(data.rows)}});
  return {};
}

Result<DriftReport, MlError> DriftMonitor::check(core::MatrixView current) {
  if (current.rows == 0) return std::unexpected(MlError::invalid_input("current data must have at least one row"));
  if (current.cols != feature_names_.size()) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} columns", feature_names_.size()),
                                                   fmt::format("{} columns", current.cols)));
  }
  DriftReport report;
  report.checked_at = std::chrono::steady_clock::now();
  for (std::size_t f = 0; f < feature_names_.size(); ++f) {
    const std::string& name = feature_names_[f];
    FeatureDrift drift =
        compare_distribution(reference_.feature_distributions.at(name), current.col(f), name, config_);
    if (drift.drifted) {
      observability::emit(observability::Level::Warn, kTarget, "drift_monitor.feature_drifted",
                          {{"feature", name}, {"psi", num(drift.psi)},
                           {"ks_stat", num(drift.ks_statistic)}, {"ks_p", num(drift.ks_p_value)}});
    } else {
      observability::emit(observability::Level::Debug, kTarget, "drift_monitor.feature_ok",
                          {{"feature", name}, {"psi", num(drift.psi)}, {"ks_stat", num(drift.ks_statistic)}});
    }
    // One drifted feature marks the whole report, and later features cannot clear the mark.
    report.overall_drifted = report.overall_drifted || drift.drifted;
    report.features.insert_or_assign(name, std::move(drift));
  }
  // The history never exceeds its window; a window of 0 keeps no report.
  if (config_.window_size > 0) {
    while (history_.size() >= config_.window_size) history_.pop_front();
    // With a window of 3, a fourth report first pushes out the oldest. The history takes a copy,
    // as the report is also returned to the caller.
    history_.push_back(report);
  }
  observability::emit(observability::Level::Info, kTarget, "drift_monitor.check_complete",
                      {{"drifted", report.overall_drifted ? "true" : "false"},
                       {"features_checked", std::to_string(feature_names_.size())}});
  return report;
}

Result<void, MlError> DriftMonitor::set_prediction_reference(core::VectorView predictions) {
  if (predictions.size == 0) {
    return std::unexpected(MlError::invalid_input("prediction reference must have at least one value"));
  }
  // Only the prediction part of the reference is replaced; the feature distributions and the
  // history stay as they are.
  reference_.prediction_distribution = FeatureDistribution::build(predictions, config_.num_bins);
  return {};
}

Result<FeatureDrift, MlError> DriftMonitor::check_predictions(core::VectorView predictions) const {
  if (predictions.size == 0) return std::unexpected(MlError::invalid_input("predictions array must not be empty"));
  if (!reference_.prediction_distribution) {
    return std::unexpected(MlError::invalid_input(
        "no reference prediction distribution set \u2014 call set_prediction_reference first"));
  }
  // Uses the same bins setting and thresholds as the features, but the result goes only to the
  // caller and the log, not into the history.
  FeatureDrift drift = compare_distribution(*reference_.prediction_distribution, predictions, "predictions", config_);
  if (drift.drifted) {
    observability::emit(observability::Level::Warn, kTarget, "drift_monitor.prediction_drifted",
                        {{"psi", num(drift.psi)}, {"ks_stat", num(drift.ks_statistic)},
                         {"ks_p", num(drift.ks_p_value)}});
  }
  return drift;
}

}  // namespace verided::ml::engine

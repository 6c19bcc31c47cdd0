// Histogram binning for histogram gradient boosting: every feature column is cut into at
// most 255 ordered bins once per fit, each sample becomes one byte per feature, and trees
// grow from per-node histograms of gradient and hessian sums. New data maps to the same
// bins at prediction time. Plain values; fitted bin layouts are read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::boost {

// Bin b holds the values x with edges[b-1] < x <= edges[b] (edges[-1] = -inf, edges[n] =
// +inf); the last bin also holds NaN when the training column had one.
struct FeatureBins {
  std::vector<double> edges;  // ascending, not always strictly; at most 254
  bool has_nan = false;
  std::uint8_t n_bins = 1;  // edges + 1

  // The bin of one value of new data: a NaN goes to the last bin when the training column
  // had NaN, else to bin 0 (no edge is less than NaN).
  std::uint8_t bin_of(double x) const;
  bool operator==(const FeatureBins&) const = default;
};

// The binned training matrix, feature-major: bins[f][i] is the bin of sample i in feature f,
// so a histogram pass reads one contiguous column.
struct BinnedData {
  std::vector<std::vector<std::uint8_t>> bins;
  std::vector<FeatureBins> feature_bins;
  std::size_t n_samples = 0;
  std::size_t n_features = 0;
};

// Edges per feature from its distinct finite values (NaN and ±inf never become edges).
// When the column holds at most max_bins distinct values, each value gets a bin of its own,
// the edges being the midpoints between neighbouring values (so a binary feature can
// split). Otherwise, with m = max_bins less one when the column holds NaN and less one
// again (never below 0): n_edges = min(distinct − 1, m), placed at quantiles of the distinct
// values (each counts once) or, with uniform_bins, at equal widths across their range.
// max_bins 0 or 1 gives one bin per feature. Never fails.
BinnedData bin_features(core::MatrixView x, std::uint8_t max_bins, bool uniform_bins);

struct HistogramBin {
  double sum_gradients = 0.0;
  double sum_hessians = 0.0;
  std::uint32_t count = 0;
  bool operator==(const HistogramBin&) const = default;
};

// One feature's histogram over a node's samples, summed in sample order with compensated
// (Kahan) sums per bin. REQUIRES: every index below the three lengths, every bin below
// n_bins.
std::vector<HistogramBin> build_histogram(std::span<const std::uint8_t> bin_column,
                                          std::span<const double> gradients,
                                          std::span<const double> hessians,
                                          std::span<const std::size_t> sample_indices,
                                          std::size_t n_bins);

// build_histogram for every feature of `binned` over the same samples, with the same sums:
// the samples' gradients and hessians gathered once, several features per pass.
std::vector<std::vector<HistogramBin>> build_histograms(const BinnedData& binned,
                                                        std::span<const double> gradients,
                                                        std::span<const double> hessians,
                                                        std::span<const std::size_t> samples);

// The other child's histograms: parent minus the smaller child, feature by feature and bin
// by bin (over the shorter of each pair), plain differences.
std::vector<std::vector<HistogramBin>> subtract_histograms(
    const std::vector<std::vector<HistogramBin>>& parent,
    const std::vector<std::vector<HistogramBin>>& smaller);

}  // namespace verided::ml::boost

/*
 * Turns feature columns into one-byte bin codes and sums gradients and hessians per code.
 * bin_features reads each column once to collect its finite values and note NaN, has layout_of
 * choose the edges, then codes the column with FeatureBins::bin_of, which also codes new data, so
 * training and prediction agree. The codes index the per-bin sums without a bounds check, so a
 * histogram must be sized with the n_bins of the layout that produced its column. Sums carry their
 * rounding error while they accumulate and drop it in finished; subtract_histograms works on
 * finished sums.
 */
#include "ml/boost/hist.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::boost {

namespace {

// Between a and b (a < b) such that a falls at or below it and b above it.
double midpoint(double a, double b) {
  // Halving before adding keeps two values near the largest double from overflowing. Between
  // adjacent doubles the sum can round up to b; b would then share a's bin, since an edge belongs
  // to the bin below it, so t steps back to a.
  double t = a * 0.5 + b * 0.5;
  if (!(t < b)) t = a;
  if (t < a) t = a;
  return t;
}

// Nearest integer, halves away from zero.
std::size_t nearest(double v) { return static_cast<std::size_t>(std::round(v)); }

// Takes the values by value because it sorts and shrinks its own copy, while the caller keeps its
// buffer for the next column. Fewer than two distinct values leave no edges and so a single bin.
FeatureBins layout_of(std::vector<double> finite, bool has_nan, std::uint8_t max_bins,
                      bool uniform_bins) {
  // unique removes only neighbouring equals, so the sort has to come first. The sort in turn needs
  // input without NaN, which has no place in its ordering.
  std::sort(finite.begin(), finite.end());
  // -0.0 and 0.0 compare equal and collapse into one.
  finite.erase(std::unique(finite.begin(), finite.end()), finite.end());
  const std::vector<double>& u = finite;
  const std::size_t n_u = u.size();
  FeatureBins bins;
  bins.has_nan = has_nan;
  // NaN does not count here, since it shares the last bin with the highest values: 255 distinct
  // values under max_bins 255 give 254 edges and 255 bins, with or without NaN.
  if (n_u >= 2 && !uniform_bins && n_u <= max_bins) {
    // The quantile rule below folds the lowest values together even when every value could
    // have a bin of its own (two values would share bin 0 and never split): few distinct
    // values get one bin each.
    bins.edges.reserve(n_u - 1);
    for (std::size_t k = 0; k + 1 < n_u; ++k) bins.edges.push_back(midpoint(u[k], u[k + 1]));
  } else if (n_u >= 2) {
    // m counts edges, one fewer than bins: max_bins 255 gives 254, or 253 when the column has NaN.
    // Each decrement is guarded because m is unsigned and would wrap below 0.
    std::size_t m = max_bins;
    if (has_nan && m > 0) --m;
    if (m > 0) --m;
    const std::size_t n_edges = std::min(n_u - 1, m);
    bins.edges.reserve(n_edges);
    if (uniform_bins) {
      // The range is cut into n_edges + 1 equal widths: values from 0 to 10 with 4 edges give a
      // step of 2 and edges 2, 4, 6 and 8. Bins can stay empty, as the edges ignore where the
      // values lie.
      const double step = (u[n_u - 1] - u[0]) / static_cast<double>(n_edges + 1);
      for (std::size_t k = 0; k < n_edges; ++k) {
        bins.edges.push_back(u[0] + static_cast<double>(k + 1) * step);
      }
    } else {
      for (std::size_t k = 0; k < n_edges; ++k) {
        // With 5 distinct values and max_bins 4 there are 3 edges; q is 0.25, 0.5 and 0.75, so j
        // is 1, 2 and 3. Bin 0 then holds u[0] and u[1], and every later bin holds one value.
        const double q = static_cast<double>(k + 1) / static_cast<double>(n_edges + 1);
        const std::size_t j = std::min(nearest(q * static_cast<double>(n_u - 1)), n_u - 1);
        bins.edges.push_back(u[j]);
      }
    }
  }
  // Cannot wrap: max_bins is itself a byte, so both branches stop at 254 edges.
  bins.n_bins = static_cast<std::uint8_t>(bins.edges.size() + 1);
  return bins;
}

}  // namespace

std::uint8_t FeatureBins::bin_of(double x) const {
  const std::size_t last = edges.size();
  if (std::isnan(x)) return has_nan ? static_cast<std::uint8_t>(last) : 0;
  // lower_bound finds the first edge not less than x, so a value equal to an edge stays below it:
  // with edges 2 and 5, 2 goes to bin 0, 2.1 to bin 1 and 6 to bin 2. Infinities land in the first
  // and last bins by the same search.
  return static_cast<std::uint8_t>(std::lower_bound(edges.begin(), edges.end(), x) - edges.begin());
}

BinnedData bin_features(core::MatrixView x, std::uint8_t max_bins, bool uniform_bins) {
  BinnedData out;
  out.n_samples = x.rows;
  out.n_features = x.cols;
  out.bins.reserve(x.cols);
  out.feature_bins.reserve(x.cols);
  constexpr double kLargest = std::numeric_limits<double>::max();
  std::vector<double> column(x.rows), finite;
  for (std::size_t f = 0; f < x.cols; ++f) {
    finite.clear();
    bool has_nan = false;
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double v = x(i, f);
      column[i] = v;
      // The comparison is false for NaN as well as for both infinities, so one test filters all
      // three; bin_of still codes them below.
      if (std::abs(v) <= kLargest) finite.push_back(v);
      if (std::isnan(v)) has_nan = true;
    }
    FeatureBins layout = layout_of(finite, has_nan, max_bins, uniform_bins);
    std::vector<std::uint8_t> binned(x.rows);
    for (std::size_t i = 0; i < x.rows; ++i) binned[i] = layout.bin_of(column[i]);
    out.bins.push_back(std::move(binned));
    out.feature_bins.push_back(std::move(layout));
  }
  return out;
}

namespace {

// One bin's compensated (Kahan) sums, the carries beside the sums they correct.
struct CompensatedBin {
  double gradients = 0.0, gradient_carry = 0.0;
  double hessians = 0.0, hessian_carry = 0.0;
  std::uint32_t count = 0;

  // Each carry is the negated rounding loss of the last addition and is taken off the next term.
  // With a sum of 1e16, adding 1 leaves the sum unchanged and sets the carry to -1; the next 1
  // then goes in as 2 and registers. Reassociating these steps algebraically would cancel the
  // carry to zero.
  void add(double g, double h) {
    const double yg = g - gradient_carry;
    const double tg = gradients + yg;
    gradient_carry = (tg - gradients) - yg;
    gradients = tg;
    const double yh = h - hessian_carry;
    const double th = hessians + yh;
    hessian_carry = (th - hessians) - yh;
    hessians = th;
    ++count;
  }
};

std::vector<HistogramBin> finished(const std::vector<CompensatedBin>& bins) {
  std::vector<HistogramBin> out(bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) {
    out[b] = {bins[b].gradients, bins[b].hessians, bins[b].count};
  }
  return out;
}

// The histograms of K features in one pass over the samples: K independent chains of
// dependent additions overlap, and each sample's gradient and hessian are read once for all
// K. Every bin still adds its samples in sample order.
template <std::size_t K>
void build_together(const std::uint8_t* const* columns, const std::size_t* n_bins,
                    std::span<const std::size_t> samples, std::span<const double> gradients,
                    std::span<const double> hessians, std::vector<HistogramBin>* out) {
  std::vector<CompensatedBin> bins[K];
  for (std::size_t j = 0; j < K; ++j) bins[j].assign(n_bins[j], CompensatedBin{});
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const std::size_t i = samples[t];
    // gradients and hessians are indexed by position t, already gathered for this node, while the
    // columns are indexed by sample number i. build_histogram differs: it indexes all three by
    // sample number.
    const double g = gradients[t], h = hessians[t];
    for (std::size_t j = 0; j < K; ++j) bins[j][columns[j][i]].add(g, h);
  }
  for (std::size_t j = 0; j < K; ++j) out[j] = finished(bins[j]);
}

}  // namespace

std::vector<HistogramBin> build_histogram(std::span<const std::uint8_t> bin_column,
                                          std::span<const double> gradients,
                                          std::span<const double> hessians,
                                          std::span<const std::size_t> sample_indices,
                                          std::size_t n_bins) {
  std::vector<CompensatedBin> bins(n_bins);
  for (std::size_t i : sample_indices) bins[bin_column[i]].add(gradients[i], hessians[i]);
  return finished(bins);
}

std::vector<std::vector<HistogramBin>> build_histograms(const BinnedData& binned,
                                                        std::span<const double> gradients,
                                                        std::span<const double> hessians,
                                                        std::span<const std::size_t> samples) {
  // The node's gradients and hessians in sample order, gathered once for every feature.
  std::vector<double> g(samples.size()), h(samples.size());
  for (std::size_t t = 0; t < samples.size(); ++t) {
    g[t] = gradients[samples[t]];
    h[t] = hessians[samples[t]];
  }
  constexpr std::size_t kTogether = 4;
  const std::size_t features = binned.n_features;
  std::vector<std::vector<HistogramBin>> out(features);
  std::size_t f = 0;
  // Full groups of four go first and the loop below takes the remainder: 10 features make two
  // groups and two single passes.
  for (; f + kTogether <= features; f += kTogether) {
    const std::uint8_t* columns[kTogether];
    std::size_t n_bins[kTogether];
    for (std::size_t j = 0; j < kTogether; ++j) {
      columns[j] = binned.bins[f + j].data();
      n_bins[j] = binned.feature_bins[f + j].n_bins;
    }
    build_together<kTogether>(columns, n_bins, samples, g, h, &out[f]);
  }
  for (; f < features; ++f) {
    const std::uint8_t* column = binned.bins[f].data();
    const std::size_t n_bins = binned.feature_bins[f].n_bins;
    build_together<1>(&column, &n_bins, samples, g, h, &out[f]);
  }
  return out;
}

std::vector<std::vector<HistogramBin>> subtract_histograms(
    const std::vector<std::vector<HistogramBin>>& parent,
    const std::vector<std::vector<HistogramBin>>& smaller) {
  const std::size_t features = std::min(parent.size(), smaller.size());
  std::vector<std::vector<HistogramBin>> out(features);
  for (std::size_t f = 0; f < features; ++f) {
    const std::size_t bins = std::min(parent[f].size(), smaller[f].size());
    out[f].resize(bins);
    for (std::size_t b = 0; b < bins; ++b) {
      // Rounding can make these sums differ slightly from adding up the other child's samples
      // directly. Counts are exact, but unsigned: the smaller node's samples must be a subset of
      // the parent's, or the difference wraps.
      out[f][b].sum_gradients = parent[f][b].sum_gradients - smaller[f][b].sum_gradients;
      out[f][b].sum_hessians = parent[f][b].sum_hessians - smaller[f][b].sum_hessians;
      out[f][b].count = parent[f][b].count - smaller[f][b].count;
    }
  }
  return out;
}

}  // namespace verided::ml::boost

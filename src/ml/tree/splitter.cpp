#include "ml/tree/splitter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace verided::ml::tree {

namespace {

// Values closer than this are one value: no threshold separates them.
constexpr double kSameValue = 1e-15;

struct Present {
  double value;
  std::size_t position;  // in the node's row list, so that equal values keep node order
  std::size_t row;
};

// Below this many values a comparison sort wins; above it the large nodes near the root,
// which dominate a deep tree's cost, sort in a few linear passes.
constexpr std::size_t kRadixFrom = 512;
constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// An unsigned key whose order is the values' order; -0.0 and 0.0 share one key, as they
// compare equal.
std::uint64_t order_key(double v) {
  if (v == 0.0) v = 0.0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// A stable least-significant-digit radix sort by value. The input is in node order, so
// equal values keep it: the same order as the comparison sort below gives.
void radix_sort(std::vector<Present>& present) {
  thread_local std::vector<Present> scratch;
  thread_local std::vector<std::uint64_t> keys, scratch_keys;
  const std::size_t n = present.size();
  scratch.resize(n);
  keys.resize(n);
  scratch_keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = order_key(present[i].value);
  std::vector<Present>* from = &present;
  std::vector<Present>* to = &scratch;
  std::vector<std::uint64_t>* from_keys = &keys;
  std::vector<std::uint64_t>* to_keys = &scratch_keys;
  std::size_t counts[kBuckets];
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    std::fill(std::begin(counts), std::end(counts), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) ++counts[((*from_keys)[i] >> shift) & (kBuckets - 1)];
    // A digit all keys share moves nothing.
    if (counts[((*from_keys)[0] >> shift) & (kBuckets - 1)] == n) continue;
    std::size_t at = 0;
    for (std::size_t& c : counts) {
      const std::size_t here = c;
      c = at;
      at += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t slot = counts[((*from_keys)[i] >> shift) & (kBuckets - 1)]++;
      (*to)[slot] = (*from)[i];
      (*to_keys)[slot] = (*from_keys)[i];
    }
    std::swap(from, to);
    std::swap(from_keys, to_keys);
  }
  if (from != &present) present.swap(*from);
}

// The node's rows with a value of feature f, ascending by value, ties in node order; the
// count of the others (NaN) goes to `missing`.
void sorted_present(MatrixView x, std::size_t f, std::span<const std::size_t> rows,
                    std::vector<Present>& present, std::size_t& missing) {
  present.clear();
  missing = 0;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const double v = x(rows[p], f);
    if (std::isnan(v)) {
      ++missing;
    } else {
      present.push_back({v, p, rows[p]});
    }
  }
  if (present.size() >= kRadixFrom) {
    radix_sort(present);
    return;
  }
  // Position breaks ties, so an unstable sort gives the stable order.
  std::sort(present.begin(), present.end(), [](const Present& a, const Present& b) {
    return a.value < b.value || (a.value == b.value && a.position < b.position);
  });
}

// The midpoint between a and b, as long as it separates them: when rounding (or overflow)
// puts it on b, b would follow a to the left and the partition would not be the one
// scored, so a itself is the threshold.
double threshold_between(double a, double b) {
  double t = (a + b) * 0.5;
  if (std::isinf(t) && std::isfinite(a) && std::isfinite(b)) t = a * 0.5 + b * 0.5;
  if (!(t < b)) t = a;
  return t;
}

void keep_if_better(std::optional<SplitCandidate>& best, double& best_gain, std::size_t f,
                    double a, double b, double gain) {
  if (gain > best_gain) {
    best_gain = gain;
    best = SplitCandidate{f, threshold_between(a, b), gain};
  }
}

double gini(std::span<const double> counts, double total) {
  if (total == 0.0) return 0.0;
  double sum = 0.0;
  for (double c : counts) sum += (c / total) * (c / total);
  return 1.0 - sum;
}

}  // namespace

std::optional<SplitCandidate> best_split_regression(MatrixView x, VectorView y,
                                                    std::span<const std::size_t> rows,
                                                    std::span<const std::size_t> features) {
  const std::size_t n = rows.size();
  if (n < 2) return std::nullopt;
  const double total = static_cast<double>(n);
  double sum = 0.0;
  for (std::size_t r : rows) sum += y[r];

  // Splits are ranked by each side's squared sum over its count: the squared error left
  // is the node's sum of squares less this, so the largest leaves the least. It takes few
  // roundings and no difference of large terms, so splits of equal gain in exact arithmetic
  // (common on the few distinct targets of boosting residuals) are ranked as the reference
  // ranks them.
  std::optional<SplitCandidate> best;
  double best_proxy = -std::numeric_limits<double>::infinity();
  std::vector<Present> present;
  present.reserve(n);
  for (std::size_t f : features) {
    std::size_t missing = 0;
    sorted_present(x, f, rows, present, missing);
    const std::size_t m = present.size();
    if (m < 2) continue;
    // Every row starts on the right, NaN rows included, and stays there if its value is NaN.
    double left_sum = 0.0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      left_sum += y[present[i].row];
      const double a = present[i].value, b = present[i + 1].value;
      if (std::abs(a - b) < kSameValue) continue;
      const double nl = static_cast<double>(i + 1), nr = total - nl;
      const double right_sum = sum - left_sum;
      keep_if_better(best, best_proxy, f, a, b,
                     left_sum * left_sum / nl + right_sum * right_sum / nr);
    }
  }
  if (!best) return std::nullopt;
  best->gain = (best_proxy - sum * sum / total) / total;
  if (!(best->gain > 0.0)) return std::nullopt;
  return best;
}

std::optional<SplitCandidate> best_split_classification(MatrixView x,
                                                        std::span<const std::size_t> classes,
                                                        std::size_t n_classes,
                                                        std::span<const std::size_t> rows,
                                                        std::span<const std::size_t> features) {
  const std::size_t n = rows.size();
  if (n < 2) return std::nullopt;
  const double total = static_cast<double>(n);
  std::vector<double> all(n_classes, 0.0);
  for (std::size_t r : rows) all[classes[r]] += 1.0;
  const double parent = gini(all, total);

  std::optional<SplitCandidate> best;
  double best_gain = 0.0;
  std::vector<Present> present;
  present.reserve(n);
  std::vector<double> left(n_classes), right(n_classes);
  for (std::size_t f : features) {
    std::size_t missing = 0;
    sorted_present(x, f, rows, present, missing);
    const std::size_t m = present.size();
    if (m < 2) continue;
    // NaN rows are counted on the right from the start and never move.
    std::fill(left.begin(), left.end(), 0.0);
    right = all;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      const std::size_t c = classes[present[i].row];
      left[c] += 1.0;
      right[c] -= 1.0;
      const double a = present[i].value, b = present[i + 1].value;
      if (std::abs(a - b) < kSameValue) continue;
      const double tl = static_cast<double>(i + 1), tr = total - tl;
      keep_if_better(best, best_gain, f, a, b,
                     parent - (tl * gini(left, tl) + tr * gini(right, tr)) / total);
    }
  }
  return best;
}

}  // namespace verided::ml::tree

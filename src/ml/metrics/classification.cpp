/*
 * Computes scores and losses for classifiers from arrays of numeric labels, probabilities or
 * decision values. The scores check their inputs first and return an error before anything is
 * counted. They then take one of three paths: a tolerance comparison of pairs, weighted counts for
 * one positive class, or tables over a list of labels. The probability and hinge losses instead
 * average a per-sample loss. Outside the tolerance path labels are matched through label_key, so
 * zeros and NaNs follow one rule in the tables, the binary counts and the indicators.
 */
#include "ml/metrics/classification.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/text_forms.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::metrics {

namespace {

using verided::core::text_forms::float_display;

// Exact equality of labels as a hash key: -0 and 0 are one label, and so are all NaNs.
std::uint64_t label_key(double v) {
  if (v == 0.0) return 0;
  if (std::isnan(v)) return std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  return std::bit_cast<std::uint64_t>(v);
}

// Finds a label's position in a list by hashing, so that filling a table costs one lookup per
// sample instead of a scan of the list. It copies the keys and does not hold on to the span it was
// built from.
class LabelIndex {
 public:
  explicit LabelIndex(std::span<const double> labels) {
    // try_emplace keeps the first position of a repeated label: in {1, 2, 1} the label 1 maps to
    // 0, and position 2 is never returned.
    for (std::size_t i = 0; i < labels.size(); ++i) positions_.try_emplace(label_key(labels[i]), i);
  }
  std::optional<std::size_t> find(double v) const {
    auto it = positions_.find(label_key(v));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::size_t> positions_;
};

Result<void, MlError> check_lengths(VectorView y_true, VectorView y_other) {
  return check_consistent_length(y_true.size, y_other.size);
}

// The weighted share of pairs within (or, with `same` false, at least) 1e-10 of each
// other. A pair holding a NaN is neither, so it counts for neither accuracy nor Hamming loss.
Result<double, MlError> fraction_within(VectorView y_true, VectorView y_pred,
                                        const SampleWeight& weights, bool same) {
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  double hits = 0.0, total = 0.0;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const double d = std::abs(y_true[i] - y_pred[i]);
    // The tolerance absorbs rounding: 0.1 + 0.2 and 0.3 count as the same label.
    if (same ? d < 1e-10 : d >= 1e-10) hits += weight_of(weights, i);
    // The weight enters the total even when the pair counts as neither, so a NaN pair lowers both
    // shares.
    total += weight_of(weights, i);
  }
  return hits / total;
}

// The weighted mean of loss(i) over the samples.
template <class Loss>
double weighted_mean_of(std::size_t n, const SampleWeight& weights, Loss loss) {
  double sum = 0.0, total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += weight_of(weights, i) * loss(i);
    total += weight_of(weights, i);
  }
  return sum / total;
}

// The counts are doubles because they add up sample weights. True negatives are left out, as
// precision, recall, F1 and Jaccard do not use them.
struct BinaryCounts {
  double tp = 0, fp = 0, fn = 0;
};

// The weighted counts of `positive`, after the length, label and weight checks.
Result<BinaryCounts, MlError> binary_counts(std::string_view measure, VectorView y_true,
                                            VectorView y_pred, double positive,
                                            const SampleWeight& weights) {
  // Equal lengths must be settled first, because the loop below reads y_pred up to the size of
  // y_true.
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  if (auto ok = check_binary_labels(measure, y_true, y_pred, positive); !ok)
    return unexpected(ok.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  BinaryCounts c;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    // The match is exact, unlike the 1e-10 tolerance of accuracy_score: 1 and 1 + 1e-12 agree
    // there but are two different labels here.
    const bool t = label_key(y_true[i]) == label_key(positive),
               p = label_key(y_pred[i]) == label_key(positive);
    const double w = weight_of(weights, i);
    if (t && p) c.tp += w;
    if (!t && p) c.fp += w;
    if (t && !p) c.fn += w;
  }
  return c;
}

// At most this many labels are named when a binary measure refuses its input.
constexpr std::size_t kListedLabels = 10;

// "0, 1, 2" in ascending order, "nan" last, "..." when more than kListedLabels were found.
std::string listed_labels(const std::set<double>& found, bool nan) {
  std::string out;
  std::size_t n = 0;
  for (double v : found) {
    // Callers stop collecting at kListedLabels + 1 labels, and that one extra entry is what brings
    // the loop here to print the dots.
    if (n == kListedLabels) {
      out += ", ...";
      break;
    }
    out += fmt::format("{}{}", n++ == 0 ? "" : ", ", v);
  }
  if (nan) out += out.empty() ? "nan" : ", nan";
  return out;
}

// Gives undefined ratios the value 0. Precision without a single positive prediction is 0 / 0 and
// is reported as 0 rather than NaN.
double ratio_or_zero(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

double jaccard_of(double tp, double fp, double fn) { return ratio_or_zero(tp, tp + fp + fn); }

// A probability outside [0, 1] is a caller's mistake that clipping would hide: the loss of
// 1.5 for a positive would read as a near-perfect prediction. `below` words the low side
// ("less" for the Brier score, "lower" for the log loss, as the reference library words it).
Result<void, MlError> check_probabilities(VectorView y_prob, std::string_view below) {
  // The bounds start at the ends of the allowed range, so they move only for a value outside it. A
  // NaN fails both comparisons and leaves them alone; it is not refused here and makes the
  // resulting loss NaN.
  double low = 0.0, high = 1.0;
  for (std::size_t i = 0; i < y_prob.size; ++i) {
    low = std::min(low, y_prob[i]);
    high = std::max(high, y_prob[i]);
  }
  // The high side is tested first, so input that breaks both limits is reported for its largest
  // value.
  if (high > 1.0) {
    return unexpected(MlError::invalid_input(
        fmt::format("y_prob contains values greater than 1: {}", float_display(high))));
  }
  if (low < 0.0) {
    return unexpected(MlError::invalid_input(
        fmt::format("y_prob contains values {} than 0: {}", below, float_display(low))));
  }
  return {};
}

// 1 for the samples of the positive class, 0 for the others.
std::vector<double> positive_indicator(VectorView y_true, double positive) {
  std::vector<double> out(y_true.size);
  for (std::size_t i = 0; i < y_true.size; ++i) out[i] = label_key(y_true[i]) == label_key(positive) ? 1.0 : 0.0;
  return out;
}

}  // namespace

// Chooses the positive class of a two-class target as the larger label: 1 for {0, 1} and for {-1,
// 1}, 2 for {1, 2}. The losses that call it treat the remaining samples as negative.
Result<double, MlError> greater_label_positive(std::string_view measure, VectorView y_true) {
  // The set stops growing at kListedLabels + 1 entries. That bounds the memory for a continuous
  // target, yet is enough to see that there are more than two classes and that the printed list is
  // cut short.
  std::set<double> found;
  bool nan = false;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const double v = y_true[i];
    if (std::isnan(v)) {
      nan = true;
    } else if (found.size() < kListedLabels + 1) {
      // Folding -0 into 0 keeps the sign out of the error text and the returned label.
      found.insert(v == 0.0 ? 0.0 : v);
    }
  }
  // NaN counts as a class of its own here, so {0, 1, NaN} is refused as three classes.
  if (found.size() + (nan ? 1 : 0) > 2) {
    return unexpected(MlError::invalid_input(fmt::format(
        "{} needs at most two classes in y_true; found labels {}", measure, listed_labels(found, nan))));
  }
  // One class alone: 1 is the positive class, any other label the negative one.
  if (found.size() + (nan ? 1 : 0) < 2) return 1.0;
  // At this point there are exactly two classes, so a NaN means one number beside it. NaN has no
  // place in the ordering, and the greater of the two cannot be chosen.
  if (nan) {
    return unexpected(MlError::invalid_input(fmt::format(
        "{} needs numeric class labels; found labels {}", measure, listed_labels(found, nan))));
  }
  return *found.rbegin();
}

// Returns the labels of both arrays in ascending order without duplicates. That order fixes which
// row, column or count belongs to which class in the tables built from it.
std::vector<double> unique_labels(VectorView y_true, VectorView y_pred) {
  // A NaN is no class: it equals no label, so its positions count nowhere.
  std::set<double> labels;
  for (std::size_t i = 0; i < y_true.size; ++i)
    if (!std::isnan(y_true[i])) labels.insert(y_true[i]);
  for (std::size_t i = 0; i < y_pred.size; ++i)
    if (!std::isnan(y_pred[i])) labels.insert(y_pred[i]);
  return {labels.begin(), labels.end()};
}

// Counts one-against-rest results for each listed label. With truths {0, 1, 1}, predictions {0, 0,
// 1} and labels {0, 1}, support is {1, 2}, tp {1, 1}, fp {1, 0} and fn {0, 1}.
ClassCounts class_counts(VectorView y_true, VectorView y_pred, std::span<const double> labels) {
  const std::size_t l = labels.size();
  ClassCounts c{std::vector<std::uint64_t>(l), std::vector<std::uint64_t>(l),
                std::vector<std::uint64_t>(l), std::vector<std::uint64_t>(l)};
  LabelIndex index(labels);
  // There is no error to return here, so arrays of unequal length are counted over their common
  // prefix.
  const std::size_t n = std::min(y_true.size, y_pred.size);
  for (std::size_t s = 0; s < n; ++s) {
    const auto i = index.find(y_true[s]);
    const auto j = index.find(y_pred[s]);
    if (i) {
      ++c.support[*i];
      if (j && *j == *i) {
        ++c.tp[*i];
      } else {
        // One wrong prediction is booked twice: as a miss for the true class and, if the predicted
        // label is listed, as a false positive for that class.
        ++c.fn[*i];
        if (j) ++c.fp[*j];
      }
    } else if (j) {
      // The true label is not in the list (a NaN, for example), so no class gains support, but the
      // predicted class is still charged with a false positive.
      ++c.fp[*j];
    }
  }
  return c;
}

Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred,
                                       const SampleWeight& weights) {
  return fraction_within(y_true, y_pred, weights, true);
}
Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred) {
  return accuracy_score(y_true, y_pred, std::nullopt);
}

Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred,
                                      const SampleWeight& weights) {
  auto accuracy = accuracy_score(y_true, y_pred, weights);
  if (!accuracy) return accuracy;
  // As the complement of accuracy, this counts a pair holding a NaN as an error, whereas
  // hamming_loss does not.
  return 1.0 - *accuracy;
}
Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred) {
  return zero_one_loss(y_true, y_pred, std::nullopt);
}

Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred,
                                     const SampleWeight& weights) {
  return fraction_within(y_true, y_pred, weights, false);
}
Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred) {
  return hamming_loss(y_true, y_pred, std::nullopt);
}

Result<void, MlError> check_binary_labels(std::string_view measure, VectorView y_true,
                                          VectorView y_pred, double pos_label) {
  // A multi-class or continuous target has no single positive class, and a positive label
  // that neither of two classes is would score every sample as negative: both would return
  // a number that answers no question asked.
  std::set<double> found;
  bool nan = false;
  // Labels of both arrays are pooled: truths in {0, 1} with predictions in {1, 2} make three
  // labels and are refused, though each array alone has two.
  for (const VectorView* y : {&y_true, &y_pred}) {
    for (std::size_t i = 0; i < y->size; ++i) {
      const double v = (*y)[i];
      if (std::isnan(v)) {
        nan = true;
      } else if (found.size() < kListedLabels + 1) {
        found.insert(v == 0.0 ? 0.0 : v);
      }
    }
  }
  // A single NaN is enough to refuse the input, even beside only one other label.
  if (nan || found.size() > 2) {
    return unexpected(MlError::invalid_input(fmt::format("{} needs binary labels; found labels {}",
                                                         measure, listed_labels(found, nan))));
  }
  // A NaN compares equal to every member of an ordered set: it is never one of the labels.
  if (found.size() < 2 ||
      (!std::isnan(pos_label) && found.contains(pos_label == 0.0 ? 0.0 : pos_label)))
    return {};
  // Reached only with exactly two labels, so the first and last of the set are the whole choice
  // offered to the caller.
  return unexpected(MlError::invalid_input(fmt::format(
      "pos_label={} is not a valid label. It should be one of [{}, {}]", float_display(pos_label),
      float_display(*found.begin()), float_display(*found.rbegin()))));
}

Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred, double pos_label,
                                        const SampleWeight& weights) {
  auto c = binary_counts("precision_score", y_true, y_pred, pos_label, weights);
  if (!c) return unexpected(c.error());
  // The share of positive predictions that were right, by weight. With tp 2 and fp 1 it is 2/3.
  return ratio_or_zero(c->tp, c->tp + c->fp);
}
Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred) {
  return precision_score(y_true, y_pred, 1.0, std::nullopt);
}

Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred, double pos_label,
                                     const SampleWeight& weights) {
  auto c = binary_counts("recall_score", y_true, y_pred, pos_label, weights);
  if (!c) return unexpected(c.error());
  // The share of actual positives that were found, by weight. With tp 2 and fn 2 it is 0.5.
  return ratio_or_zero(c->tp, c->tp + c->fn);
}
Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred) {
  return recall_score(y_true, y_pred, 1.0, std::nullopt);
}

Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred, double pos_label,
                                 const SampleWeight& weights) {
  auto c = binary_counts("f1_score", y_true, y_pred, pos_label, weights);
  if (!c) return unexpected(c.error());
  const double p = ratio_or_zero(c->tp, c->tp + c->fp);
  const double r = ratio_or_zero(c->tp, c->tp + c->fn);
  // The harmonic mean of precision and recall. With tp 2, fp 1 and fn 2 they are 2/3 and 1/2,
  // giving 4/7. Without a true positive both are 0, and the test avoids 0 / 0.
  return p + r == 0.0 ? 0.0 : 2.0 * p * r / (p + r);
}
Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred) {
  return f1_score(y_true, y_pred, 1.0, std::nullopt);
}

Result<double, MlError> binary_jaccard_score(VectorView y_true, VectorView y_pred, double pos_label,
                                             const SampleWeight& weights) {
  auto c = binary_counts("jaccard_score", y_true, y_pred, pos_label, weights);
  if (!c) return unexpected(c.error());
  return jaccard_of(c->tp, c->fp, c->fn);
}

Result<double, MlError> jaccard_score(VectorView y_true, VectorView y_pred,
                                      JaccardAverage average) {
  // The binary case leaves early because it has its own checks: it accepts at most two labels and
  // takes 1 as the positive one, while the other averages accept several classes.
  if (average == JaccardAverage::Binary)
    return binary_jaccard_score(y_true, y_pred, 1.0, std::nullopt);
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  const auto labels = unique_labels(y_true, y_pred);
  const auto c = class_counts(y_true, y_pred, labels);
  const auto of = [&](std::size_t k) {
    return jaccard_of(static_cast<double>(c.tp[k]), static_cast<double>(c.fp[k]),
                      static_cast<double>(c.fn[k]));
  };
  switch (average) {
    // Already returned above; the case is here so that the switch names the enumerator.
    case JaccardAverage::Binary: break;
    case JaccardAverage::Micro: {
      // Micro pools the counts before taking one ratio, so each sample weighs the same. Three
      // samples with one mistake between two listed classes give tp 2, fp 1 and fn 1, hence 2/4 =
      // 0.5.
      std::uint64_t tp = 0, fp = 0, fn = 0;
      for (std::size_t k = 0; k < labels.size(); ++k) {
        tp += c.tp[k];
        fp += c.fp[k];
        fn += c.fn[k];
      }
      return jaccard_of(static_cast<double>(tp), static_cast<double>(fp), static_cast<double>(fn));
    }
    case JaccardAverage::Macro: {
      double sum = 0.0;
      // Each class counts equally however rare it is. A class that appears only in the predictions
      // scores 0 and pulls the mean down.
      for (std::size_t k = 0; k < labels.size(); ++k) sum += of(k);
      return sum / static_cast<double>(labels.size());
    }
    case JaccardAverage::Weighted: {
      double sum = 0.0, support = 0.0;
      for (std::size_t k = 0; k < labels.size(); ++k) {
        // Scaling by the number of true samples means a class that appears only in the predictions
        // has support 0 and does not affect the result.
        sum += static_cast<double>(c.support[k]) * of(k);
        support += static_cast<double>(c.support[k]);
      }
      return ratio_or_zero(sum, support);
    }
  }
  return 0.0;
}

Result<double, MlError> balanced_accuracy_score(VectorView y_true, VectorView y_pred,
                                                bool adjusted) {
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  const auto labels = unique_labels(y_true, y_pred);
  const auto c = class_counts(y_true, y_pred, labels);
  double recall_sum = 0.0;
  std::size_t present = 0;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    // A class without true samples has no recall: the ratio would be 0 / 0, so it is left out of
    // the sum and of present.
    if (c.tp[k] + c.fn[k] == 0) continue;
    recall_sum += static_cast<double>(c.tp[k]) / static_cast<double>(c.tp[k] + c.fn[k]);
    ++present;
  }
  double score = present == 0 ? 0.0 : recall_sum / static_cast<double>(present);
  const double l = static_cast<double>(labels.size());
  // Rescales so that 1 / l becomes 0 and a perfect score stays 1: with two labels, 0.75 becomes
  // 0.25 / 0.5 = 0.5. A single label is left as it is, since the divisor would be 0.
  if (adjusted && labels.size() != 1) score = (score - 1.0 / l) / (1.0 - 1.0 / l);
  return score;
}

Result<ConfusionMatrix, MlError> confusion_matrix(VectorView y_true, VectorView y_pred,
                                                  std::optional<std::span<const double>> labels) {
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  ConfusionMatrix m;
  if (labels) {
    // The caller's list is taken as given, in its own order. If it repeats a label, the counts go
    // to the first position and the later row and column stay 0.
    m.labels.assign(labels->begin(), labels->end());
  } else {
    m.labels = unique_labels(y_true, y_pred);
  }
  const std::size_t l = m.labels.size();
  m.counts.assign(l * l, 0);
  LabelIndex index(m.labels);
  for (std::size_t s = 0; s < y_true.size; ++s) {
    const auto i = index.find(y_true[s]), j = index.find(y_pred[s]);
    // Rows are true labels and columns predicted ones, stored row by row: with three labels, true
    // position 1 and predicted position 2 land in cell 5. A pair with an unlisted label is
    // dropped, so the cells may add up to less than the sample count.
    if (i && j) ++m.counts[*i * l + *j];
  }
  return m;
}

Result<double, MlError> cohen_kappa_score(VectorView y_true, VectorView y_pred,
                                          std::optional<VectorView> weights) {
  if (auto ok = check_lengths(y_true, y_pred); !ok) return unexpected(ok.error());
  if (weights && weights->size != y_true.size) {
    return unexpected(
        MlError::shape_mismatch(fmt::format("y_true has {} elements", y_true.size),
                                fmt::format("sample_weight has {} elements", weights->size)));
  }
  const auto labels = unique_labels(y_true, y_pred);
  const std::size_t l = labels.size();
  LabelIndex index(labels);
  // The same layout as confusion_matrix, but each cell adds up sample weights, or ones when no
  // weights are given.
  std::vector<double> m(l * l, 0.0);
  for (std::size_t s = 0; s < y_true.size; ++s) {
    const auto i = index.find(y_true[s]), j = index.find(y_pred[s]);
    if (i && j) m[*i * l + *j] += weights ? (*weights)[s] : 1.0;
  }
  double total = 0.0, trace = 0.0;
  std::vector<double> row_sum(l, 0.0), col_sum(l, 0.0);
  for (std::size_t i = 0; i < l; ++i) {
    trace += m[i * l + i];
    for (std::size_t j = 0; j < l; ++j) {
      total += m[i * l + j];
      row_sum[i] += m[i * l + j];
      col_sum[j] += m[i * l + j];
    }
  }
  // Nothing was counted, for instance because each pair held a NaN, and the divisions below need a
  // nonzero total.
  if (total == 0.0) return 0.0;
  const double p_o = trace / total;
  double p_e = 0.0;
  // The chance agreement comes from the marginals alone. For the table {{2, 1}, {0, 1}} the rows
  // sum to 3 and 1 and the columns to 2 and 2, so p_e is (6 + 2) / 16 = 0.5. With p_o = 3/4 the
  // kappa is 0.25 / 0.5 = 0.5.
  for (std::size_t k = 0; k < l; ++k) p_e += row_sum[k] * col_sum[k];
  p_e /= total * total;
  // With one class filling both arrays chance agreement is already 1 and the formula would be 0 /
  // 0; the agreement is complete, so the score is 1.
  if (std::abs(1.0 - p_e) < 1e-15) return 1.0;
  return (p_o - p_e) / (1.0 - p_e);
}

// Extends the correlation of two binary labellings to several classes, using the trace c, the
// total s and the marginals t (true) and p (predicted). For {{2, 1}, {0, 1}} the numerator is 3 *
// 4 - 8 = 4 and d is (16 - 8) * (16 - 10) = 48, giving about 0.577.
Result<double, MlError> matthews_corrcoef(VectorView y_true, VectorView y_pred) {
  auto m = confusion_matrix(y_true, y_pred);
  if (!m) return unexpected(m.error());
  const std::size_t l = m->labels.size();
  double s = 0.0, c = 0.0, sum_tp = 0.0, sum_pp = 0.0, sum_tt = 0.0;
  std::vector<double> t(l, 0.0), p(l, 0.0);
  for (std::size_t i = 0; i < l; ++i) {
    c += static_cast<double>(m->at(i, i));
    for (std::size_t j = 0; j < l; ++j) {
      const auto v = static_cast<double>(m->at(i, j));
      s += v;
      t[i] += v;
      p[j] += v;
    }
  }
  if (s == 0.0) return 0.0;
  for (std::size_t k = 0; k < l; ++k) {
    sum_tp += t[k] * p[k];
    sum_pp += p[k] * p[k];
    sum_tt += t[k] * t[k];
  }
  const double numerator = c * s - sum_tp;
  const double d = (s * s - sum_pp) * (s * s - sum_tt);
  // If the truths or the predictions all fall into one class, one factor is 0 and no correlation
  // is defined; 0 is returned.
  if (d == 0.0) return 0.0;
  return numerator / std::sqrt(d);
}

Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob,
                                 const SampleWeight& weights) {
  if (auto ok = check_lengths(y_true, y_prob); !ok) return unexpected(ok.error());
  // The range check must come before the clipping below, which would otherwise turn an impossible
  // probability into a plausible one.
  if (auto ok = check_probabilities(y_prob, "lower"); !ok) return unexpected(ok.error());
  auto positive = greater_label_positive("log_loss", y_true);
  if (!positive) return unexpected(positive.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const std::vector<double> y = positive_indicator(y_true, *positive);
  constexpr double kLow = std::numeric_limits<double>::epsilon(), kHigh = 1.0 - kLow;
  return -weighted_mean_of(y.size(), weights, [&](std::size_t i) {
    // Clipping keeps both logarithms finite. It also protects correct predictions: for y = 0 and p
    // = 0, the term 0 * log(0) would be NaN. A certain but wrong prediction costs about 36 instead
    // of infinity.
    const double p = std::min(std::max(y_prob[i], kLow), kHigh);
    return y[i] * std::log(p) + (1.0 - y[i]) * std::log(1.0 - p);
  });
}
Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob) {
  return log_loss(y_true, y_prob, std::nullopt);
}

Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob,
                                         const SampleWeight& weights) {
  if (auto ok = check_lengths(y_true, y_prob); !ok) return unexpected(ok.error());
  if (auto ok = check_probabilities(y_prob, "less"); !ok) return unexpected(ok.error());
  auto positive = greater_label_positive("brier_score_loss", y_true);
  if (!positive) return unexpected(positive.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const std::vector<double> y = positive_indicator(y_true, *positive);
  // The squared distance from the 0/1 indicator, not from the raw label, so classes {1, 2} work as
  // well. Predicting 0.8 costs 0.04 for a positive and 0.64 for a negative.
  return weighted_mean_of(y.size(), weights,
                          [&](std::size_t i) { return (y[i] - y_prob[i]) * (y[i] - y_prob[i]); });
}
Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob) {
  return brier_score_loss(y_true, y_prob, std::nullopt);
}

Result<double, MlError> hinge_loss(VectorView y_true, VectorView y_decision,
                                   const SampleWeight& weights) {
  if (auto ok = check_lengths(y_true, y_decision); !ok) return unexpected(ok.error());
  // Decision values are unbounded scores, so there is no range check here as there is for
  // probabilities.
  auto positive = greater_label_positive("hinge_loss", y_true);
  if (!positive) return unexpected(positive.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  return weighted_mean_of(y_true.size, weights, [&](std::size_t i) {
    // The margin needs signs, so the labels become 1 and -1 whatever their values. A positive with
    // decision 0.3 costs 0.7, with 2 it costs nothing, and with -1 it costs 2.
    const double y = label_key(y_true[i]) == label_key(*positive) ? 1.0 : -1.0;
    return std::max(0.0, 1.0 - y * y_decision[i]);
  });
}
Result<double, MlError> hinge_loss(VectorView y_true, VectorView y_decision) {
  return hinge_loss(y_true, y_decision, std::nullopt);
}

}  // namespace verided::ml::metrics

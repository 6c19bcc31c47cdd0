/*
 * Fits three classifiers and scores rows with them, each score being a class log-prior plus one
 * term per feature. A fit groups the rows by label and gathers statistics in group order, so that
 * index c means the same class in each vector and matrix of a model. At prediction a with_joint
 * overload turns the model into a callable score(i, c), which shared helpers turn into labels, a
 * two-class probability or a posterior matrix. The width of x has to be checked before with_joint
 * runs, because the scores index columns up to the fitted n_features. The misc_fit overloads box
 * the results for the common model interface.
 */
#include "ml/misc/naive_bayes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/misc/internal/eigen_views.hpp"
#include "ml/misc/internal/numeric.hpp"

namespace verided::ml::misc {

namespace {

using internal::kLn2Pi;
using internal::kMinusInf;

// The first class whose score is strictly greater than every earlier one; NaN never wins
// and a row with no score above -inf is the first class: the answer is always a class.
template <class Score>
std::vector<double> first_maximum_labels(std::size_t rows, const std::vector<double>& classes,
                                         Score score) {
  std::vector<double> labels(rows, 0.0);
  for (std::size_t i = 0; i < rows; ++i) {
    // Without classes the label falls back to 0, since front() on an empty vector is undefined.
    double best = kMinusInf, label = classes.empty() ? 0.0 : classes.front();
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const double s = score(i, c);
      // Ties keep the earlier class: scores -3, -1, -1 give the second class, and the equal third
      // score changes nothing.
      if (s > best) {
        best = s;
        label = classes[c];
      }
    }
    labels[i] = label;
  }
  return labels;
}

// A two-class model's probability of the greater class from its joint log-likelihoods,
// 1 / (1 + exp(s0 - s1)), as the reference's normalised exponentials give it; none for
// another class count.
template <class Score>
std::optional<Result<std::vector<double>, MlError>> greater_class_probability(std::size_t rows,
                                                                              std::size_t n_classes,
                                                                              Score score) {
  if (n_classes != 2) return std::nullopt;
  std::vector<double> out(rows);
  // Scores -2 and -1 give 1 / (1 + e^-1) ≈ 0.731. When s0 exceeds s1 by far, exp overflows to inf
  // and the quotient becomes 0.
  for (std::size_t i = 0; i < rows; ++i) out[i] = 1.0 / (1.0 + std::exp(score(i, 0) - score(i, 1)));
  return out;
}

// Every class's posterior from the joint log-likelihoods `score(i, c)`, the largest of a
// row taken out before exp.
template <class Score>
Matrix class_shares(std::size_t rows, std::size_t n_classes, Score score) {
  Matrix out(rows, n_classes);
  for (std::size_t i = 0; i < rows; ++i) {
    double top = -std::numeric_limits<double>::infinity(), total = 0.0;
    // The assignment inside max stores the raw score, so the next loop can read it back from out
    // without calling score again.
    for (std::size_t c = 0; c < n_classes; ++c) top = std::max(top, out(i, c) = score(i, c));
    // With a finite top the greatest exponent is 0, so total is at least 1 and very low scores
    // cannot all underflow. Scores -1000 and -1001 become 1 and 0.368, and after the division
    // 0.731 and 0.269.
    for (std::size_t c = 0; c < n_classes; ++c) total += out(i, c) = std::exp(out(i, c) - top);
    for (std::size_t c = 0; c < n_classes; ++c) out(i, c) /= total;
  }
  return out;
}

// Follows the iteration order of the groups. The fits walk the groups in that same order to fill
// their matrices, which is what ties entry c here to row c there.
std::vector<double> class_keys(const ClassGroups& groups) {
  std::vector<double> keys;
  keys.reserve(groups.size());
  for (const auto& [label, rows] : groups) keys.push_back(label);
  return keys;
}

// Per-class column sums of `x`, the class sizes and the log-priors shared by the two count
// models.
struct CountTotals {
  std::vector<double> classes;
  std::vector<double> class_counts, class_log_priors;
  // k × p, with cell (c, j) holding the sum of column j over the rows of class c.
  Matrix feature_counts;
};

// The groups must hold row indices of this same x. The Bernoulli fit meets this by binarising into
// a matrix with unchanged row order before it passes the groups of y.
CountTotals count_totals(MatrixView x, const ClassGroups& groups, bool learn_priors) {
  CountTotals totals;
  const std::size_t k = groups.size(), p = x.cols;
  const double n = static_cast<double>(x.rows);
  totals.classes = class_keys(groups);
  // The sums accumulate straight into this matrix, so it has to start out as zeros.
  totals.feature_counts = Matrix(k, p);
  std::size_t c = 0;
  for (const auto& [label, rows] : groups) {
    const double n_c = static_cast<double>(rows.size());
    totals.class_counts.push_back(n_c);
    for (std::size_t i : rows) {
      for (std::size_t j = 0; j < p; ++j) totals.feature_counts(c, j) += x(i, j);
    }
    // A class with 4 of 10 rows gets ln 0.4 ≈ -0.916 when priors are learned; otherwise two
    // classes get -ln 2 ≈ -0.693 each, whatever their sizes.
    totals.class_log_priors.push_back(learn_priors ? std::log(n_c / n)
                                                   : -std::log(static_cast<double>(k)));
    ++c;
  }
  return totals;
}

// The population variance of column j, by Welford's update.
double column_variance(MatrixView x, std::size_t j) {
  double mean = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double v = x(i, j), delta = v - mean;
    mean += delta / static_cast<double>(i + 1);
    // One factor uses the mean after the update and the other the mean before it, so the order of
    // these lines matters. For values 1 and 3 the mean goes 1, 2 and sum goes 0, (3 - 2) · (3 - 1)
    // = 2, giving a variance of 2 / 2 = 1.
    sum = std::fma(v - mean, delta, sum);
  }
  return x.rows == 0 ? 0.0 : sum / static_cast<double>(x.rows);
}

// The caller owns a matrix either way, since no threshold means a plain copy. The comparison is
// strict: at threshold 0.5 the value 0.5 becomes 0, and so does NaN, for which the comparison is
// false.
Matrix binarized(MatrixView x, std::optional<double> threshold) {
  if (!threshold) return Matrix::copy_of(x);
  Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = x(i, j) > *threshold ? 1.0 : 0.0;
  }
  return out;
}

}  // namespace

// FittedBernoulliRBM::transform calls this too, so the function needs external linkage and a
// message that also fits a model that is not a classifier.
Result<void, MlError> check_features(std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", expected),
                                            fmt::format("{} features", got)));
}

// Works in two stages: means and raw variances class by class, then one epsilon added to all
// variances, which needs the spread over the whole of x.
Result<FittedGaussianNB, MlError> fit_gaussian_nb(const GaussianNbConfig& config, MatrixView x,
                                                  VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const ClassGroups groups = group_by_class(y);
  const std::size_t k = groups.size(), p = x.cols;
  const double n = static_cast<double>(x.rows);
  FittedGaussianNB model;
  model.classes = class_keys(groups);
  model.class_means = Matrix(k, p);
  model.class_variances = Matrix(k, p);
  std::vector<double> mean(p), sum(p);
  std::size_t c = 0;
  for (const auto& [label, rows] : groups) {
    const double n_c = static_cast<double>(rows.size());
    // The buffers are shared by all classes; a mean left over from the previous class would
    // distort the running statistics of the next one.
    std::fill(mean.begin(), mean.end(), 0.0);
    std::fill(sum.begin(), sum.end(), 0.0);
    std::vector<double> column_sum(p, 0.0);
    std::size_t seen = 0;
    for (std::size_t i : rows) {
      ++seen;
      for (std::size_t j = 0; j < p; ++j) {
        const double v = x(i, j);
        column_sum[j] += v;
        // Welford's update keeps the variance accurate when the mean dwarfs the spread.
        const double delta = v - mean[j];
        mean[j] += delta / static_cast<double>(seen);
        sum[j] = std::fma(v - mean[j], delta, sum[j]);
      }
    }
    for (std::size_t j = 0; j < p; ++j) {
      // The stored mean comes from the plain column sum. The running mean serves the variance
      // alone, and the two can differ in their last bits.
      model.class_means(c, j) = column_sum[j] / n_c;
      // Divides by n_c rather than n_c - 1, so a class of one row gives 0 here and not 0 / 0.
      model.class_variances(c, j) = sum[j] / n_c;
    }
    model.class_log_priors.push_back(std::log(n_c / n));
    ++c;
  }
  // The smoothing scales with the largest variance of a feature over all of x: a class of
  // one row has no variance of its own, and scaling by the classes' variances would leave
  // such a class at 0, where every row but the one it was fitted on scores -inf.
  double largest = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    const double v = column_variance(x, j);
    if (!std::isnan(v) && v > largest) largest = v;
  }
  // With a largest variance of 4 and var_smoothing 1e-9, epsilon is 4e-9. If every column is
  // constant the floor takes over, and the same smoothing still yields a tiny positive epsilon,
  // which keeps the later logarithm and division finite.
  const double epsilon = config.var_smoothing * std::max(largest, 1e-300);
  for (double& v : model.class_variances.values()) v += epsilon;
  model.n_features = p;
  return model;
}

// `use` called with the joint log-likelihood of row i and class c.
template <class Use>
auto with_joint(const FittedGaussianNB& m, MatrixView x, Use use) {
  // The logarithms depend on the class and feature only: taken once, not once per row.
  Matrix log_variances(m.classes.size(), m.n_features);
  for (std::size_t c = 0; c < m.classes.size(); ++c) {
    for (std::size_t j = 0; j < m.n_features; ++j)
      log_variances(c, j) = std::log(m.class_variances(c, j));
  }
  // The callable refers to log_variances in this frame, so it is valid only while `use` runs.
  // Callers must finish their result inside the callback and not return the callable itself.
  return use([&](std::size_t i, std::size_t c) {
    double score = m.class_log_priors[c];
    for (std::size_t j = 0; j < m.n_features; ++j) {
      const double v = m.class_variances(c, j), d = x(i, j) - m.class_means(c, j);
      // The logarithm of a normal density, added up because features are treated as independent
      // within a class. With variance 1, a value 2 away from the mean scores 2 lower than one at
      // the mean.
      score += -0.5 * (log_variances(c, j) + d * d / v + kLn2Pi);
    }
    return score;
  });
}

Result<std::vector<double>, MlError> FittedGaussianNB::predict(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x,
                    [&](auto score) { return first_maximum_labels(x.rows, classes, score); });
}

// Three outcomes are possible: an error for a wrong column count, tested first, then nullopt
// unless there are two classes, and otherwise one probability per row.
std::optional<Result<std::vector<double>, MlError>> FittedGaussianNB::binary_scores(
    MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) {
    return greater_class_probability(x.rows, classes.size(), score);
  });
}

// Accepts any class count, so unlike binary_scores it does not return nullopt. Column c belongs to
// classes[c].
std::optional<Result<Matrix, MlError>> FittedGaussianNB::class_probabilities(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) -> Result<Matrix, MlError> {
    return class_shares(x.rows, classes.size(), score);
  });
}

Result<FittedMultinomialNB, MlError> fit_multinomial_nb(const MultinomialNbConfig& config,
                                                        MatrixView x, VectorView y,
                                                        bool learn_priors) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const double alpha = config.alpha;
  // A negative alpha could push a smoothed count below 0, where the logarithm is NaN.
  if (alpha < 0.0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  CountTotals totals = count_totals(x, group_by_class(y), learn_priors);
  const std::size_t k = totals.classes.size(), p = x.cols;
  FittedMultinomialNB model;
  model.feature_log_probs = Matrix(k, p);
  for (std::size_t c = 0; c < k; ++c) {
    double total = 0.0;
    for (std::size_t j = 0; j < p; ++j) total += totals.feature_counts(c, j);
    // Alpha enters the denominator once per feature, so the probabilities of a class add up to 1.
    // Column sums 3 and 1 with alpha 1 give a total of 4 + 2 = 6 and probabilities 4/6 and 2/6.
    total += static_cast<double>(p) * alpha;
    for (std::size_t j = 0; j < p; ++j) {
      model.feature_log_probs(c, j) = std::log((totals.feature_counts(c, j) + alpha) / total);
    }
  }
  // The moves leave totals without its data, so they come after the last read of its counts.
  model.class_log_priors = std::move(totals.class_log_priors);
  model.classes = std::move(totals.classes);
  model.class_counts = std::move(totals.class_counts);
  model.feature_counts = std::move(totals.feature_counts);
  model.n_features = p;
  return model;
}

// The score is the prior plus the dot product of the row and the class's log-probabilities. A row
// (2, 1) with probabilities 4/6 and 2/6 adds 2 · ln(4/6) + ln(2/6) ≈ -1.91. The multinomial
// coefficient is left out: it is the same for each class and changes neither the winner nor the
// posteriors.
template <class Use>
auto with_joint(const FittedMultinomialNB& m, MatrixView x, Use use) {
  return use([&](std::size_t i, std::size_t c) {
    // A feature absent from the row adds nothing, also where its log-probability is -inf
    // (alpha 0 and a feature the class never showed): 0 · -inf would be NaN.
    double score = m.class_log_priors[c];
    for (std::size_t j = 0; j < m.n_features; ++j)
      if (x(i, j) != 0.0) score += x(i, j) * m.feature_log_probs(c, j);
    return score;
  });
}

Result<std::vector<double>, MlError> FittedMultinomialNB::predict(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x,
                    [&](auto score) { return first_maximum_labels(x.rows, classes, score); });
}

std::optional<Result<std::vector<double>, MlError>> FittedMultinomialNB::binary_scores(
    MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) {
    return greater_class_probability(x.rows, classes.size(), score);
  });
}

std::optional<Result<Matrix, MlError>> FittedMultinomialNB::class_probabilities(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) -> Result<Matrix, MlError> {
    return class_shares(x.rows, classes.size(), score);
  });
}

Result<FittedBernoulliNB, MlError> fit_bernoulli_nb(double alpha, std::optional<double> binarize,
                                                    MatrixView x, VectorView y, bool learn_priors) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // Summing 0/1 values makes feature_counts the number of class rows in which a feature is on.
  // Without a threshold the given values are summed instead.
  const Matrix b = binarized(x, binarize);
  CountTotals totals = count_totals(b.view(), group_by_class(y), learn_priors);
  const std::size_t k = totals.classes.size(), p = x.cols;
  FittedBernoulliNB model;
  model.feature_log_probs = Matrix(k, p);
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t j = 0; j < p; ++j) {
      // Alpha is added once for each of the two outcomes, on and off. A feature on in 3 of 4 rows
      // gets (3 + 1) / (4 + 2) = 2/3 with alpha 1. Each feature has its own on/off split, so these
      // probabilities need not add up to 1 across a class.
      model.feature_log_probs(c, j) =
          std::log((totals.feature_counts(c, j) + alpha) / (totals.class_counts[c] + 2.0 * alpha));
    }
  }
  // The threshold is kept in the model because new rows must be cut exactly as the training rows
  // were.
  model.binarize = binarize;
  model.class_log_priors = std::move(totals.class_log_priors);
  model.classes = std::move(totals.classes);
  model.class_counts = std::move(totals.class_counts);
  model.feature_counts = std::move(totals.feature_counts);
  model.n_features = p;
  model.alpha = alpha;
  return model;
}

// Unlike in the multinomial score, a feature that is off counts as evidence as well. With p = 2/3
// a value of 1 adds ln(2/3) ≈ -0.405 and a value of 0 adds ln(1/3) ≈ -1.099.
template <class Use>
auto with_joint(const FittedBernoulliNB& m, MatrixView x, Use use) {
  const auto& classes = m.classes;
  const auto& class_log_priors = m.class_log_priors;
  const auto& feature_log_probs = m.feature_log_probs;
  const std::size_t n_features = m.n_features;
  const Matrix b = binarized(x, m.binarize);
  // ln(1 - p) per class and feature, floored so that a feature certain in training does not
  // give -inf times 0.
  Matrix log_absent(classes.size(), n_features);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    for (std::size_t j = 0; j < n_features; ++j) {
      // The floor's logarithm is about -690.8, so a row lacking a feature that was certain in
      // training scores very low but stays finite.
      log_absent(c, j) = std::log(std::max(1.0 - std::exp(feature_log_probs(c, j)), 1e-300));
    }
  }
  return use([&](std::size_t i, std::size_t c) {
    double score = class_log_priors[c];
    // A term whose weight is 0 adds nothing, also where its log-probability is -inf (alpha 0
    // and a feature the class never showed): 0 · -inf would be NaN and lose the class.
    for (std::size_t j = 0; j < n_features; ++j) {
      // For a 0/1 value just one of the two branches runs. Without a threshold a fraction can
      // occur and blends both: 0.25 adds 0.25 · ln p + 0.75 · ln(1 - p).
      const double v = b(i, j);
      if (v != 0.0) score += v * feature_log_probs(c, j);
      if (v != 1.0) score += (1.0 - v) * log_absent(c, j);
    }
    return score;
  });
}

Result<std::vector<double>, MlError> FittedBernoulliNB::predict(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x,
                    [&](auto score) { return first_maximum_labels(x.rows, classes, score); });
}

std::optional<Result<std::vector<double>, MlError>> FittedBernoulliNB::binary_scores(
    MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) {
    return greater_class_probability(x.rows, classes.size(), score);
  });
}

std::optional<Result<Matrix, MlError>> FittedBernoulliNB::class_probabilities(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  return with_joint(*this, x, [&](auto score) -> Result<Matrix, MlError> {
    return class_shares(x.rows, classes.size(), score);
  });
}

// The tag argument only selects the overload, and the fit options are ignored by all three.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(GaussianNBType,
                                                             const GaussianNbConfig& config,
                                                             MatrixView x, VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_gaussian_nb(config, x, y));
}

// Here and in the Bernoulli overload learn_priors keeps its default of true, so priors follow the
// class frequencies; equal priors need a direct call to the fit function.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(MultinomialNBType,
                                                             const MultinomialNbConfig& config,
                                                             MatrixView x, VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_multinomial_nb(config, x, y));
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(BernoulliNBType,
                                                             const BernoulliNbConfig& config,
                                                             MatrixView x, VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_bernoulli_nb(config.alpha, config.binarize, x, y));
}

}  // namespace verided::ml::misc

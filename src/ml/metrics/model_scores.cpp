// The score-based scorers: what they read from a fitted model and how they measure it. They
// follow the reference's scorers of the same names: "roc_auc" and "average_precision" read
// the decision function where the model has one and its probabilities otherwise, the
// losses and the multiclass ROC areas read the probabilities only; a model without the
// method is refused, naming the scorer. With two classes the positive class is the greater
// label (1 for "average_precision"), whose score or probability is the one value per row
// the binary measures take.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ml/core/class_labels.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/curves.hpp"
#include "ml/metrics/scorer.hpp"

namespace verided::ml::metrics::model_scores {

namespace {

using core::Matrix;
using core::MatrixView;

MlError lacks(std::string_view name, std::string_view methods) {
  return MlError::invalid_input(
      fmt::format("scoring '{}' reads the estimator's {}; this estimator has {}", name, methods,
                  methods.find(" or ") == std::string_view::npos ? "none" : "neither"));
}

MlError needs_two_classes(std::string_view name, std::size_t found) {
  return MlError::invalid_input(fmt::format("scoring '{}' takes a target of two classes, found {}{}", name, found,
                                            found > 2 ? "; for more use 'roc_auc_ovr' or 'roc_auc_ovo'" : ""));
}

// The position in `classes` of every label of y_true; a label the model was not fitted on
// has no column to read.
Result<std::vector<std::size_t>, MlError> class_codes(VectorView y_true, const std::vector<double>& classes) {
  const core::ClassIndex index{std::vector<double>(classes)};
  std::vector<std::size_t> codes(y_true.size);
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const auto code = index.find(y_true[i]);
    if (!code)
      return unexpected(MlError::invalid_input(
          fmt::format("y_true holds the label {}, which the estimator was not fitted on", y_true[i])));
    codes[i] = *code;
  }
  return codes;
}

// The model's probabilities, one column per class, or the refusal naming the scorer.
Result<Matrix, MlError> probabilities(std::string_view name, const core::FittedModel& model, MatrixView x,
                                      const std::vector<double>& classes) {
  auto found = model.class_probabilities(x);
  if (!found) return unexpected(lacks(name, "predict_proba"));
  if (!*found) return unexpected(std::move(found->error()));
  if ((*found)->cols() != classes.size() || (*found)->rows() != x.rows)
    return unexpected(MlError::shape_mismatch(fmt::format("{} rows of {} classes", x.rows, classes.size()),
                                              fmt::format("{} rows of {}", (*found)->rows(), (*found)->cols())));
  return std::move(**found);
}

std::vector<double> column(const Matrix& m, std::size_t c) {
  std::vector<double> out(m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) out[i] = m(i, c);
  return out;
}

// The positive (greater) class's probability of a two-class model.
Result<std::vector<double>, MlError> positive_probability(std::string_view name, const core::FittedModel& model,
                                                          MatrixView x, const std::vector<double>& classes) {
  auto p = probabilities(name, model, x, classes);
  if (!p) return unexpected(std::move(p.error()));
  return column(*p, 1);
}

// The decision function of a two-class model, else its greater class's probability.
Result<std::vector<double>, MlError> binary_scores(std::string_view name, const core::FittedModel& model,
                                                   MatrixView x) {
  auto found = model.binary_scores(x);
  if (!found) return unexpected(lacks(name, "decision_function or predict_proba"));
  if (!*found) return unexpected(std::move(found->error()));
  return std::move(**found);
}

std::vector<double> indicator(const std::vector<std::size_t>& codes, std::size_t c) {
  std::vector<double> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) out[i] = codes[i] == c ? 1.0 : 0.0;
  return out;
}

// Class c against the rest, by its probability column.
Result<double, MlError> one_vs_rest_area(const std::vector<std::size_t>& codes, const Matrix& p, std::size_t c) {
  const std::vector<double> truth = indicator(codes, c), scores = column(p, c);
  return roc_auc_score(truth, scores);
}

// Classes a and b on the rows of either, each by its own column, averaged (Hand and Till).
Result<double, MlError> pair_area(const std::vector<std::size_t>& codes, const Matrix& p, std::size_t a,
                                  std::size_t b, std::size_t& rows) {
  std::vector<double> truth, score_a, score_b;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != a && codes[i] != b) continue;
    truth.push_back(codes[i] == a ? 1.0 : 0.0);
    score_a.push_back(p(i, a));
    score_b.push_back(p(i, b));
  }
  rows = truth.size();
  auto ab = roc_auc_score(truth, score_a);
  if (!ab) return ab;
  for (double& t : truth) t = 1.0 - t;
  auto ba = roc_auc_score(truth, score_b);
  if (!ba) return ba;
  return (*ab + *ba) / 2.0;
}

// The multiclass ROC area: one-vs-rest or one-vs-one, the classes (pairs) averaged
// plainly or weighted by their share of the rows. Two classes: the area of the positive
// class's probability.
Result<double, MlError> multiclass_area(std::string_view name, const core::FittedModel& model, MatrixView x,
                                        VectorView y_true, const std::vector<double>& classes, bool one_vs_one,
                                        bool weighted) {
  auto p = probabilities(name, model, x, classes);
  if (!p) return unexpected(std::move(p.error()));
  if (classes.size() == 2) return roc_auc_score(y_true, column(*p, 1));
  auto codes = class_codes(y_true, classes);
  if (!codes) return unexpected(std::move(codes.error()));
  const std::size_t k = classes.size();
  double total = 0.0, weights = 0.0;
  for (std::size_t a = 0; a < k; ++a) {
    if (!one_vs_one) {
      auto area = one_vs_rest_area(*codes, *p, a);
      if (!area) return area;
      const double w = weighted ? static_cast<double>(std::count(codes->begin(), codes->end(), a)) : 1.0;
      total += w * *area;
      weights += w;
      continue;
    }
    for (std::size_t b = a + 1; b < k; ++b) {
      std::size_t rows = 0;
      auto area = pair_area(*codes, *p, a, b, rows);
      if (!area) return area;
      const double w = weighted ? static_cast<double>(rows) : 1.0;
      total += w * *area;
      weights += w;
    }
  }
  return total / weights;
}

// More than two classes: the mean over the classes of each one's average precision against
// the rest, by its column of the decision function where the model has one, else of its
// probabilities.
Result<Matrix, MlError> class_scores(std::string_view name, const core::FittedModel& model, MatrixView x,
                                     const std::vector<double>& classes) {
  if (auto decisions = model.class_decisions(x)) {
    if (!*decisions) return unexpected(std::move(decisions->error()));
    if ((*decisions)->cols() == classes.size() && (*decisions)->rows() == x.rows) return std::move(**decisions);
  }
  // A model that ranks by a decision function it does not give per class here (a kernel
  // machine, a boosted model) would be measured by that in the reference.
  if (!model.binary_scores_are_shares())
    return unexpected(MlError::invalid_input(fmt::format(
        "scoring '{}' on {} classes reads the estimator's decision function for each class, which it does not "
        "give; use 'roc_auc_ovr' or a probabilistic estimator",
        name, classes.size())));
  return probabilities(name, model, x, classes);
}

Result<double, MlError> macro_average_precision(std::string_view name, const core::FittedModel& model,
                                                MatrixView x, VectorView y_true, const std::vector<double>& classes) {
  auto p = class_scores(name, model, x, classes);
  if (!p) return unexpected(std::move(p.error()));
  auto codes = class_codes(y_true, classes);
  if (!codes) return unexpected(std::move(codes.error()));
  double total = 0.0;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const std::vector<double> truth = indicator(*codes, c), scores = column(*p, c);
    auto precision = average_precision_score(truth, scores);
    if (!precision) return precision;
    total += *precision;
  }
  return total / static_cast<double>(classes.size());
}

}  // namespace

Result<double, MlError> roc_auc(std::string_view name, const core::FittedModel& model, MatrixView x,
                                VectorView y_true, const std::vector<double>& classes) {
  if (classes.size() != 2) return unexpected(needs_two_classes(name, classes.size()));
  auto scores = binary_scores(name, model, x);
  if (!scores) return unexpected(std::move(scores.error()));
  return roc_auc_score(y_true, *scores);
}

Result<double, MlError> average_precision(std::string_view name, const core::FittedModel& model, MatrixView x,
                                          VectorView y_true, const std::vector<double>& classes) {
  if (classes.size() != 2) return macro_average_precision(name, model, x, y_true, classes);
  auto scores = binary_scores(name, model, x);
  if (!scores) return unexpected(std::move(scores.error()));
  // The positive label is 1; where it is the lesser of the two, the greater's score ranks
  // the rows the other way round.
  if (core::class_label(classes[0]) == 1.0)
    for (double& s : *scores) s = -s;
  return average_precision_score(y_true, *scores);
}

Result<double, MlError> log_loss(std::string_view name, const core::FittedModel& model, MatrixView x,
                                 VectorView y_true, const std::vector<double>& classes) {
  if (classes.size() == 2) {
    auto p = positive_probability(name, model, x, classes);
    if (!p) return unexpected(std::move(p.error()));
    return metrics::log_loss(y_true, *p);
  }
  auto p = probabilities(name, model, x, classes);
  if (!p) return unexpected(std::move(p.error()));
  auto codes = class_codes(y_true, classes);
  if (!codes) return unexpected(std::move(codes.error()));
  if (codes->empty()) return unexpected(MlError::invalid_input("y_true is empty"));
  // Each row's probability of its own class, clipped away from 0 and 1 as the binary loss.
  constexpr double kLow = std::numeric_limits<double>::epsilon(), kHigh = 1.0 - kLow;
  double sum = 0.0;
  for (std::size_t i = 0; i < codes->size(); ++i) sum -= std::log(std::clamp((*p)(i, (*codes)[i]), kLow, kHigh));
  return sum / static_cast<double>(codes->size());
}

Result<double, MlError> brier_score(std::string_view name, const core::FittedModel& model, MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes) {
  if (classes.size() == 2) {
    auto p = positive_probability(name, model, x, classes);
    if (!p) return unexpected(std::move(p.error()));
    return brier_score_loss(y_true, *p);
  }
  auto p = probabilities(name, model, x, classes);
  if (!p) return unexpected(std::move(p.error()));
  auto codes = class_codes(y_true, classes);
  if (!codes) return unexpected(std::move(codes.error()));
  if (codes->empty()) return unexpected(MlError::invalid_input("y_true is empty"));
  // The squared distance of each row's probabilities from its class's one-hot row.
  double sum = 0.0;
  for (std::size_t i = 0; i < codes->size(); ++i) {
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const double d = (*p)(i, c) - ((*codes)[i] == c ? 1.0 : 0.0);
      sum += d * d;
    }
  }
  return sum / static_cast<double>(codes->size());
}

Result<double, MlError> roc_auc_ovr(std::string_view name, const core::FittedModel& model, MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes) {
  return multiclass_area(name, model, x, y_true, classes, false, false);
}
Result<double, MlError> roc_auc_ovr_weighted(std::string_view name, const core::FittedModel& model,
                                             MatrixView x, VectorView y_true, const std::vector<double>& classes) {
  return multiclass_area(name, model, x, y_true, classes, false, true);
}
Result<double, MlError> roc_auc_ovo(std::string_view name, const core::FittedModel& model, MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes) {
  return multiclass_area(name, model, x, y_true, classes, true, false);
}
Result<double, MlError> roc_auc_ovo_weighted(std::string_view name, const core::FittedModel& model,
                                             MatrixView x, VectorView y_true, const std::vector<double>& classes) {
  return multiclass_area(name, model, x, y_true, classes, true, true);
}

}  // namespace verided::ml::metrics::model_scores

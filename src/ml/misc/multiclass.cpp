/*
 * Builds classifiers for several classes out of members fitted on a 1.0/0.0 target, one per class
 * against the rest or one per pair of classes, and turns the members' outputs back into labels.
 * Fitting first collects the distinct labels, then rewrites them as a target for each fresh clone
 * of the base estimator. A one-vs-rest member is tied to its class by position alone, while a pair
 * member carries its two labels with it. Prediction ranks what the decision functions return, and
 * scoring counts what prediction returns, so the three agree. The first member that fails ends the
 * whole call with its error.
 */
#include "ml/misc/multiclass.hpp"
#include "ml/core/class_labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::misc {

namespace {

constexpr double kMatch = 1e-10;

// The difference is absolute and the test strict, so a NaN label matches nothing, not even another
// NaN.
bool matches(double label, double cls) { return std::abs(label - cls) < kMatch; }

Result<std::vector<double>, MlError> discover_classes(core::MatrixView x, core::VectorView y) {
  // Both fits read x at every index of y, so equal counts must be settled here, before any row is
  // touched.
  if (x.rows != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} samples", x.rows),
                                              fmt::format("{} labels", y.size)));
  }
  const auto too_few = [] {
    return unexpected(
        MlError::invalid_input("need at least 2 classes for multi-class classification"));
  };
  std::vector<double> classes = core::ClassIndex(y).labels();
  if (classes.size() < 2) return too_few();
  return classes;
}

// Strictly greater replaces the best, so ties and NaN fall to the earliest column: the
// first best class, which is also what the arg-max of the decision function names.
std::size_t argmax_first(const double* values, std::size_t count) {
  std::size_t best = 0;
  // Starting below every finite value lets a NaN in column 0 be passed over: {NaN, 0.3, 0.3} gives
  // 1. A row with nothing above minus infinity gives 0.
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < count; ++k) {
    if (values[k] > top) {
      top = values[k];
      best = k;
    }
  }
  return best;
}

double accuracy(const std::vector<double>& predicted, core::VectorView y) {
  std::size_t hits = 0;
  // Only the common length is compared but the divisor is the full label count, so labels without
  // a prediction count as misses: three right predictions for four labels give 0.75.
  const std::size_t shared = std::min(predicted.size(), y.size);
  for (std::size_t i = 0; i < shared; ++i) hits += matches(predicted[i], y[i]) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(y.size);
}

MlError short_prediction(std::size_t got, std::size_t rows) {
  return MlError::invalid_input(
      fmt::format("a wrapped model predicted {} values for {} rows", got, rows));
}

// Each member's score per row: its binary_scores where it has them, else its predictions
// (a regressor's output on the 0/1 target, or a classifier's hard label).
Result<std::vector<double>, MlError> member_scores(const core::FittedModel& member, core::MatrixView x) {
  // A missing score falls back to predict, but a score that was offered and failed does not: its
  // error is returned.
  auto scores = member.binary_scores(x);
  auto values = scores ? std::move(*scores) : member.predict(x);
  if (!values) return unexpected(values.error());
  // Callers index the result by row, so too few values would be read past the end. Extra values
  // are accepted and ignored.
  if (values->size() < x.rows) return unexpected(short_prediction(values->size(), x.rows));
  return std::move(*values);
}

std::size_t class_position(const std::vector<double>& classes, double label) {
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (matches(classes[k], label)) return k;
  // The class count stands for "not found"; callers must test for it before using the result as a
  // column.
  return classes.size();
}

}  // namespace

Result<FittedOneVsRestClassifier, MlError> fit_one_vs_rest(const core::Estimator& base,
                                                           core::MatrixView x, core::VectorView y) {
  auto classes = discover_classes(x, y);
  if (!classes) return unexpected(classes.error());
  FittedOneVsRestClassifier out;
  std::vector<double> target(y.size);
  // Two classes take one member, for the greater class, as the reference fits them.
  const std::size_t first = classes->size() == 2 ? 1 : 0;
  for (std::size_t c = first; c < classes->size(); ++c) {
    const double cls = (*classes)[c];
    // The buffer is rewritten in full for each class: labels 2, 1, 3, 2 become 1, 0, 0, 1 for
    // class 2. A fitted member must not keep a view of it.
    for (std::size_t i = 0; i < y.size; ++i) target[i] = matches(y[i], cls) ? 1.0 : 0.0;
    auto fitted = base.clone_box()->fit(x, target, {});
    if (!fitted) return unexpected(fitted.error());
    out.estimators.push_back(std::move(*fitted));
  }
  // Moved only now, because the loop above still reads the labels.
  out.classes = std::move(*classes);
  return out;
}

// The one member of a two-class model, as a decision deciding at zero: its decision function
// as it is, a share or a 1/0 prediction (a regressor's output, a hard label) less one half,
// so that its sign is the class predicted, the reference's threshold for each kind.
namespace {

Result<std::vector<double>, MlError> one_member_decision(const core::FittedModel& member,
                                                         core::MatrixView x) {
  auto scores = member.binary_scores(x);
  const bool decides_at_zero = scores && !member.binary_scores_are_shares();
  auto values = scores ? std::move(*scores) : member.predict(x);
  if (!values) return unexpected(values.error());
  if (values->size() < x.rows) return unexpected(short_prediction(values->size(), x.rows));
  // A share of 0.7 becomes 0.2 and a hard label of 0 becomes -0.5, while a decision function
  // already centred on zero must not be shifted again.
  if (!decides_at_zero)
    for (double& v : *values) v -= 0.5;
  return std::move(*values);
}

}  // namespace

Result<std::vector<double>, MlError> binary_decision_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                                 core::MatrixView x) {
  if (model.estimators.size() != 1 || model.classes.size() != 2)
    return unexpected(MlError::invalid_input("a one-member model needs two classes"));
  return one_member_decision(*model.estimators.front(), x);
}

Result<core::Matrix, MlError> decision_one_vs_rest(const FittedOneVsRestClassifier& model, core::MatrixView x) {
  const std::size_t n = x.rows, c = model.estimators.size();
  core::Matrix scores(n, c, 0.0);
  for (std::size_t k = 0; k < c; ++k) {
    // A single member is centred on zero because its sign decides; several members keep their raw
    // scores, which are only compared with each other.
    auto column = c == 1 ? binary_decision_one_vs_rest(model, x) : member_scores(*model.estimators[k], x);
    if (!column) return unexpected(column.error());
    for (std::size_t i = 0; i < n; ++i) scores(i, k) = (*column)[i];
  }
  return scores;
}

Result<std::vector<double>, MlError> predict_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                         core::MatrixView x) {
  const std::size_t c = model.estimators.size();
  std::vector<double> out(x.rows);
  if (c == 1) {
    auto decision = binary_decision_one_vs_rest(model, x);
    if (!decision) return unexpected(decision.error());
    // The comparison is strict, so a decision of exactly zero, such as a share of 0.5, goes to the
    // smaller class.
    for (std::size_t i = 0; i < x.rows; ++i) out[i] = model.classes[(*decision)[i] > 0.0 ? 1 : 0];
    return out;
  }
  auto scores = decision_one_vs_rest(model, x);
  if (!scores) return unexpected(scores.error());
  // The arg-max reads c consecutive values from the row's first element, which relies on the
  // matrix storing its rows contiguously.
  for (std::size_t i = 0; i < x.rows; ++i) out[i] = model.classes[argmax_first(&(*scores)(i, 0), c)];
  return out;
}

std::optional<Result<core::Matrix, MlError>> probabilities_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                                      core::MatrixView x) {
  const std::size_t n = x.rows, c = model.estimators.size();
  core::Matrix shares(n, c == 1 ? 2 : c, 0.0);
  for (std::size_t k = 0; k < c; ++k) {
    auto member = model.estimators[k]->class_probabilities(x);
    // An empty optional says that a member offers no probabilities, which callers can tell apart
    // from a member that has them but failed.
    if (!member) return std::nullopt;
    if (!*member) return unexpected(std::move(member->error()));
    // A member fitted on its class against the rest: column 1 is its class's probability.
    if ((*member)->cols() != 2) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const double p = (**member)(i, 1);
      if (c == 1) {
        shares(i, 0) = 1.0 - p;
        shares(i, 1) = p;
      } else {
        shares(i, k) = p;
      }
    }
  }
  if (c > 1) {
    for (std::size_t i = 0; i < n; ++i) {
      double total = 0.0;
      for (std::size_t k = 0; k < c; ++k) total += shares(i, k);
      // Shares 0.6, 0.3 and 0.3 total 1.2 and become 0.5, 0.25 and 0.25. A row of zeros stays as
      // it is, since dividing by its total would give NaN.
      if (total > 0.0)
        for (std::size_t k = 0; k < c; ++k) shares(i, k) /= total;
    }
  }
  return shares;
}

Result<double, MlError> score_one_vs_rest(const FittedOneVsRestClassifier& model,
                                          core::MatrixView x, core::VectorView y) {
  auto predicted = predict_one_vs_rest(model, x);
  if (!predicted) return unexpected(predicted.error());
  return accuracy(*predicted, y);
}

Result<FittedOneVsOneClassifier, MlError> fit_one_vs_one(const core::Estimator& base,
                                                         core::MatrixView x, core::VectorView y) {
  auto classes = discover_classes(x, y);
  if (!classes) return unexpected(classes.error());
  FittedOneVsOneClassifier out;
  const std::size_t c = classes->size();
  std::vector<double> rows, target;
  for (std::size_t i = 0; i < c; ++i) {
    // Starting j after i visits each pair once with the smaller label first, so three classes give
    // three members.
    for (std::size_t j = i + 1; j < c; ++j) {
      const double a = (*classes)[i], b = (*classes)[j];
      rows.clear();
      target.clear();
      for (std::size_t s = 0; s < y.size; ++s) {
        double t;
        if (matches(y[s], a)) {
          t = 1.0;
        } else if (matches(y[s], b)) {
          t = 0.0;
        } else {
          // Rows of other classes are left out, so each member is fitted only on the samples of
          // its own two labels.
          continue;
        }
        for (std::size_t col = 0; col < x.cols; ++col) rows.push_back(x(s, col));
        target.push_back(t);
      }
      // The view is taken after the last push_back, which may have moved the buffer. The next pair
      // refills that buffer, so a fitted member must not hold on to the view.
      const auto pair_x = core::MatrixView::row_major(rows.data(), target.size(), x.cols);
      auto fitted = base.clone_box()->fit(pair_x, target, {});
      if (!fitted) return unexpected(fitted.error());
      out.estimators.push_back({std::move(*fitted), a, b});
    }
  }
  out.classes = std::move(*classes);
  return out;
}

Result<core::Matrix, MlError> decision_one_vs_one(const FittedOneVsOneClassifier& model,
                                                  core::MatrixView x) {
  const std::size_t n = x.rows, c = model.classes.size();
  core::Matrix votes(n, c, 0.0), confidence(n, c, 0.0);
  for (const auto& pair : model.estimators) {
    // Each member is asked twice: its prediction casts the vote, and its score only feeds the
    // confidence that separates equal votes.
    auto predicted = pair.model->predict(x);
    if (!predicted) return unexpected(predicted.error());
    if (predicted->size() < n) return unexpected(short_prediction(predicted->size(), n));
    auto scores = member_scores(*pair.model, x);
    if (!scores) return unexpected(scores.error());
    const std::size_t positive = class_position(model.classes, pair.positive);
    const std::size_t negative = class_position(model.classes, pair.negative);
    // A pair whose label is not among the model's classes adds nothing; without this test its
    // index would lie one past the last column.
    if (positive == c || negative == c) continue;
    for (std::size_t i = 0; i < n; ++i) {
      votes(i, (*predicted)[i] >= 0.5 ? positive : negative) += 1.0;
      confidence(i, positive) += (*scores)[i];
      // The score counts for one class and equally against the other, so a positive score favours
      // the pair's smaller label.
      confidence(i, negative) -= (*scores)[i];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Say classes 0, 1 and 2 have one vote each and summed confidences 1.5, -1 and -0.5. The
    // additions are 1.5/7.5 = 0.2, -1/6 and -0.5/4.5, giving about 1.2, 0.83 and 0.89, so class 0
    // wins. Two additions differ by less than 2/3, so a class one vote behind cannot catch up.
    for (std::size_t k = 0; k < c; ++k)
      votes(i, k) += confidence(i, k) / (3.0 * (std::abs(confidence(i, k)) + 1.0));
  }
  return votes;
}

std::optional<Result<std::vector<double>, MlError>> binary_scores_one_vs_one(
    const FittedOneVsOneClassifier& model, core::MatrixView x) {
  // With more than two classes no single number per row can rank them, so the result is empty
  // rather than an error.
  if (model.classes.size() != 2) return std::nullopt;
  return core::two_class_decision(decision_one_vs_one(model, x));
}

// Votes of the pairwise members, ties broken by their summed confidences squeezed into
// (-1/3, 1/3) so that they never outweigh a vote (the reference's rule).
Result<std::vector<double>, MlError> predict_one_vs_one(const FittedOneVsOneClassifier& model,
                                                        core::MatrixView x) {
  auto decision = decision_one_vs_one(model, x);
  if (!decision) return unexpected(decision.error());
  const std::size_t c = model.classes.size();
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i)
    out[i] = model.classes[argmax_first(&(*decision)(i, 0), c)];
  return out;
}

Result<double, MlError> score_one_vs_one(const FittedOneVsOneClassifier& model, core::MatrixView x,
                                         core::VectorView y) {
  auto predicted = predict_one_vs_one(model, x);
  if (!predicted) return unexpected(predicted.error());
  return accuracy(*predicted, y);
}

}  // namespace verided::ml::misc

/*
 * Fits and applies gradient-boosted regression trees for classification under the log-loss. Scores
 * lie row by row in one flat vector of n * k values, where k is 1 for two classes (one log-odds)
 * and the class count otherwise. Fitting starts from the class shares, then at each stage fits one
 * tree per column to the residuals and adds its scaled output to the scores. Prediction replays
 * that same sum from the stored initial scores and trees, then turns it into probabilities by
 * sigmoid or softmax.
 */
#include "ml/boost/classifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/stages.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"

namespace verided::ml::boost {

namespace {

// A very negative score stays well defined: at -1000 the exponential overflows to infinity and the
// result is 0.
double sigmoid(double score) { return 1.0 / (1.0 + std::exp(-score)); }

// Initial scores: the log-odds of the larger label for two classes, else the log of each
// class's share (floored at 1e-15).
std::vector<double> initial_scores(const EncodedLabels& labels) {
  const std::size_t n = labels.index.size(), k = labels.classes.size();
  std::vector<double> counts(k, 0.0);
  for (std::size_t c : labels.index) counts[c] += 1.0;
  const double total = static_cast<double>(n);
  // With 3 of 4 rows in class 1 this is log(3 / 1) = 1.0986, which sigmoid turns back into 0.75.
  // The single value returned is what makes k equal 1 in the callers.
  if (k == 2) return {std::log(counts[1] / std::max(total - counts[1], 1e-15))};
  std::vector<double> scores(k);
  // Softmax of these logs gives the shares back: 0.5, 0.25 and 0.25 become -0.693, -1.386 and
  // -1.386, and return unchanged.
  for (std::size_t c = 0; c < k; ++c) scores[c] = std::log(std::max(counts[c] / total, 1e-15));
  return scores;
}

// One Newton step of the log-loss over a leaf's rows: the summed residuals over the summed
// curvatures p(1 - p); 0.0 where the leaf's probabilities are all saturated.
double newton_step(std::span<const std::size_t> leaf, std::span<const double> r,
                   std::span<const double> hessian) {
  double numerator = 0.0, denominator = 0.0;
  for (std::size_t i : leaf) {
    numerator += r[i];
    denominator += hessian[i];
  }
  // Residuals 0.5, 0.5 and -0.5 with curvatures of 0.25 each give 0.5 / 0.75 = 0.667. The guard
  // keeps a vanishing denominator from producing NaN or a huge step.
  return denominator < 1e-150 ? 0.0 : numerator / denominator;
}

// `scratch` is a buffer the caller keeps between stages; its content is overwritten, and `f`
// itself stays as raw scores.
double mean_log_loss(const std::vector<double>& f, std::size_t columns,
                     const EncodedLabels& labels, std::vector<double>& scratch) {
  const std::size_t n = labels.index.size();
  double sum = 0.0;
  if (labels.classes.size() == 2) {
    for (std::size_t i = 0; i < n; ++i) {
      // The upper bound lies just below 1 because log(1 - p) is taken too; the multiclass branch
      // takes only log(p) and can allow 1.0.
      const double p = std::clamp(sigmoid(f[i]), 1e-15, 0.999999999999999);
      const double t = labels.index[i] == 1 ? 1.0 : 0.0;
      sum += -(t * std::log(p) + (1.0 - t) * std::log(1.0 - p));
    }
  } else {
    scratch = f;
    softmax_rows(scratch, columns);
    for (std::size_t i = 0; i < n; ++i) {
      sum += -std::log(std::clamp(scratch[i * columns + labels.index[i]], 1e-15, 1.0));
    }
  }
  return sum / static_cast<double>(n);
}

}  // namespace

// A row's code c stands for the label classes[c], so in the two-class case code 1 is the one whose
// log-odds are modelled.
EncodedLabels encode_labels(VectorView y) {
  const core::ClassIndex index(y);
  return EncodedLabels{index.labels(), index.codes(y)};
}

void softmax_rows(std::span<double> values, std::size_t cols) {
  // Zero columns would never advance `start`, and the loop would not end.
  if (cols == 0) return;
  for (std::size_t start = 0; start + cols <= values.size(); start += cols) {
    const auto row = values.subspan(start, cols);
    double largest = -std::numeric_limits<double>::infinity();
    for (double v : row) {
      if (v > largest) largest = v;
    }
    double sum = 0.0;
    for (double& v : row) {
      // Subtracting the row's largest value keeps finite exponents at or below 0, so a row of 1000
      // and 1000 gives 0.5 and 0.5 instead of infinity over infinity.
      v = std::exp(v - largest);
      sum += v;
    }
    for (double& v : row) v /= sum;
  }
}

std::vector<double> labels_of_largest(const Matrix& proba, std::span<const double> classes) {
  std::vector<double> out(proba.rows());
  for (std::size_t i = 0; i < proba.rows(); ++i) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < proba.cols(); ++c) {
      // A tie keeps the earlier column, so probabilities of 0.5 and 0.5 yield classes[0].
      if (!(proba(i, best) >= proba(i, c))) best = c;
    }
    out[i] = classes[best];
  }
  return out;
}

Result<std::vector<double>, MlError> FittedGradientBoostingClassifier::raw_scores(
    MatrixView x) const {
  if (x.cols != n_features_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_),
                                              fmt::format("{} features", x.cols)));
  }
  const std::size_t n = x.rows, k = init_scores_.size();
  std::vector<double> raw(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(init_scores_.begin(), init_scores_.end(), raw.begin() + static_cast<std::ptrdiff_t>(i * k));
  }
  for (std::size_t c = 0; c < k; ++c) {
    for (const auto& tree : trees_[c]) {
      auto predicted = tree.predict(x);
      if (!predicted) return unexpected(predicted.error());
      // Trees are stored without the learning rate, so it is applied here just as in fitting; a
      // different rate would no longer match the scores the later trees were fitted on.
      for (std::size_t i = 0; i < n; ++i) raw[i * k + c] += learning_rate_ * (*predicted)[i];
    }
  }
  return raw;
}

std::optional<Result<std::vector<double>, MlError>> FittedGradientBoostingClassifier::binary_scores(
    MatrixView x) const {
  // The empty optional means "not a two-class model", apart from an error inside the result, which
  // means that scoring failed.
  if (classes_.size() != 2) return std::nullopt;
  return raw_scores(x);
}

Result<Matrix, MlError> FittedGradientBoostingClassifier::predict_proba(MatrixView x) const {
  auto scores = raw_scores(x);
  if (!scores) return unexpected(scores.error());
  std::vector<double>& raw = *scores;
  const std::size_t n = x.rows, k = init_scores_.size();
  if (classes_.size() == 2) {
    Matrix proba(n, 2);
    for (std::size_t i = 0; i < n; ++i) {
      // With two classes k is 1, so raw[i] is the whole row: a score of 1.0986 gives 0.75 here and
      // 0.25 for class 0.
      proba(i, 1) = sigmoid(raw[i]);
      proba(i, 0) = 1.0 - proba(i, 1);
    }
    return proba;
  }
  softmax_rows(raw, k);
  Matrix proba(n, k);
  std::copy(raw.begin(), raw.end(), proba.values().begin());
  return proba;
}

Result<std::vector<double>, MlError> FittedGradientBoostingClassifier::predict(MatrixView x) const {
  auto proba = predict_proba(x);
  if (!proba) return unexpected(proba.error());
  return labels_of_largest(*proba, classes_);
}

Result<FittedGradientBoostingClassifier, MlError> fit_gradient_boosting_classifier(
    const GradientBoostingClassifierConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("max_depth", config.max_depth); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("min_samples_split", config.min_samples_split); !ok) {
    return unexpected(ok.error());
  }
  const EncodedLabels labels = encode_labels(y);
  // One generator is passed to the tree fits in turn, so the order of stages and columns is part
  // of what a seed reproduces.
  auto rng = core::make_rng(config.random_state);
  const std::size_t n = x.rows;
  const std::vector<double> init = initial_scores(labels);
  const std::size_t k = init.size();
  const bool binary = labels.classes.size() == 2;
  std::vector<double> f(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(init.begin(), init.end(), f.begin() + static_cast<std::ptrdiff_t>(i * k));
  }
  const auto stages = static_cast<std::size_t>(config.n_estimators);
  std::vector<std::vector<tree::FittedRegressionTree>> trees(k);
  for (auto& column : trees) column.reserve(stages);
  detail::StageRows rows(x, config.subsample);
  const tree::TreeConfig tree_config{config.max_depth, config.min_samples_split};
  std::vector<double> r(n), hessian(n), proba, scratch;
  std::size_t n_stages = stages;
  for (std::size_t s = 0; s < stages; ++s) {
    // Every column's residuals come from the scores at the start of the stage: the K trees
    // of a stage are one step of the multinomial loss, not K steps in turn.
    proba = f;
    if (!binary) softmax_rows(proba, k);
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        const double p = binary ? sigmoid(f[i]) : proba[i * k + c];
        // The residual is the target minus the probability: a row of class c with p = 0.25 gets
        // 0.75, and a curvature of 0.1875.
        r[i] = (labels.index[i] == (binary ? std::size_t{1} : c) ? 1.0 : 0.0) - p;
        hessian[i] = p * (1.0 - p);
      }
      auto fitted = rows.fit_tree(tree_config, r, rng);
      if (!fitted) return unexpected(fitted.error());
      // The multinomial step is shrunk by (k - 1) / k, which is 2/3 for three classes.
      const double scale = binary ? 1.0 : static_cast<double>(k - 1) / static_cast<double>(k);
      // The leaves get Newton steps in place of their fitted values. This must happen before the
      // next column, which overwrites `r` and `hessian`.
      auto stepped = detail::with_leaf_steps(*fitted, rows.full(), rows.stage_rows(),
                                             [&](std::span<const std::size_t> leaf) {
                                               return scale * newton_step(leaf, r, hessian);
                                             });
      // Prediction runs over all n rows, whichever the tree was fitted on, so that every score in
      // `f` is current for the next stage.
      auto predicted = stepped.predict(rows.full());
      if (!predicted) return unexpected(predicted.error());
      for (std::size_t i = 0; i < n; ++i) f[i * k + c] += config.learning_rate * (*predicted)[i];
      trees[c].push_back(std::move(stepped));
    }
    // `s` counts from 0, so a loss_check_from of 10 is first tested after the 11th stage. The loss
    // is taken on the training rows, once all columns of the stage are updated, and the stage that
    // gets below `tol` is kept.
    if (config.loss_check_from && s >= *config.loss_check_from &&
        config.tol > mean_log_loss(f, k, labels, scratch)) {
      n_stages = s + 1;
      break;
    }
  }
  return FittedGradientBoostingClassifier(std::move(trees), init, labels.classes,
                                          config.learning_rate, x.cols, n_stages);
}

}  // namespace verided::ml::boost

/*
 * Scores an estimator on folds, either in parallel or one after another, with score_fold doing the
 * work of a single fold on both routes. cross_val_score validates the input, splits it and maps
 * score_fold over the fold indices. evaluate_candidate first derives an estimator from the
 * parameters, then reduces the output of fold_scores to a mean and a deviation. Failures travel as
 * Result values, wrapped into SelectionError only in cross_val_score.
 */
#include "ml/selection/cross_validation.hpp"

#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/selection/internal/gather.hpp"

namespace verided::ml::selection {

Result<double, core::MlError> score_fold(const core::Estimator& estimator, core::MatrixView x,
                                         core::VectorView y, const Fold& fold,
                                         const metrics::Scorer& scorer) {
  // The gathered rows and the model live only as long as this fold.
  const core::Matrix x_train = gather_rows(x, fold.train);
  const std::vector<double> y_train = gather(y, fold.train);
  const core::Matrix x_test = gather_rows(x, fold.test);
  const std::vector<double> y_test = gather(y, fold.test);
  auto model = estimator.fit(x_train, y_train, core::FitOptions{});
  if (!model) return unexpected(std::move(model.error()));
  // The classes the model's score columns stand for: its training labels, ascending.
  const std::vector<double> classes =
      scorer.needs_scores() ? core::ClassIndex(core::VectorView(y_train.data(), y_train.size())).labels()
                            : std::vector<double>{};
  // The classes come from y_train, not from the whole of y, so a label found only in the test rows
  // has no entry: training labels 0, 2, 2 with a test label 1 give {0, 2}.
  return scorer.score_model(**model, x_test, y_test, classes);
}

Result<std::vector<double>, core::MlError> fold_scores(const core::Estimator& estimator,
                                                       core::MatrixView x, core::VectorView y,
                                                       const Folds& folds,
                                                       const metrics::Scorer& scorer) {
  std::vector<double> scores;
  scores.reserve(folds.size());
  for (const Fold& fold : folds) {
    // Asked before each fold, so a stop request takes effect between fits in this loop. The error
    // carries the number of folds already scored; their scores are dropped.
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(scores.size()));
    auto score = score_fold(estimator, x, y, fold, scorer);
    if (!score) return unexpected(std::move(score.error()));
    scores.push_back(*score);
  }
  return scores;
}

Result<CandidateScore, core::MlError> evaluate_candidate(const core::Estimator& estimator,
                                                         core::ParamMap params,
                                                         core::MatrixView x, core::VectorView y,
                                                         const Folds& folds,
                                                         const metrics::Scorer& scorer) {
  // Passed without a move, because the same map is moved into the result at the end.
  auto candidate = estimator.with_params(params);
  if (!candidate) return unexpected(std::move(candidate.error()));
  auto scores = fold_scores(**candidate, x, y, folds, scorer);
  if (!scores) return unexpected(std::move(scores.error()));
  // Welford's one-pass mean and population variance.
  double mean = 0.0, q = 0.0;
  std::size_t i = 0;
  for (double s : *scores) {
    ++i;
    // delta must be taken before the mean moves, while the other factor of q uses the mean after
    // it. Scores 0.5 and 0.7 give delta 0.2, mean 0.6 and q = 0.1 × 0.2 = 0.02, hence a deviation
    // of sqrt(0.02 / 2) = 0.1.
    const double delta = s - mean;
    mean += delta / static_cast<double>(i);
    q = std::fma(s - mean, delta, q);
  }
  // Without the test for zero, an empty fold list would compute 0 / 0 and give NaN.
  const double deviation = i == 0 ? 0.0 : std::sqrt(q / static_cast<double>(i));
  return CandidateScore{std::move(params), mean, deviation};
}

Result<std::vector<double>, SelectionError> cross_val_score(const core::Estimator& estimator,
                                                            core::MatrixView x,
                                                            core::VectorView y,
                                                            const CvSplitter& splitter,
                                                            std::string_view scoring) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(SelectionError(ok.error()));
  auto scorer = metrics::get_scorer(scoring);
  if (!scorer) return unexpected(SelectionError(std::move(scorer.error())));
  // One copy serves the splitter and all folds; the lambda below refers to it, so it has to
  // outlive the parallel run.
  const std::vector<double> targets = y.to_vector();
  auto folds = splitter.split(x.rows, targets);
  if (!folds) return unexpected(SelectionError(std::move(folds.error())));
  auto scores = core::parallel_map(folds->size(), [&](std::size_t j) {
    return score_fold(estimator, x, targets, (*folds)[j], *scorer);
  });
  if (!scores) return unexpected(SelectionError(std::move(scores.error())));
  // The value is moved into a new Result, since parallel_map's result carries a different error
  // type.
  return std::move(*scores);
}

Result<std::vector<double>, SelectionError> cross_val_score(const core::Estimator& estimator,
                                                            core::MatrixView x,
                                                            core::VectorView y, std::size_t cv,
                                                            std::string_view scoring) {
  // The splitter is held in this frame until the call below returns, as that call only borrows it.
  const auto splitter = integer_cv_folds(estimator.kind() == core::EstimatorKind::Classifier, cv);
  return cross_val_score(estimator, x, y, *splitter, scoring);
}

}  // namespace verided::ml::selection

// Cross-validation: for every fold, fit a fresh model on the training rows, predict the held
// out rows and score them with a named scorer (larger is always better: a raw metric where
// smaller is better comes back negated). cross_val_score runs the folds in parallel on the
// data-parallel pool; evaluate_candidate, the searches' per-candidate step, runs them in
// sequence. The estimator, the inputs, the folds and the scorer are only read, from several
// threads at once; the results do not depend on the thread count.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"
#include "ml/metrics/scorer.hpp"
#include "ml/selection/selection_error.hpp"
#include "ml/selection/splitters.hpp"

namespace verided::ml::selection {

// One candidate's result: its parameters, and the mean and population standard deviation
// of its fold scores.
struct CandidateScore {
  core::ParamMap params;
  double mean_test_score = 0.0;
  double std_test_score = 0.0;
};

// The fold scores in fold order. Checks X and y (check_x_y), resolves `scoring`, then asks
// `splitter` for folds (its fault is returned as such) before any fit; every fold runs to its
// end and the error of the first failing fold in fold order is returned.
Result<std::vector<double>, SelectionError> cross_val_score(const core::Estimator& estimator,
                                                            core::MatrixView x,
                                                            core::VectorView y,
                                                            const CvSplitter& splitter,
                                                            std::string_view scoring);

// The Python function's form: the folds of integer_cv_folds (stratified for a classifier,
// consecutive otherwise, never shuffled), so repeated calls and the searches give the same
// folds. Its scorer defaults to "accuracy" for regressors too:
// it is never chosen by the estimator's kind.
Result<std::vector<double>, SelectionError> cross_val_score(const core::Estimator& estimator,
                                                            core::MatrixView x,
                                                            core::VectorView y,
                                                            std::size_t cv = 5,
                                                            std::string_view scoring = "accuracy");

// Fit on the fold's training rows (empty fit options), predict its test rows, score.
Result<double, core::MlError> score_fold(const core::Estimator& estimator, core::MatrixView x,
                                         core::VectorView y, const Fold& fold,
                                         const metrics::Scorer& scorer);

// The folds one after another, in order; the first failing fold ends the loop.
Result<std::vector<double>, core::MlError> fold_scores(const core::Estimator& estimator,
                                                       core::MatrixView x, core::VectorView y,
                                                       const Folds& folds,
                                                       const metrics::Scorer& scorer);

// estimator.with_params(params), then fold_scores; the mean and the population standard
// deviation (Welford) of the scores, both 0 without folds. `params` moves into the result.
Result<CandidateScore, core::MlError> evaluate_candidate(const core::Estimator& estimator,
                                                         core::ParamMap params,
                                                         core::MatrixView x, core::VectorView y,
                                                         const Folds& folds,
                                                         const metrics::Scorer& scorer);

}  // namespace verided::ml::selection

// One-vs-rest and one-vs-one classifiers over any boxed Estimator that learns a 1.0/0.0
// target. Every class (or class pair) model is fitted on a fresh clone_box of the base, so
// the caller's estimator is never fitted and nothing is shared between the models. Labels
// are matched within 1e-10.
#pragma once

#include <memory>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::misc {

using core::MlError;

struct FittedOneVsRestClassifier {
  // In class order; two classes have one, for the greater class.
  std::vector<std::unique_ptr<core::FittedModel>> estimators;
  std::vector<double> classes;                                 // ascending
};

struct PairModel {
  std::unique_ptr<core::FittedModel> model;
  double positive;  // the smaller label of the pair, target 1.0
  double negative;
};

struct FittedOneVsOneClassifier {
  std::vector<PairModel> estimators;  // pairs (0,1), (0,2), …, (C-2, C-1)
  std::vector<double> classes;
};

// Each class model is ranked by its binary_scores (its decision function, else its
// probability of the class), or by its predictions where it has no such score; a row goes to
// the class of the largest score, the first (smallest) label among equal ones. With two
// classes the one member's score, centred to decide at zero (binary_decision_one_vs_rest),
// decides by its sign.
Result<FittedOneVsRestClassifier, MlError> fit_one_vs_rest(const core::Estimator& base,
                                                           core::MatrixView x, core::VectorView y);
// rows × members: each class model's score of every row, the columns in class order (one
// column, the greater class's, for two classes: binary_decision_one_vs_rest).
Result<core::Matrix, MlError> decision_one_vs_rest(const FittedOneVsRestClassifier& model, core::MatrixView x);
// A two-class model's decision, whose sign is its prediction: the member's decision function,
// or its share of the greater class (or its 1/0 prediction) less one half. InvalidInput for a
// model of more classes.
Result<std::vector<double>, MlError> binary_decision_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                                 core::MatrixView x);
Result<std::vector<double>, MlError> predict_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                         core::MatrixView x);
// rows × classes: each class model's probability of its class, the rows scaled to sum to 1
// (for two classes the one member's 1 − p and p); none where a member has no probabilities.
std::optional<Result<core::Matrix, MlError>> probabilities_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                                      core::MatrixView x);
Result<double, MlError> score_one_vs_rest(const FittedOneVsRestClassifier& model,
                                          core::MatrixView x, core::VectorView y);

// Votes of the pair models (a prediction of 0.5 or more is a vote for the pair's positive
// label), ties broken by the summed scores of each class, squeezed so that they never
// outweigh one vote.
Result<FittedOneVsOneClassifier, MlError> fit_one_vs_one(const core::Estimator& base,
                                                         core::MatrixView x, core::VectorView y);
Result<std::vector<double>, MlError> predict_one_vs_one(const FittedOneVsOneClassifier& model,
                                                        core::MatrixView x);
// rows × classes: the votes plus the squeezed confidences that predict ranks.
Result<core::Matrix, MlError> decision_one_vs_one(const FittedOneVsOneClassifier& model,
                                                  core::MatrixView x);
// Two classes: the greater class's decision less the other's, for the wrappers that rank members.
std::optional<Result<std::vector<double>, MlError>> binary_scores_one_vs_one(
    const FittedOneVsOneClassifier& model, core::MatrixView x);
Result<double, MlError> score_one_vs_one(const FittedOneVsOneClassifier& model, core::MatrixView x,
                                         core::VectorView y);

}  // namespace verided::ml::misc

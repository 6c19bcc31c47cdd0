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
  std::vector<std::unique_ptr<core::FittedModel>> estimators;  // in class order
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

// Over a classifier base the class scores are 0/1 labels: a row that no class model
// claims, or that several claim, goes to the smallest of the tied labels.
Result<FittedOneVsRestClassifier, MlError> fit_one_vs_rest(const core::Estimator& base,
                                                           core::MatrixView x, core::VectorView y);
Result<std::vector<double>, MlError> predict_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                         core::MatrixView x);
Result<double, MlError> score_one_vs_rest(const FittedOneVsRestClassifier& model,
                                          core::MatrixView x, core::VectorView y);

Result<FittedOneVsOneClassifier, MlError> fit_one_vs_one(const core::Estimator& base,
                                                         core::MatrixView x, core::VectorView y);
Result<std::vector<double>, MlError> predict_one_vs_one(const FittedOneVsOneClassifier& model,
                                                        core::MatrixView x);
Result<double, MlError> score_one_vs_one(const FittedOneVsOneClassifier& model, core::MatrixView x,
                                         core::VectorView y);

}  // namespace verided::ml::misc

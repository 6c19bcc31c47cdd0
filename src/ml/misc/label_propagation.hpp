// Semi-supervised label propagation and spreading over a k-nearest-neighbour graph with RBF
// edge weights. The label -1 marks a sample without a label; every other distinct
// label is a class (core/class_labels.hpp), ordered ascending. Both fits give the same model, which
// predicts a new row by the RBF-weighted vote of its nearest training rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

class LabelPropagationModel final : public core::FittedModel {
 public:
  LabelPropagationModel(std::vector<double> classes, std::vector<double> transduction,
                        core::Matrix label_distributions, core::Matrix x_train,
                        std::uint64_t n_iter, double gamma, std::uint64_t n_neighbors)
      : classes_(std::move(classes)),
        transduction_(std::move(transduction)),
        label_distributions_(std::move(label_distributions)),
        x_train_(std::move(x_train)),
        n_iter_(n_iter),
        gamma_(gamma),
        n_neighbors_(n_neighbors) {}

  const std::vector<double>& classes() const { return classes_; }
  const std::vector<double>& transduction() const { return transduction_; }
  const core::Matrix& label_distributions() const { return label_distributions_; }
  std::uint64_t n_iter() const { return n_iter_; }
  std::size_t n_features() const { return x_train_.cols(); }

  // Per row, the class distribution of its n_neighbors nearest training rows, each weighted
  // by exp(-gamma * squared distance), normalised to sum to one.
  std::optional<Result<core::Matrix, MlError>> class_probabilities(core::MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(core::MatrixView x) const;
  // The class of the largest probability, the later class among equal ones.
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  // Two classes: the greater class's probability.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(
      core::MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }

 private:
  std::vector<double> classes_;
  std::vector<double> transduction_;
  core::Matrix label_distributions_;
  core::Matrix x_train_;
  std::uint64_t n_iter_;
  double gamma_;
  std::uint64_t n_neighbors_;
};

Result<LabelPropagationModel, MlError> fit_label_propagation(const LabelPropagationConfig& config,
                                                             core::MatrixView x,
                                                             core::VectorView y);
Result<LabelPropagationModel, MlError> fit_label_spreading(const LabelSpreadingConfig& config,
                                                           core::MatrixView x, core::VectorView y);

Result<std::unique_ptr<core::FittedModel>, MlError> fit_label_propagation_estimator(
    const LabelPropagationConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);
Result<std::unique_ptr<core::FittedModel>, MlError> fit_label_spreading_estimator(
    const LabelSpreadingConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::misc

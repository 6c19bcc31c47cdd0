// SVC: the kernel support vector classifier. Two classes train one machine on labels −1/+1
// (the first class −1); three or more train one machine per pair of classes and predict by
// one-vs-one voting, a tie going to the smallest label. The fitted model owns copies of its
// support vectors and may be read from several threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/params.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {

// One binary machine: its expansion, intercept and the training rows it keeps.
struct BinaryMachine {
  std::size_t negative = 0, positive = 0;  // class indices voted for below / at or above 0
  SupportExpansion expansion;
  double intercept = 0.0;
  std::vector<std::size_t> support_indices;  // training rows, ascending
  bool converged = true;  // false: the solver stopped at its bound (keep_unconverged)
  std::size_t iterations = 0;
};

class SvcModel final : public core::FittedModel {
 public:
  SvcModel(std::vector<double> classes, std::vector<std::size_t> support_indices,
           std::vector<std::size_t> class_support, std::vector<BinaryMachine> machines)
      : classes_(std::move(classes)),
        support_(std::move(support_indices)),
        class_support_(std::move(class_support)),
        machines_(std::move(machines)) {}

  // Two classes: the plus-form expansion. More: Unsupported, since one value per row does
  // not describe the pairwise machines (pairwise_decision does).
  Result<std::vector<double>, MlError> decision_function(MatrixView x) const;
  // m × n_pairs values, machine k's column in the order of machines().
  Result<Matrix, MlError> pairwise_decision(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    if (machines_.size() != 1) return std::nullopt;
    return decision_function(x);
  }
  // "Solver terminated early (max_iter=...)" when a machine stopped at its bound.
  std::optional<std::string> convergence_warning() const override;
  Result<void, MlError> check_fitted_values() const override {
    for (const BinaryMachine& machine : machines_)
      if (auto finite = core::check_fitted_finite(
              {{"dual coefficients", machine.expansion.coefficients}, {"intercept", {&machine.intercept, 1}}});
          !finite)
        return finite;
    return {};
  }

  const std::vector<double>& classes() const { return classes_; }
  const std::vector<std::size_t>& support_indices() const { return support_; }
  const std::vector<std::size_t>& class_support() const { return class_support_; }
  const std::vector<BinaryMachine>& machines() const { return machines_; }
  // The two-class machine's parts (the first machine's for more classes).
  const Matrix& support_vectors() const { return machines_.front().expansion.support_vectors; }
  const std::vector<double>& dual_coef() const { return machines_.front().expansion.coefficients; }
  double intercept() const { return machines_.front().intercept; }
  std::size_t n_features() const { return machines_.front().expansion.n_features; }
  const KernelSettings& kernel() const { return machines_.front().expansion.kernel; }

 private:
  std::vector<double> classes_;
  std::vector<std::size_t> support_;
  std::vector<std::size_t> class_support_;
  std::vector<BinaryMachine> machines_;
};

// The distinct labels, ascending.
std::vector<double> distinct_classes(VectorView y);

// Solves one classification dual on rows `rows` of x with labels y' (−1/+1) and C; the
// support rows are those whose multiplier exceeds 1e-7. Shared with the nu classifier.
// max_iter 0 is the solver's own bound; `keep_unconverged` keeps the machine reached at the
// bound (converged false) instead of failing.
Result<BinaryMachine, MlError> train_binary(MatrixView x, const std::vector<std::size_t>& rows,
                                            const std::vector<double>& labels, double C, double tol,
                                            std::uint64_t max_iter, const KernelSettings& kernel,
                                            bool keep_unconverged = false);

// The machine of a solved classification dual on `train` (rows `rows` of the caller's x,
// labels −1/+1): the rows whose multiplier exceeds 1e-7 are its support vectors, with
// coefficients multiplier times label.
BinaryMachine machine_of(MatrixView train, const std::vector<std::size_t>& rows, const std::vector<double>& labels,
                         const SmoSolution& solution, const KernelSettings& kernel);

struct SvcTraits : core::EstimatorTraits<SvcConfig, core::EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "SVC";
  static Result<SvcModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using SVC = core::ConfiguredEstimator<SvcTraits>;

}  // namespace verided::ml::svm

namespace verided::ml::core {
extern template class ConfiguredEstimator<svm::SvcTraits>;
}  // namespace verided::ml::core

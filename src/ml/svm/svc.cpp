/*
 * Trains a kernel classifier by solving one dual per pair of classes, and scores rows with the
 * machines that result. Fitting validates the input, turns labels into class indices and −1/+1
 * targets, and sends each pair through train_binary, whose solution machine_of cuts down to the
 * support rows. Each machine remembers which two class indices it separates, so prediction can
 * turn the sign of its value into a label or a vote. Class indices refer to the ascending label
 * list throughout, which makes the larger label of a pair the positive side.
 */
#include "ml/svm/svc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ml/core/class_labels.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
namespace {

// Labels are doubles, so they match a class when they differ by less than this instead of by exact
// equality.
constexpr double kLabelTol = 1e-10;
constexpr double kSupport = 1e-7;

// A label that matches no class yields classes.size(), one past the last index. In the pairwise
// fit such a row equals neither a nor b, so it joins no machine and its index is not used to
// address the counts.
std::size_t class_of(const std::vector<double>& classes, double label) {
  for (std::size_t c = 0; c < classes.size(); ++c)
    if (std::abs(label - classes[c]) < kLabelTol) return c;
  return classes.size();
}

}  // namespace

std::vector<double> distinct_classes(VectorView y) { return core::ClassIndex(y).labels(); }

// labels runs parallel to rows: labels[r] belongs to row rows[r] of x. A list as long as x counts
// as the full set and x is then read in its own order, so such a list must be 0, 1, 2 and so on,
// or labels would be paired with the wrong rows.
Result<BinaryMachine, MlError> train_binary(MatrixView x, const std::vector<std::size_t>& rows,
                                            const std::vector<double>& labels, double C, double tol,
                                            std::uint64_t max_iter, const KernelSettings& kernel,
                                            bool keep_unconverged) {
  // The solver reads a contiguous block; the two-class fit passes every row and is read in
  // place.
  Matrix subset;
  // The view may point into subset, which is declared first and stays alive until machine_of has
  // copied the support rows out.
  MatrixView train = x;
  if (rows.size() != x.rows) {
    subset = Matrix(rows.size(), x.cols);
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < x.cols; ++c) subset(r, c) = x(rows[r], c);
    train = subset.view();
  }
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  SmoParams params;
  params.C = C;
  params.tol = tol;
  params.max_iter = static_cast<std::size_t>(max_iter);
  params.keep_unconverged = keep_unconverged;
  auto solution = smo_solve(params, train, VectorView(labels), *function);
  if (!solution) return std::unexpected(solution.error());
  return machine_of(train, rows, labels, *solution, kernel);
}

// Two numberings meet here: i is a position in train, as are the solver's coefficients and labels,
// while rows[i] is the caller's row. A multiplier of 0.5 on a row labelled −1 is stored as −0.5,
// so the sign of a stored coefficient tells the side of its row.
BinaryMachine machine_of(MatrixView train, const std::vector<std::size_t>& rows, const std::vector<double>& labels,
                         const SmoSolution& solution, const KernelSettings& kernel) {
  BinaryMachine machine;
  machine.converged = solution.converged;
  machine.iterations = solution.iterations;
  machine.intercept = solution.intercept;
  machine.expansion.n_features = train.cols;
  machine.expansion.kernel = kernel;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < train.rows; ++i) {
    if (std::abs(solution.coefficients[i]) > kSupport) kept.push_back(i);
  }
  // The kept positions are gathered first because the matrix needs its row count before it is
  // filled.
  machine.expansion.support_vectors = Matrix(kept.size(), train.cols);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t i = kept[k];
    machine.support_indices.push_back(rows[i]);
    machine.expansion.coefficients.push_back(solution.coefficients[i] * labels[i]);
    for (std::size_t c = 0; c < train.cols; ++c) machine.expansion.support_vectors(k, c) = train(i, c);
  }
  return machine;
}

Result<std::vector<double>, MlError> SvcModel::decision_function(MatrixView x) const {
  if (machines_.size() != 1) {
    // The column count is tested before the refusal, so a matrix of the wrong width is reported as
    // that even when there are several machines.
    if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
    return std::unexpected(MlError::unsupported(
        "decision_function with more than two classes: use the pairwise decision values"));
  }
  return expand_plus(machines_.front().expansion, machines_.front().intercept, x);
}

Result<Matrix, MlError> SvcModel::pairwise_decision(MatrixView x) const {
  if (auto ok = check_features(n_features(), x); !ok) return std::unexpected(ok.error());
  Matrix out(x.rows, machines_.size());
  for (std::size_t k = 0; k < machines_.size(); ++k) {
    auto values = expand_plus(machines_[k].expansion, machines_[k].intercept, x);
    if (!values) return std::unexpected(values.error());
    for (std::size_t r = 0; r < x.rows; ++r) out(r, k) = (*values)[r];
  }
  return out;
}

// With one machine the scores are overwritten in place by labels, and a score of exactly 0 goes to
// the larger label. With classes 0, 1, 2 the machines are (0,1), (0,2), (1,2): values 0.4, −0.3,
// −0.2 vote for 1, 0, 1, and class 1 wins with two votes.
Result<std::vector<double>, MlError> SvcModel::predict(MatrixView x) const {
  if (machines_.size() == 1) {
    auto values = decision_function(x);
    if (!values) return std::unexpected(values.error());
    for (double& v : *values) v = v >= 0.0 ? classes_[1] : classes_[0];
    return values;
  }
  auto pairwise = pairwise_decision(x);
  if (!pairwise) return std::unexpected(pairwise.error());
  std::vector<double> out(x.rows);
  std::vector<std::size_t> votes(classes_.size());
  for (std::size_t r = 0; r < x.rows; ++r) {
    std::fill(votes.begin(), votes.end(), 0);
    for (std::size_t k = 0; k < machines_.size(); ++k)
      ++votes[(*pairwise)(r, k) >= 0.0 ? machines_[k].positive : machines_[k].negative];
    // max_element keeps the first of equal counts: ties go to the smallest label.
    out[r] = classes_[static_cast<std::size_t>(
        std::max_element(votes.begin(), votes.end()) - votes.begin())];
  }
  return out;
}

std::optional<std::string> SvcModel::convergence_warning() const {
  for (const BinaryMachine& m : machines_) {
    if (m.converged) continue;
    // The first machine that stopped early speaks for the model; later ones are not reported.
    return early_stop_warning(m.iterations);
  }
  return std::nullopt;
}

Result<SvcModel, MlError> SvcTraits::fit(const Config& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config.C); !ok) return std::unexpected(ok.error());
  // Gamma is resolved once from the full x, so the pairwise machines share one kernel.
  KernelSettings kernel{config.kernel.kernel, resolve_gamma(config.kernel.gamma, x.cols),
                        config.kernel.coef0, config.kernel.degree};
  std::vector<double> classes = distinct_classes(y);
  if (classes.size() < 2)
    return std::unexpected(MlError::invalid_input("SVC requires at least 2 classes"));
  const std::uint64_t bound = solver_bound(config.max_iter);

  if (classes.size() == 2) {
    std::vector<std::size_t> rows(x.rows);
    std::vector<double> labels(x.rows);
    for (std::size_t i = 0; i < x.rows; ++i) {
      rows[i] = i;
      labels[i] = std::abs(y[i] - classes[1]) < kLabelTol ? 1.0 : -1.0;
    }
    // The final true keeps a machine that reached the iteration bound, so the fit succeeds and
    // convergence_warning reports it.
    auto machine = train_binary(x, rows, labels, config.C, config.tol, bound, kernel, true);
    if (!machine) return std::unexpected(machine.error());
    machine->negative = 0;
    machine->positive = 1;
    std::vector<std::size_t> counts(2, 0);
    // Multipliers are not negative, so the sign of a coefficient is the sign of its label: below 0
    // counts for class 0, otherwise class 1. The counts and the support copy are taken before the
    // machine is moved from.
    for (const double c : machine->expansion.coefficients) ++counts[c < 0 ? 0 : 1];
    std::vector<std::size_t> support = machine->support_indices;
    std::vector<BinaryMachine> machines;
    machines.push_back(std::move(*machine));
    return SvcModel(std::move(classes), std::move(support), std::move(counts),
                    std::move(machines));
  }

  // One machine per pair of classes (a < b), trained on the rows of those two classes with
  // b as the positive side.
  std::vector<std::size_t> label_class(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) label_class[i] = class_of(classes, y[i]);
  std::vector<BinaryMachine> machines;
  // One row can support several machines. A flag per row merges them, so the list built below is
  // ascending and names a row once.
  std::vector<bool> is_support(x.rows, false);
  for (std::size_t a = 0; a < classes.size(); ++a) {
    // Four classes give six machines, in the order (0,1), (0,2), (0,3), (1,2), (1,3), (2,3);
    // pairwise_decision has its columns in this order.
    for (std::size_t b = a + 1; b < classes.size(); ++b) {
      std::vector<std::size_t> rows;
      std::vector<double> labels;
      for (std::size_t i = 0; i < x.rows; ++i) {
        if (label_class[i] == a || label_class[i] == b) {
          rows.push_back(i);
          labels.push_back(label_class[i] == b ? 1.0 : -1.0);
        }
      }
      auto machine =
          train_binary(x, rows, labels, config.C, config.tol, bound, kernel, true);
      if (!machine) return std::unexpected(machine.error());
      machine->negative = a;
      machine->positive = b;
      for (const std::size_t i : machine->support_indices) is_support[i] = true;
      machines.push_back(std::move(*machine));
    }
  }
  std::vector<std::size_t> support;
  std::vector<std::size_t> counts(classes.size(), 0);
  for (std::size_t i = 0; i < x.rows; ++i) {
    if (!is_support[i]) continue;
    support.push_back(i);
    ++counts[label_class[i]];
  }
  return SvcModel(std::move(classes), std::move(support), std::move(counts), std::move(machines));
}

}  // namespace verided::ml::svm

namespace verided::ml::core {
// The header declares this instantiation extern, so the code of the estimator is generated here,
// where the template definitions are included.
template class ConfiguredEstimator<svm::SvcTraits>;
}  // namespace verided::ml::core

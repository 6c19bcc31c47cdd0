#include "ml/ensemble/stacking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/ensemble/internal/members.hpp"
#include "ml/selection/splitters.hpp"

namespace verided::ml::ensemble {

namespace {

using detail::ColumnMajorCopy;

// The checks before any tree is grown, in the order a caller meets them.
Result<void, MlError> check_stacking(const StackingConfig& config, MatrixView x, VectorView y,
                                     std::string_view type) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (config.estimators.empty()) {
    return unexpected(
        MlError::invalid_input(fmt::format("{} requires at least one base estimator", type)));
  }
  if (config.cv < 2) return unexpected(MlError::invalid_parameter("cv", "must be >= 2"));
  return {};
}

// The folds of the out-of-fold predictions, one row per fold at most (a single row has
// none). The regressor's are consecutive blocks; the classifier's are stratified, as the
// reference's, so that with rows sorted by label each fold's trees still see every class
// instead of learning the other classes only and stacking labels that contradict y.
enum class FoldKind { Consecutive, Stratified };

Result<selection::Folds, MlError> stacking_folds(const StackingConfig& config, VectorView y, FoldKind kind) {
  const std::size_t splits = std::min<std::size_t>(y.size, static_cast<std::size_t>(config.cv));
  const std::vector<double> labels = kind == FoldKind::Stratified ? y.to_vector() : std::vector<double>{};
  auto folds = kind == FoldKind::Stratified ? selection::stratified_folds_allowing_small_classes(splits, labels)
                                            : selection::KFold(splits).split(y.size);
  if (!folds) return unexpected(MlError::invalid_input(folds.error().message));
  return std::move(*folds);
}

// Row-major rows × width with room for the member columns first; with passthrough the
// input columns follow them.
struct MetaInput {
  std::vector<double> values;
  std::size_t rows = 0, width = 0;
  MetaInput(std::size_t rows_, std::size_t members, MatrixView x, bool passthrough)
      : rows(rows_), width(members + (passthrough ? x.cols : 0)) {
    values.assign(rows * width, 0.0);
    if (!passthrough) return;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j) values[i * width + members + j] = x(i, j);
    }
  }
  double& at(std::size_t row, std::size_t member) { return values[row * width + member]; }
  MatrixView view() const { return MatrixView::row_major(values.data(), rows, width); }
};

template <class Tree>
struct Stack {
  std::vector<Tree> members;
  Tree final_tree;
};

// Out-of-fold predictions of every member (members outer, folds inner), the members refitted
// on all rows, then the meta-learner on the meta input. `fit_tree` grows one tree.
template <class Tree, class FitTree>
Result<Stack<Tree>, MlError> fit_stack(const StackingConfig& config, MatrixView x, VectorView y,
                                       FoldKind kind, FitTree fit_tree) {
  auto folds = stacking_folds(config, y, kind);
  if (!folds) return unexpected(folds.error());
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const auto all_columns = detail::every_column(x.cols);
  MetaInput meta(x.rows, config.estimators.size(), x, config.passthrough);
  for (std::size_t j = 0; j < config.estimators.size(); ++j) {
    for (const selection::Fold& fold : *folds) {
      const auto train = detail::gather(columns, fold.train, all_columns);
      std::vector<double> train_y(fold.train.size());
      for (std::size_t r = 0; r < fold.train.size(); ++r) train_y[r] = targets[fold.train[r]];
      Result<Tree, MlError> grown = fit_tree(config.estimators[j], train.view, VectorView(train_y));
      if (!grown) return unexpected(grown.error());
      const auto test = detail::gather(columns, fold.test, all_columns);
      auto predicted = grown->predict(test.view);
      if (!predicted) return unexpected(predicted.error());
      for (std::size_t r = 0; r < fold.test.size(); ++r) meta.at(fold.test[r], j) = (*predicted)[r];
    }
  }
  std::vector<Tree> members;
  members.reserve(config.estimators.size());
  for (const TreeSpec& spec : config.estimators) {
    Result<Tree, MlError> grown = fit_tree(spec, x, y);
    if (!grown) return unexpected(grown.error());
    members.push_back(std::move(*grown));
  }
  Result<Tree, MlError> final_tree = fit_tree(config.final_estimator, meta.view(), y);
  if (!final_tree) return unexpected(final_tree.error());
  return Stack<Tree>{std::move(members), std::move(*final_tree)};
}

template <class Tree>
Result<std::vector<double>, MlError> predict_stack(std::span<const Tree> members,
                                                   const Tree& final_tree, bool passthrough,
                                                   MatrixView x) {
  MetaInput meta(x.rows, members.size(), x, passthrough);
  for (std::size_t j = 0; j < members.size(); ++j) {
    auto predicted = members[j].predict(x);
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t r = 0; r < x.rows; ++r) meta.at(r, j) = (*predicted)[r];
  }
  return final_tree.predict(meta.view());
}

Result<tree::FittedRegressionTree, MlError> grow_regression_tree(const TreeSpec& spec,
                                                                 MatrixView x, VectorView y) {
  return tree::fit_regression_tree(spec, x, y);
}

Result<tree::FittedClassificationTree, MlError> grow_classification_tree(const TreeSpec& spec,
                                                                         MatrixView x,
                                                                         VectorView y) {
  return tree::fit_classification_tree(spec, x, y);
}

}  // namespace

Result<FittedStackingRegressor, MlError> fit_stacking_regressor(const StackingConfig& config,
                                                                MatrixView x, VectorView y) {
  if (auto ok = check_stacking(config, x, y, StackingRegressor::kName); !ok) {
    return unexpected(ok.error());
  }
  auto stack = fit_stack<tree::FittedRegressionTree>(config, x, y, FoldKind::Consecutive, &grow_regression_tree);
  if (!stack) return unexpected(stack.error());
  FittedStackingRegressor fitted;
  fitted.estimators = std::move(stack->members);
  fitted.final_estimator = std::move(stack->final_tree);
  fitted.n_features = x.cols;
  fitted.passthrough = config.passthrough;
  return fitted;
}

Result<FittedStackingClassifier, MlError> fit_stacking_classifier(const StackingConfig& config,
                                                                  MatrixView x, VectorView y) {
  if (auto ok = check_stacking(config, x, y, StackingClassifier::kName); !ok) {
    return unexpected(ok.error());
  }
  const detail::ClassList classes(y);
  auto stack =
      fit_stack<tree::FittedClassificationTree>(config, x, y, FoldKind::Stratified,
                                                &grow_classification_tree);
  if (!stack) return unexpected(stack.error());
  FittedStackingClassifier fitted;
  fitted.estimators = std::move(stack->members);
  fitted.final_estimator = std::move(stack->final_tree);
  fitted.n_features = x.cols;
  fitted.n_classes = classes.size();
  fitted.passthrough = config.passthrough;
  return fitted;
}

Result<std::vector<double>, MlError> FittedStackingRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return predict_stack<tree::FittedRegressionTree>(estimators, final_estimator, passthrough, x);
}

Result<std::vector<double>, MlError> FittedStackingClassifier::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return predict_stack<tree::FittedClassificationTree>(estimators, final_estimator, passthrough,
                                                       x);
}

Result<double, MlError> FittedStackingClassifier::score(MatrixView x, VectorView y) const {
  return forest_classifier_score(*this, x, y);
}

ParamMap StackingKeys::params(const StackingConfig& config) {
  return {{"n_estimators", static_cast<std::int64_t>(config.estimators.size())},
          {"cv", config.cv},
          {"passthrough", config.passthrough}};
}

Result<void, MlError> StackingKeys::apply(StackingConfig& config, const ParamMap& map) {
  if (auto ok = core::read_param(map, "cv", config.cv); !ok) return ok;
  return core::read_param(map, "passthrough", config.passthrough);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
template class ConfiguredEstimator<ensemble::StackingRegressorTraits>;
template class ConfiguredEstimator<ensemble::StackingClassifierTraits>;
}  // namespace verided::ml::core

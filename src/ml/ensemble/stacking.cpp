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

// Row-major rows × width with room for the member columns first (`per_member` each); with
// passthrough the input columns follow them.
struct MetaInput {
  std::vector<double> values;
  std::size_t rows = 0, width = 0, per_member = 1;
  MetaInput(std::size_t rows_, std::size_t members, std::size_t per_member_, MatrixView x,
            bool passthrough)
      : rows(rows_), width(members * per_member_ + (passthrough ? x.cols : 0)),
        per_member(per_member_) {
    values.assign(rows * width, 0.0);
    if (!passthrough) return;
    const std::size_t first = members * per_member;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j) values[i * width + first + j] = x(i, j);
    }
  }
  // Member j's description of some rows (rows × per_member), row r of it at meta row rows[r]
  // (all rows in order when `rows` is empty).
  void put(std::size_t member, const core::Matrix& described, std::span<const std::size_t> rows) {
    for (std::size_t r = 0; r < described.rows(); ++r) {
      const std::size_t row = rows.empty() ? r : rows[r];
      for (std::size_t c = 0; c < per_member; ++c) {
        values[row * width + member * per_member + c] = described(r, c);
      }
    }
  }
  MatrixView view() const { return MatrixView::row_major(values.data(), rows, width); }
};

// What the meta-learner of a regressor reads from a member: its prediction.
struct Predictions {
  std::size_t width() const { return 1; }
  Result<core::Matrix, MlError> operator()(const tree::FittedRegressionTree& tree,
                                           MatrixView x) const {
    auto predicted = tree.predict(x);
    if (!predicted) return unexpected(predicted.error());
    core::Matrix out(x.rows, 1);
    std::copy(predicted->begin(), predicted->end(), out.values().begin());
    return out;
  }
};

// What the meta-learner of a classifier reads from a member: its leaf class fractions over
// the training classes, as the reference stacks its members' probabilities. With two classes
// the greater class's fraction alone, the other being its complement.
struct Fractions {
  const detail::ClassList& classes;
  std::size_t width() const { return classes.size() <= 2 ? 1 : classes.size(); }
  Result<core::Matrix, MlError> operator()(const tree::FittedClassificationTree& tree,
                                           MatrixView x) const {
    auto fractions = all(tree, x);
    if (!fractions || classes.size() > 2) return fractions;
    core::Matrix out(x.rows, 1);
    for (std::size_t r = 0; r < x.rows; ++r) out(r, 0) = (*fractions)(r, classes.size() - 1);
    return out;
  }
  // Every class's fraction, rows × classes.
  Result<core::Matrix, MlError> all(const tree::FittedClassificationTree& tree,
                                    MatrixView x) const {
    if (auto ok = detail::check_columns(tree.n_features(), x); !ok) return unexpected(ok.error());
    core::Matrix out(x.rows, classes.size(), 0.0);
    detail::add_class_fractions(tree, classes, x, 1.0, out);
    return out;
  }
};

template <class Tree>
struct Stack {
  std::vector<Tree> members;
  Tree final_tree;
};

// Out-of-fold descriptions of every member (members outer, folds inner), the members
// refitted on all rows, then the meta-learner on the meta input. `fit_tree` grows one tree,
// `describe` gives what the meta-learner reads from one.
template <class Tree, class FitTree, class Describe>
Result<Stack<Tree>, MlError> fit_stack(const StackingConfig& config, MatrixView x, VectorView y,
                                       FoldKind kind, FitTree fit_tree, const Describe& describe) {
  auto folds = stacking_folds(config, y, kind);
  if (!folds) return unexpected(folds.error());
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const auto all_columns = detail::every_column(x.cols);
  MetaInput meta(x.rows, config.estimators.size(), describe.width(), x, config.passthrough);
  for (std::size_t j = 0; j < config.estimators.size(); ++j) {
    for (const selection::Fold& fold : *folds) {
      const auto train = detail::gather(columns, fold.train, all_columns);
      std::vector<double> train_y(fold.train.size());
      for (std::size_t r = 0; r < fold.train.size(); ++r) train_y[r] = targets[fold.train[r]];
      Result<Tree, MlError> grown = fit_tree(config.estimators[j], train.view, VectorView(train_y));
      if (!grown) return unexpected(grown.error());
      const auto test = detail::gather(columns, fold.test, all_columns);
      auto described = describe(*grown, test.view);
      if (!described) return unexpected(described.error());
      meta.put(j, *described, fold.test);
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

// The meta input of x: the members' descriptions, then x's columns with passthrough.
template <class Tree, class Describe>
Result<MetaInput, MlError> meta_input(std::span<const Tree> members, bool passthrough,
                                      MatrixView x, const Describe& describe) {
  MetaInput meta(x.rows, members.size(), describe.width(), x, passthrough);
  for (std::size_t j = 0; j < members.size(); ++j) {
    auto described = describe(members[j], x);
    if (!described) return unexpected(described.error());
    meta.put(j, *described, {});
  }
  return meta;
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
  auto stack = fit_stack<tree::FittedRegressionTree>(config, x, y, FoldKind::Consecutive,
                                                     &grow_regression_tree, Predictions{});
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
  auto stack = fit_stack<tree::FittedClassificationTree>(
      config, x, y, FoldKind::Stratified, &grow_classification_tree, Fractions{classes});
  if (!stack) return unexpected(stack.error());
  FittedStackingClassifier fitted;
  fitted.estimators = std::move(stack->members);
  fitted.final_estimator = std::move(stack->final_tree);
  fitted.n_features = x.cols;
  fitted.classes = classes.labels();
  fitted.n_classes = classes.size();
  fitted.passthrough = config.passthrough;
  return fitted;
}

Result<std::vector<double>, MlError> FittedStackingRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  auto meta = meta_input<tree::FittedRegressionTree>(estimators, passthrough, x, Predictions{});
  if (!meta) return unexpected(meta.error());
  return final_estimator.predict(meta->view());
}

Result<std::vector<double>, MlError> FittedStackingClassifier::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  auto meta = meta_input<tree::FittedClassificationTree>(estimators, passthrough, x,
                                                         Fractions{list});
  if (!meta) return unexpected(meta.error());
  return final_estimator.predict(meta->view());
}

Result<core::Matrix, MlError> FittedStackingClassifier::predict_proba(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  auto meta = meta_input<tree::FittedClassificationTree>(estimators, passthrough, x,
                                                         Fractions{list});
  if (!meta) return unexpected(meta.error());
  return Fractions{list}.all(final_estimator, meta->view());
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

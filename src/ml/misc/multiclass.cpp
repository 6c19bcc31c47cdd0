#include "ml/misc/multiclass.hpp"
#include "ml/core/class_labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::misc {

namespace {

constexpr double kMatch = 1e-10;

bool matches(double label, double cls) { return std::abs(label - cls) < kMatch; }

Result<std::vector<double>, MlError> discover_classes(core::MatrixView x, core::VectorView y) {
  if (x.rows != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} samples", x.rows),
                                              fmt::format("{} labels", y.size)));
  }
  const auto too_few = [] {
    return unexpected(
        MlError::invalid_input("need at least 2 classes for multi-class classification"));
  };
  std::vector<double> classes = core::ClassIndex(y).labels();
  if (classes.size() < 2) return too_few();
  return classes;
}

// Strictly greater replaces the best, so ties and NaN fall to the earliest column.
std::size_t argmax_first(const double* values, std::size_t count) {
  std::size_t best = 0;
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < count; ++k) {
    if (values[k] > top) {
      top = values[k];
      best = k;
    }
  }
  return best;
}

double accuracy(const std::vector<double>& predicted, core::VectorView y) {
  std::size_t hits = 0;
  const std::size_t shared = std::min(predicted.size(), y.size);
  for (std::size_t i = 0; i < shared; ++i) hits += matches(predicted[i], y[i]) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(y.size);
}

MlError short_prediction(std::size_t got, std::size_t rows) {
  return MlError::invalid_input(
      fmt::format("a wrapped model predicted {} values for {} rows", got, rows));
}

}  // namespace

Result<FittedOneVsRestClassifier, MlError> fit_one_vs_rest(const core::Estimator& base,
                                                           core::MatrixView x, core::VectorView y) {
  auto classes = discover_classes(x, y);
  if (!classes) return unexpected(classes.error());
  FittedOneVsRestClassifier out;
  std::vector<double> target(y.size);
  for (double cls : *classes) {
    for (std::size_t i = 0; i < y.size; ++i) target[i] = matches(y[i], cls) ? 1.0 : 0.0;
    auto fitted = base.clone_box()->fit(x, target, {});
    if (!fitted) return unexpected(fitted.error());
    out.estimators.push_back(std::move(*fitted));
  }
  out.classes = std::move(*classes);
  return out;
}

Result<std::vector<double>, MlError> predict_one_vs_rest(const FittedOneVsRestClassifier& model,
                                                         core::MatrixView x) {
  const std::size_t n = x.rows, c = model.estimators.size();
  core::Matrix scores(n, c, 0.0);
  for (std::size_t k = 0; k < c; ++k) {
    auto predicted = model.estimators[k]->predict(x);
    if (!predicted) return unexpected(predicted.error());
    if (predicted->size() < n) return unexpected(short_prediction(predicted->size(), n));
    for (std::size_t i = 0; i < n; ++i) scores(i, k) = (*predicted)[i];
  }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = model.classes[argmax_first(&scores(i, 0), c)];
  return out;
}

Result<double, MlError> score_one_vs_rest(const FittedOneVsRestClassifier& model,
                                          core::MatrixView x, core::VectorView y) {
  auto predicted = predict_one_vs_rest(model, x);
  if (!predicted) return unexpected(predicted.error());
  return accuracy(*predicted, y);
}

Result<FittedOneVsOneClassifier, MlError> fit_one_vs_one(const core::Estimator& base,
                                                         core::MatrixView x, core::VectorView y) {
  auto classes = discover_classes(x, y);
  if (!classes) return unexpected(classes.error());
  FittedOneVsOneClassifier out;
  const std::size_t c = classes->size();
  std::vector<double> rows, target;
  for (std::size_t i = 0; i < c; ++i) {
    for (std::size_t j = i + 1; j < c; ++j) {
      const double a = (*classes)[i], b = (*classes)[j];
      rows.clear();
      target.clear();
      for (std::size_t s = 0; s < y.size; ++s) {
        double t;
        if (matches(y[s], a)) {
          t = 1.0;
        } else if (matches(y[s], b)) {
          t = 0.0;
        } else {
          continue;
        }
        for (std::size_t col = 0; col < x.cols; ++col) rows.push_back(x(s, col));
        target.push_back(t);
      }
      const auto pair_x = core::MatrixView::row_major(rows.data(), target.size(), x.cols);
      auto fitted = base.clone_box()->fit(pair_x, target, {});
      if (!fitted) return unexpected(fitted.error());
      out.estimators.push_back({std::move(*fitted), a, b});
    }
  }
  out.classes = std::move(*classes);
  return out;
}

Result<std::vector<double>, MlError> predict_one_vs_one(const FittedOneVsOneClassifier& model,
                                                        core::MatrixView x) {
  const std::size_t c = model.classes.size();
  std::vector<double> out(x.rows), votes(c);
  std::vector<double> row(x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t col = 0; col < x.cols; ++col) row[col] = x(i, col);
    const auto one = core::MatrixView::row_major(row.data(), 1, x.cols);
    std::fill(votes.begin(), votes.end(), 0.0);
    for (const auto& pair : model.estimators) {
      auto predicted = pair.model->predict(one);
      if (!predicted) return unexpected(predicted.error());
      if (predicted->empty()) return unexpected(short_prediction(0, 1));
      const double voted = (*predicted)[0] >= 0.5 ? pair.positive : pair.negative;
      for (std::size_t k = 0; k < c; ++k) {
        if (matches(model.classes[k], voted)) {
          votes[k] += 1.0;
          break;
        }
      }
    }
    out[i] = model.classes[argmax_first(votes.data(), c)];
  }
  return out;
}

Result<double, MlError> score_one_vs_one(const FittedOneVsOneClassifier& model, core::MatrixView x,
                                         core::VectorView y) {
  auto predicted = predict_one_vs_one(model, x);
  if (!predicted) return unexpected(predicted.error());
  return accuracy(*predicted, y);
}

}  // namespace verided::ml::misc

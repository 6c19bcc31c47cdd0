#include "ml/core/class_labels.hpp"
#include "ml/core/estimator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::core {

bool ClassOrder::operator()(double a, double b) const {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

double class_label(double v) {
  if (std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
  return v == 0.0 ? 0.0 : v;
}

namespace {

bool same_class(double a, double b) { return !ClassOrder{}(a, b) && !ClassOrder{}(b, a); }

std::vector<double> sorted_distinct(std::vector<double> labels) {
  for (double& v : labels) v = class_label(v);
  std::sort(labels.begin(), labels.end(), ClassOrder{});
  labels.erase(std::unique(labels.begin(), labels.end(), same_class), labels.end());
  return labels;
}

}  // namespace

ClassIndex::ClassIndex(VectorView y) : labels_(sorted_distinct(y.to_vector())) {}

ClassIndex::ClassIndex(std::vector<double> labels) : labels_(sorted_distinct(std::move(labels))) {}

std::optional<std::size_t> ClassIndex::find(double v) const {
  auto it = std::lower_bound(labels_.begin(), labels_.end(), v, ClassOrder{});
  if (it == labels_.end() || !same_class(*it, v)) return std::nullopt;
  return static_cast<std::size_t>(it - labels_.begin());
}

std::vector<std::size_t> ClassIndex::codes(VectorView y) const {
  std::vector<std::size_t> out(y.size);
  for (std::size_t i = 0; i < y.size; ++i) out[i] = find(y[i]).value_or(0);
  return out;
}

ClassGroups group_by_class(VectorView y) {
  ClassGroups groups;
  for (std::size_t i = 0; i < y.size; ++i) groups[class_label(y[i])].push_back(i);
  return groups;
}

std::optional<Result<std::vector<double>, MlError>> greater_class_column(Result<Matrix, MlError> probabilities) {
  if (!probabilities) return unexpected(std::move(probabilities.error()));
  const Matrix& p = *probabilities;
  if (p.cols() != 2) return std::nullopt;
  std::vector<double> out(p.rows());
  for (std::size_t i = 0; i < p.rows(); ++i) out[i] = p(i, p.cols() - 1);
  return out;
}

std::optional<Result<std::vector<double>, MlError>> two_class_decision(Result<Matrix, MlError> scores) {
  if (!scores) return unexpected(std::move(scores.error()));
  const Matrix& d = *scores;
  if (d.cols() == 0 || d.cols() > 2) return std::nullopt;
  std::vector<double> out(d.rows());
  for (std::size_t i = 0; i < d.rows(); ++i) out[i] = d.cols() == 1 ? d(i, 0) : d(i, 1) - d(i, 0);
  return out;
}

}  // namespace verided::ml::core

/*
 * Labels are brought to one form, sorted and stripped of repeats, so a class code is a position in
 * a sorted vector and lookup is a binary search. Sorting, searching and grouping all use the same
 * ordering, which keeps codes and groups in the same class order.
 */
#include "ml/core/class_labels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::core {

bool ClassOrder::operator()(double a, double b) const {
  // With plain `<`, NaN would tie with every number, which is no valid ordering for sort,
  // lower_bound or the map.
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
  // Equality comes from ClassOrder because `==` would keep every NaN: {0.7, -0.0, NaN, 0.2, 0.0,
  // NaN} becomes {0.0, 0.2, 0.7, NaN}.
  labels.erase(std::unique(labels.begin(), labels.end(), same_class), labels.end());
  return labels;
}

}  // namespace

ClassIndex::ClassIndex(VectorView y) : labels_(sorted_distinct(y.to_vector())) {}

ClassIndex::ClassIndex(std::vector<double> labels) : labels_(sorted_distinct(std::move(labels))) {}

std::optional<std::size_t> ClassIndex::find(double v) const {
  auto it = std::lower_bound(labels_.begin(), labels_.end(), v, ClassOrder{});
  // lower_bound gives the first label not before v: 0.5 among {0.2, 0.7} lands on 0.7 and is
  // rejected here.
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

}  // namespace verided::ml::core

// Class labels as every classifier of the library reads them: each distinct value of y is a
// class of its own (0.2 and 0.7 are two classes, 12.5 stays 12.5) and predictions give the
// values back unchanged. Classes ascend numerically; -0.0 is the class 0.0 and every NaN is
// one class, after all numbers. Plain values; safe to share read-only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::core {

// The order of classes: numeric, -0.0 equal to 0.0, NaN equal to NaN and after every number.
struct ClassOrder {
  bool operator()(double a, double b) const;
};

// The value a class is kept under: 0.0 for -0.0, one quiet NaN for every NaN, else v.
double class_label(double v);

// The distinct labels of y in ClassOrder; position c is the class code c.
class ClassIndex {
 public:
  ClassIndex() = default;
  explicit ClassIndex(VectorView y);
  explicit ClassIndex(std::vector<double> labels);

  std::size_t size() const { return labels_.size(); }
  bool empty() const { return labels_.empty(); }
  const std::vector<double>& labels() const { return labels_; }
  double label(std::size_t code) const { return labels_[code]; }
  // The code of v's class; none for a value that is no class.
  std::optional<std::size_t> find(double v) const;
  // The code of every value of y, which must all be classes (as for the y the index was
  // made from).
  std::vector<std::size_t> codes(VectorView y) const;

 private:
  std::vector<double> labels_;
};

// Class label -> the sample indices carrying it, each list ascending, classes in ClassOrder.
using ClassGroups = std::map<double, std::vector<std::size_t>, ClassOrder>;
ClassGroups group_by_class(VectorView y);

}  // namespace verided::ml::core

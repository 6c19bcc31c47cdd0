// A KD-tree over the rows of a training matrix, for the neighbour estimators: the k nearest
// rows to a point, or every row within a radius, under the Euclidean distance. The tree
// keeps its own copy of the rows, splits at the median of one column per level (cycling
// through the columns with depth) and is immutable once built; any thread may query it.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::neighbors {

using core::Matrix;
using core::MatrixView;
using core::VectorView;

// sqrt(Σ (a[j] - b[j])²) over the entries of two equally long rows; the same value however
// either row is strided.
double euclidean_distance(VectorView a, VectorView b);

struct KdNode {
  struct Leaf {
    std::vector<std::size_t> indices;  // rows of the tree's data, in the order the build left them
  };
  struct Split {
    std::size_t left, right;  // child nodes
    std::size_t dim;          // the column split on
    double value;             // that column's value at the median row
  };
  std::variant<Leaf, Split> kind;
};

class KdTree {
 public:
  // Builds over every row of `data`; a leaf_size of 0 is taken as 1. Rows without columns
  // cannot be told apart by any split and stay in one leaf.
  KdTree(MatrixView data, std::size_t leaf_size);

  // The min(k, rows) nearest rows to `point` (n_features entries) as (distance, row),
  // nearest first. Of several rows at the k-th distance the one met first stays.
  std::vector<std::pair<double, std::size_t>> query(VectorView point, std::size_t k) const;
  // Appends every row within `radius` of `point` (inclusive), in the order the search
  // visits them.
  void query_radius(VectorView point, double radius, std::vector<std::size_t>& out) const;

  const Matrix& data() const { return data_; }
  std::size_t leaf_size() const { return leaf_size_; }
  const KdNode& root() const { return nodes_.front(); }
  const std::vector<KdNode>& nodes() const { return nodes_; }

 private:
  std::size_t build(std::vector<std::size_t> rows, std::size_t depth);
  // `offsets` holds, per column, how far the point lies outside the node's region along it,
  // and `bound` their sum of squares: the squared distance below which no row of the node
  // can lie, which decides whether a far side is searched at all.
  void search(std::size_t node, VectorView point, std::size_t k, std::vector<std::pair<double, std::size_t>>& heap,
              std::vector<double>& offsets, double bound) const;
  void search_radius(std::size_t node, VectorView point, double radius,
                     std::vector<std::size_t>& out) const;

  Matrix data_;
  std::size_t leaf_size_;
  std::vector<KdNode> nodes_;  // root first
};

}  // namespace verided::ml::neighbors

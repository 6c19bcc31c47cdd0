#include "ml/neighbors/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace verided::ml::neighbors {

namespace {

using Pair = std::pair<double, std::size_t>;

// Distances ordered with NaN (a query row holding NaN) above every number, so that heaps
// and sorts keep a valid order whatever the query.
bool closer(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

bool heap_less(const Pair& a, const Pair& b) { return closer(a.first, b.first); }

VectorView row_of(const Matrix& m, std::size_t i) { return VectorView(m.row(i)); }

}  // namespace

// Four running sums over the columns j ≡ 0, 1, 2, 3 (mod 4), the tail added to the first:
// brute-force scans spend nearly all their time here, and independent sums keep the
// additions from waiting on each other. Strided and contiguous rows group the terms alike,
// so a distance does not depend on how either row is stored.
double euclidean_distance(VectorView a, VectorView b) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const std::size_t n = a.size, blocks = n - n % 4;
  auto add4 = [&](double d0, double d1, double d2, double d3) {
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  };
  if (a.stride == 1 && b.stride == 1) {
    const double *pa = a.data, *pb = b.data;
    for (std::size_t j = 0; j < blocks; j += 4) {
      add4(pa[j] - pb[j], pa[j + 1] - pb[j + 1], pa[j + 2] - pb[j + 2], pa[j + 3] - pb[j + 3]);
    }
  } else {
    for (std::size_t j = 0; j < blocks; j += 4) {
      add4(a[j] - b[j], a[j + 1] - b[j + 1], a[j + 2] - b[j + 2], a[j + 3] - b[j + 3]);
    }
  }
  for (std::size_t j = blocks; j < n; ++j) {
    const double d = a[j] - b[j];
    s0 += d * d;
  }
  return std::sqrt((s0 + s1) + (s2 + s3));
}

KdTree::KdTree(MatrixView data, std::size_t leaf_size)
    : data_(Matrix::copy_of(data)), leaf_size_(std::max<std::size_t>(leaf_size, 1)) {
  std::vector<std::size_t> rows(data.rows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  build(std::move(rows), 0);
}

// Every split halves its rows, so the recursion is as deep as log2(rows / leaf_size).
std::size_t KdTree::build(std::vector<std::size_t> rows, std::size_t depth) {
  const std::size_t index = nodes_.size();
  if (rows.size() <= leaf_size_ || data_.cols() == 0) {
    nodes_.push_back({KdNode::Leaf{std::move(rows)}});
    return index;
  }
  const std::size_t dim = depth % data_.cols();
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return data_(a, dim) < data_(b, dim);
  });
  const std::size_t middle = rows.size() / 2;
  nodes_.push_back({KdNode::Split{0, 0, dim, data_(rows[middle], dim)}});
  std::vector<std::size_t> right(rows.begin() + static_cast<std::ptrdiff_t>(middle), rows.end());
  rows.resize(middle);
  const std::size_t left = build(std::move(rows), depth + 1);
  const std::size_t right_index = build(std::move(right), depth + 1);
  auto& split = std::get<KdNode::Split>(nodes_[index].kind);
  split.left = left;
  split.right = right_index;
  return index;
}

std::vector<Pair> KdTree::query(VectorView point, std::size_t k) const {
  // Never more pairs than rows, however large k is.
  k = std::min(k, data_.rows());
  std::vector<Pair> heap;
  heap.reserve(k + 1);
  std::vector<double> offsets(data_.cols(), 0.0);
  search(0, point, k, heap, offsets, 0.0);
  std::stable_sort(heap.begin(), heap.end(), heap_less);
  return heap;
}

// The far side of a split is searched only while its region's lower bound (the point's
// offsets from it over every column, not the one split alone) is below the k-th distance so
// far. The bound is summed in another order than a row's distance, so it is given a relative
// slack of 1e-12: a row rounding to just under the k-th distance is never passed over.
constexpr double kBoundSlack = 1.0 - 1e-12;

void KdTree::search(std::size_t node, VectorView point, std::size_t k, std::vector<Pair>& heap,
                    std::vector<double>& offsets, double bound) const {
  if (const auto* split = std::get_if<KdNode::Split>(&nodes_[node].kind)) {
    const double diff = point[split->dim] - split->value;
    const bool near_left = diff <= 0.0;
    search(near_left ? split->left : split->right, point, k, heap, offsets, bound);
    const double previous = offsets[split->dim];
    const double far_bound = bound - previous * previous + diff * diff;
    const double largest = heap.empty() ? std::numeric_limits<double>::infinity() : heap.front().first;
    if (heap.size() < k || far_bound * kBoundSlack < largest * largest) {
      offsets[split->dim] = diff;
      search(near_left ? split->right : split->left, point, k, heap, offsets, far_bound);
      offsets[split->dim] = previous;
    }
    return;
  }
  for (std::size_t r : std::get<KdNode::Leaf>(nodes_[node].kind).indices) {
    const double dist = euclidean_distance(point, row_of(data_, r));
    if (heap.size() < k) {
      heap.emplace_back(dist, r);
      std::push_heap(heap.begin(), heap.end(), heap_less);
    } else if (!heap.empty() && dist < heap.front().first) {
      // A row at the largest distance so far never displaces it.
      std::pop_heap(heap.begin(), heap.end(), heap_less);
      heap.back() = {dist, r};
      std::push_heap(heap.begin(), heap.end(), heap_less);
    }
  }
}

void KdTree::query_radius(VectorView point, double radius, std::vector<std::size_t>& out) const {
  search_radius(0, point, radius, out);
}

void KdTree::search_radius(std::size_t node, VectorView point, double radius,
                           std::vector<std::size_t>& out) const {
  if (const auto* split = std::get_if<KdNode::Split>(&nodes_[node].kind)) {
    const double diff = point[split->dim] - split->value;
    const bool near_left = diff <= 0.0;
    search_radius(near_left ? split->left : split->right, point, radius, out);
    if (std::abs(diff) <= radius) {
      search_radius(near_left ? split->right : split->left, point, radius, out);
    }
    return;
  }
  for (std::size_t r : std::get<KdNode::Leaf>(nodes_[node].kind).indices) {
    if (euclidean_distance(point, row_of(data_, r)) <= radius) out.push_back(r);
  }
}

}  // namespace verided::ml::neighbors

#include "ml/neighbors/kdtree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace verided::ml::neighbors {
namespace {

struct Data {
  std::vector<double> values;
  std::size_t cols;
  MatrixView view() const { return MatrixView::row_major(values.data(), values.size() / cols, cols); }
};

// Rows on a small integer grid, so that many coordinates and distances repeat.
Data grid_data(std::size_t rows, std::size_t cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(0, 4);
  Data d{std::vector<double>(rows * cols), cols};
  for (double& v : d.values) v = pick(gen);
  return d;
}

std::vector<double> scan_distances(const Data& d, VectorView point, std::size_t k) {
  std::vector<double> all;
  for (std::size_t r = 0; r < d.view().rows; ++r) all.push_back(euclidean_distance(point, d.view().row(r)));
  std::sort(all.begin(), all.end());
  all.resize(std::min(k, all.size()));
  return all;
}

TEST(KdTreeTest, AgreesWithAScanOfAllRows) {
  // Duplicate coordinates put rows equal to a split value on both sides of it.
  for (std::size_t leaf_size : {0u, 1u, 3u, 30u}) {
    const Data d = grid_data(200, 3, static_cast<unsigned>(leaf_size) + 1);
    const KdTree tree(d.view(), leaf_size);
    const Data queries = grid_data(25, 3, 99);
    for (std::size_t q = 0; q < queries.view().rows; ++q) {
      const VectorView point = queries.view().row(q);
      for (std::size_t k : {0u, 1u, 7u, 200u, 500u}) {
        std::vector<double> got;
        for (const auto& [distance, row] : tree.query(point, k)) {
          EXPECT_EQ(distance, euclidean_distance(point, d.view().row(row)));
          got.push_back(distance);
        }
        EXPECT_EQ(got, scan_distances(d, point, k)) << "leaf_size " << leaf_size << " k " << k;
      }
      for (double radius : {0.0, 1.0, 2.0, 10.0}) {
        std::vector<std::size_t> found;
        tree.query_radius(point, radius, found);
        std::sort(found.begin(), found.end());
        std::vector<std::size_t> expected;
        for (std::size_t r = 0; r < d.view().rows; ++r) {
          if (euclidean_distance(point, d.view().row(r)) <= radius) expected.push_back(r);
        }
        EXPECT_EQ(found, expected) << "radius " << radius;
      }
    }
  }
}

TEST(KdTreeTest, BuildsMedianSplitsCyclingThroughColumns) {
  // Rows (x, y): the root splits column 0 at the median row, its children column 1.
  const Data d{{5, 0, 1, 9, 3, 4, 4, 2, 2, 7}, 2};
  const KdTree tree(d.view(), 1);
  const auto& root = std::get<KdNode::Split>(tree.root().kind);
  EXPECT_EQ(root.dim, 0u);
  EXPECT_EQ(root.value, 3.0);  // sorted by x: rows 1 (1), 4 (2), 2 (3), 3 (4), 0 (5)
  const auto& left = std::get<KdNode::Split>(tree.nodes()[root.left].kind);
  EXPECT_EQ(left.dim, 1u);
  // Equal to the leaf size of 0 taken as 1.
  const KdTree zero(d.view(), 0);
  EXPECT_EQ(zero.leaf_size(), 1u);
  EXPECT_EQ(zero.nodes().size(), tree.nodes().size());
}

TEST(KdTreeTest, SmallDataIsOneLeafInRowOrder) {
  const Data d{{3, 1, 2, 1}, 1};
  const KdTree tree(d.view(), 30);
  EXPECT_EQ(std::get<KdNode::Leaf>(tree.root().kind).indices, (std::vector<std::size_t>{0, 1, 2, 3}));
  // Rows 1 and 3 tie at distance 0: the first met is kept when only one fits.
  const std::vector<double> point = {1};
  const auto nearest = tree.query(point, 1);
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0], (std::pair<double, std::size_t>{0.0, 1}));
  // A row at exactly the radius is inside it.
  std::vector<std::size_t> found;
  tree.query_radius(point, 1.0, found);
  EXPECT_EQ(found, (std::vector<std::size_t>{1, 2, 3}));
  // Rows without columns stay in one leaf whatever the leaf size.
  const std::vector<double> none;
  const KdTree empty_cols(MatrixView(none.data(), 50, 0, 0, 1), 2);
  EXPECT_EQ(std::get<KdNode::Leaf>(empty_cols.root().kind).indices.size(), 50u);
  EXPECT_EQ(empty_cols.query(VectorView(), 3).size(), 3u);
}

TEST(KdTreeTest, KeepsItsOwnCopyOfTheRows) {
  std::vector<double> values = {0, 10, 20};
  const KdTree tree(MatrixView::row_major(values.data(), 3, 1), 1);
  values.assign(3, 1000);
  const std::vector<double> point = {11};
  EXPECT_EQ(tree.query(point, 1)[0].second, 1u);
}

}  // namespace
}  // namespace verided::ml::neighbors

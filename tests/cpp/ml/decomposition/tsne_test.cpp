/*
 * Checks the quadtree that groups 2-D points for approximate repulsion, and the t-SNE fit that
 * uses joint probabilities and gradients. The tree tests insert hand-placed or generated points,
 * then read counts, centres and forces back from the nodes. The t-SNE tests go from pairwise
 * distances to joint probabilities, compare the exact gradient with the Barnes-Hut one, and then
 * run whole fits. Expected values are worked out by hand, by a plain double loop, or by a second
 * run that must agree with the first.
 */
#include "ml/decomposition/tsne.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "decomposition_test_support.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/decomposition/quadtree.hpp"
#include "ml/linalg/kernels.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// The five inside points sum to 9 in x and 10.5 in y, so the centre is (1.8, 2.1) only if neither
// ignored insert touched the count or the sums.
TEST(QuadTree, CountsCentresQuadrantsAndIgnoredPoints) {
  QuadTree tree(0, 4, 0, 4);
  const double points[][2] = {{1, 1}, {3, 1}, {2, 3}, {2.5, 2}, {0.5, 3.5}};
  for (std::size_t i = 0; i < 5; ++i) tree.insert(i, points[i][0], points[i][1]);
  tree.insert(9, 5.0, 1.0);          // outside
  tree.insert(10, std::nan(""), 1);  // NaN
  EXPECT_EQ(tree.root().count, 5.0);
  EXPECT_NEAR(tree.root().centre_x, 9.0 / 5, 1e-15);
  EXPECT_NEAR(tree.root().centre_y, 10.5 / 5, 1e-15);
  // (2, 3) lies on the vertical split line x = 2: right side, upper half.
  const auto& root = tree.root();
  // The four children sit side by side from first_child on, and offset 3 is the high-x, high-y
  // quadrant. A point on a split line goes to the upper side on either axis: (2.5, 2) lies on y =
  // 2 and is counted here.
  const auto& upper_right = tree.nodes()[root.first_child + 3];
  EXPECT_EQ(upper_right.x_min, 2.0);
  EXPECT_EQ(upper_right.y_min, 2.0);
  EXPECT_EQ(upper_right.count, 2.0);  // (2, 3) and (2.5, 2)
}

// Splitting a cell cannot separate two equal points, so only the depth limit ends the subdivision.
// At that depth the second point has to join the existing leaf.
TEST(QuadTree, CoincidentPointsMergeAtTheDepthLimit) {
  QuadTree tree(0, 1, 0, 1);
  tree.insert(0, 0.3, 0.3);
  tree.insert(1, 0.3, 0.3);
  std::size_t depth = 0, node = 0;
  while (tree.nodes()[node].has_children()) {
    const auto& n = tree.nodes()[node];
    // Both points fall in the same quadrant at each level, so the tree is a single chain and the
    // first child that is not Absent is its next link.
    std::size_t next = n.first_child;
    while (tree.nodes()[next].kind == QuadTreeKind::Absent) ++next;
    node = next;
    ++depth;
  }
  EXPECT_EQ(depth, QuadTree::kMaxDepth);
  EXPECT_EQ(tree.nodes()[node].kind, QuadTreeKind::Leaf);
  EXPECT_EQ(tree.nodes()[node].count, 2.0);
  // A merged leaf keeps the index of the point that came first; the second one only raises the
  // count.
  EXPECT_EQ(tree.nodes()[node].point, 0u);
}

TEST(QuadTree, RepulsionIsExactWithoutOpeningAndSummarisesFarCells) {
  const Matrix y = gaussian_data(40, 2, 91);
  QuadTree tree(-20, 20, -20, 20);
  for (std::size_t i = 0; i < 40; ++i) tree.insert(i, y(i, 0), y(i, 1));
  for (std::size_t i : {0u, 17u}) {
    std::array<double, 2> force{0, 0};
    // With theta at 0 no cell may stand in for its points, so the walk must give the same sums as
    // the double loop below, up to rounding.
    const double z = tree.repulsion(y(i, 0), y(i, 1), 0.0, force);
    double z_exact = 0.0, fx = 0.0, fy = 0.0;
    for (std::size_t j = 0; j < 40; ++j) {
      const double dx = y(i, 0) - y(j, 0), dy = y(i, 1) - y(j, 1);
      const double q = 1.0 / (dx * dx + dy * dy + 1.0);
      z_exact += q;  // the point's own leaf adds 1
      fx += dx * q * q;
      fy += dy * q * q;
    }
    EXPECT_NEAR(z, z_exact, 1e-12);
    EXPECT_NEAR(force[0], fx, 1e-12);
    EXPECT_NEAR(force[1], fy, 1e-12);
  }
  // A far query sees the root as one mass: 0.25·d² > 40² once d > 80.
  std::array<double, 2> force{0, 0};
  // The root cell is 40 wide and theta 0.5 squares to 0.25. The query is about 100 from the centre
  // of mass, so 0.25 · 10000 = 2500 exceeds 1600 and the result is one term weighted by the 40
  // points.
  const double far = tree.repulsion(100.0, 0.0, 0.5, force);
  const double dx = 100.0 - tree.root().centre_x, dy = -tree.root().centre_y;
  EXPECT_DOUBLE_EQ(far, 40.0 / (dx * dx + dy * dy + 1.0));
}

TEST(Tsne, JointProbabilitiesAndTheTwoGradients) {
  const Matrix x = gaussian_data(12, 3, 92);
  const Matrix p = tsne::joint_probabilities(*linalg::euclidean_distances(x, x), 4.0);
  double total = 0.0;
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(p(i, i), 0.0);
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_EQ(p(i, j), p(j, i));
      total += p(i, j);
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  const Matrix y = gaussian_data(12, 2, 93);
  const auto exact = tsne::exact_gradient(y, p, 2.0);
  // A theta of 1e-9 is so small that practically no cell is summarised, which is why the
  // approximate gradient can be held to 1e-9 of the exact one.
  const auto approx = tsne::barnes_hut_gradient(y, p, 1e-9, 2.0);
  testing::expect_near_matrix(approx.grad, exact.grad, 1e-9);
  EXPECT_NEAR(approx.kl, exact.kl, 1e-9);
}

// The bandwidth search works on distances relative to each row's largest: the same rows at
// 1e-7 or 1e7 get the same affinities (fixed bounds on the bandwidth left those rows at a
// bound, uniform or one-hot).
TEST(Tsne, JointProbabilitiesDoNotMoveWithTheScale) {
  const Matrix x = gaussian_data(30, 3, 95);
  const Matrix p = tsne::joint_probabilities(*linalg::euclidean_distances(x, x), 5.0);
  // At 1e150 the squared differences come near 1e300, still below the double limit of about
  // 1.8e308, so the distances themselves stay finite.
  for (const double scale : {1e-7, 1e7, 1e150}) {
    Matrix scaled = x;
    for (double& v : scaled.values()) v *= scale;
    const Matrix q = tsne::joint_probabilities(*linalg::euclidean_distances(scaled, scaled), 5.0);
    testing::expect_near_matrix(q, p, 1e-9);
  }
}

TEST(Tsne, EmbedsSeparatedClustersRepeatablyAtAnyThreadCount) {
  Matrix x = gaussian_data(40, 4, 94);
  for (std::size_t i = 20; i < 40; ++i) {
    for (std::size_t j = 0; j < 4; ++j) x(i, j) += 30.0;
  }
  // A step suited to 40 points (200 scatters so few of them).
  const TSNE config{.perplexity = 8.0, .learning_rate = 10.0, .n_iter = 400, .random_state = 3};
  // The same fit runs on one thread and on four, and the results are compared with exact equality,
  // so work may not be summed in an order that depends on the thread count. The setting goes back
  // to 0 before the first ASSERT, which could otherwise leave the test with four threads still
  // set.
  core::set_parallel_thread_count(1);
  auto serial = config.fit(x);
  core::set_parallel_thread_count(4);
  auto parallel = config.fit(x);
  core::set_parallel_thread_count(0);
  ASSERT_TRUE(serial && parallel) << error_text(serial);
  EXPECT_EQ(serial->embedding, parallel->embedding);
  EXPECT_EQ(serial->kl_divergence, parallel->kl_divergence);
  const Matrix& e = serial->embedding;
  double mean[2][2] = {};
  for (std::size_t i = 0; i < 40; ++i) {
    for (std::size_t c = 0; c < 2; ++c) mean[i / 20][c] += e(i, c) / 20.0;
  }
  // Both clusters hold 20 points, so the sum of their means is twice the overall mean and is zero
  // for a centred embedding.
  for (std::size_t c = 0; c < 2; ++c) EXPECT_NEAR(mean[0][c] + mean[1][c], 0.0, 1e-9);  // centred
  const double gap = std::hypot(mean[0][0] - mean[1][0], mean[0][1] - mean[1][1]);
  double spread = 0.0;
  for (std::size_t i = 0; i < 40; ++i) {
    spread = std::max(spread, std::hypot(e(i, 0) - mean[i / 20][0], e(i, 1) - mean[i / 20][1]));
  }
  EXPECT_GT(gap, 2.0 * spread);
  // Three components take the exact gradient.
  auto three = TSNE{.n_components = 3, .perplexity = 5.0, .n_iter = 50, .random_state = 3}.fit(x);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->embedding.cols(), 3u);
  EXPECT_GT(three->kl_divergence, 0.0);
}

TEST(Tsne, StartRefusalsAndParams) {
  // With no iterations the fit returns its starting layout: uniform draws scaled by 1e-4, taken in
  // the storage order of the matrix. Perplexity 1.5 is chosen because it must stay below the 2
  // samples.
  auto start = TSNE{.perplexity = 1.5, .n_iter = 0, .random_state = 4}.fit(gaussian_data(2, 3, 1));
  ASSERT_TRUE(start) << error_text(start);
  EXPECT_EQ(start->kl_divergence, 0.0);
  auto rng = core::make_rng(4);
  for (double v : start->embedding.values()) EXPECT_EQ(v, core::draws::uniform_f64(rng) * 1e-4);
  struct Case {
    TSNE config;
    Matrix x;
    const char* text;
  };
  // Some rows break two rules and so fix the order of the checks. One sample with the default
  // perplexity of 30 reports the sample count, and zero components with 3 samples reports
  // n_components before perplexity is compared with the sample count.
  const Case cases[] = {
      {{}, gaussian_data(1, 2, 1), "invalid input: t-SNE requires at least 2 samples"},
      {{.n_components = 0},
       gaussian_data(3, 2, 1),
       "invalid parameter `n_components`: must be >= 1"},
      {{.perplexity = 0.0},
       gaussian_data(3, 2, 1),
       "invalid parameter `perplexity`: must be positive"},
      {{.perplexity = -1.0},
       gaussian_data(3, 2, 1),
       "invalid parameter `perplexity`: must be positive"},
      {{.perplexity = 2.0},
       gaussian_data(2, 2, 1),
       "invalid parameter `perplexity`: perplexity (2) must be less than n_samples (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
  EXPECT_EQ(TSNE{}.params(), (core::ParamMap{{"learning_rate", 200.0},
                                             {"n_components", std::int64_t{2}},
                                             {"n_iter", std::int64_t{1000}},
                                             {"perplexity", 30.0},
                                             {"theta", 0.5}}));
}

}  // namespace
}  // namespace verided::ml::decomposition
